// LoadPicture on arbitrary bytes as JPEG XL (libjxl). The first byte picks the extension, the
// rest is the file.
#include "FuzzLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const extensions[] = { ".jxl", ".JXL" };
    return KivFuzzLoad(extensions, data, size);
}
