#pragma once
// The body of the picture-loading fuzz targets: LoadPicture on arbitrary bytes under a chosen
// extension. Every result code is fine; crashes, hangs, leaks and huge allocations are not.
// Metadata and profiles are read too, and a profile is turned into a display transform.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "picture/KivColorProfile.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMeta.h"

namespace {

std::string TempBase()
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kiv-fuzz-" + std::to_string(::getpid());
}

bool WriteAll(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0;
}

} // namespace

// LoadPicture on a file of data[1...] named with extensions[data[0] % count].
template <std::size_t count>
int KivFuzzLoad(const char* const (&extensions)[count], const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const std::string base = TempBase();
    const std::string path = base + extensions[data[0] % count];
    if (!WriteAll(path, data + 1, size - 1))
        std::abort();

    KivLoadedPicture loaded;
    const int code = LoadPicture(loaded, path);
    ::unlink(path.c_str());
    const KivPicture& picture = loaded.Picture;
    const KivPictureMaster& master = loaded.Master;
    if (code < KivLoadOk || code > KivLoadNot24Bit || (code != KivLoadOk && (!picture.Empty() || !master.Empty())))
        std::abort(); // a file that exists never gives 3; a failure leaves no picture
    if (code == KivLoadOk && picture.Empty())
        std::abort(); // a known extension that loads gives pixels
    if (!master.Empty() && (master.Width() != picture.Width() || master.Height() != picture.Height()))
        std::abort(); // the master and its 8-bit rendition go together
    if (code == KivLoadOk) {
        (void)KivProfileName(loaded.Meta);
        if (const auto transform = KivDisplayTransform::Create(loaded.Meta))
            transform->Convert(loaded.Picture.Row(0), loaded.Picture.Row(0), static_cast<std::size_t>(picture.Width()));
    }
    return 0;
}
