// LoadPicture on arbitrary bytes as camera raw (libraw). The first byte picks the extension, the
// rest is the file.
#include "FuzzLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const extensions[] = { ".dng", ".nef", ".DNG", ".cr2" };
    return KivFuzzLoad(extensions, data, size);
}
