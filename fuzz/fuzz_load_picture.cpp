// LoadPicture on arbitrary bytes (JPEG, BMP, PNG and TIFF). The first byte picks the extension, the rest is the
// file.
#include "FuzzLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const extensions[] = { ".jpg", ".bmp", ".JPEG", ".Bmp", ".png", ".tif", ".PNG", ".TIFF" };
    return KivFuzzLoad(extensions, data, size);
}
