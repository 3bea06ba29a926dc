// LoadPicture on arbitrary bytes as HEIC and AVIF (libheif with libde265 and dav1d or aom). The first byte picks the extension, the
// rest is the file.
#include "FuzzLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const extensions[] = { ".heic", ".avif", ".HEIF", ".AVIF" };
    return KivFuzzLoad(extensions, data, size);
}
