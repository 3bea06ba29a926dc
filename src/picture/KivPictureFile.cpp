#include "picture/KivPictureFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMeta.h"
#include "base/KivError.h"

namespace {

enum class PictureKind { None, Jpeg, Bmp };

// The extension with its dot, upper case; only the last path component counts.
std::string UpperExtension(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = fileName.substr(dot);
    for (char& c : extension)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return extension;
}

PictureKind KindOf(const std::string& fileName)
{
    const std::string extension = UpperExtension(fileName);
    if (extension == ".JPG" || extension == ".JPEG")
        return PictureKind::Jpeg;
    if (extension == ".BMP")
        return PictureKind::Bmp;
    return PictureKind::None;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading. O_NONBLOCK keeps a FIFO named like a picture from
// blocking the open; anything but a regular file is refused.
FilePtr OpenRegular(const std::string& fileName, long long& size)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    FilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    size = st.st_size;
    return file;
}

std::string FolderOf(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

std::string BaseNameOf(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

// Past the file-size limit (ulimit -f) the kernel sends SIGXFSZ, whose default action
// ends the program in the middle of the write, leaving the temporary behind. Ignored,
// the write fails with EFBIG and is reported like any other failed save. A handler
// someone else installed is left alone.
void IgnoreFileSizeSignal()
{
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace

int LoadPicture(KivPicture& picture, const std::string& fileName, KivPictureMeta* meta)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? KivLoadMissing : KivLoadFailed;
    try {
        const PictureKind kind = KindOf(fileName);
        if (kind == PictureKind::None)
            return KivLoadOk;
        KivProgress progress(256, kind == PictureKind::Jpeg ? "Opening JPEG file" : "Opening BMP file");
        long long size = 0;
        FilePtr file = OpenRegular(fileName, size);
        if (!file)
            return KivLoadFailed;
        const KivPercentCallback percent = [&progress](int p) { progress.SetPercent(p); };
        if (kind == PictureKind::Bmp)
            return KivReadBmp(file.get(), size, picture, percent);
        KivPicture decoded;
        const int code = KivReadJpeg(file.get(), size, decoded, percent);
        if (code != KivLoadOk)
            return code;
        KivPictureMeta read = KivReadPictureMeta(fileName);
        KivOrientPicture(decoded, read.Orientation);
        picture = std::move(decoded);
        if (meta)
            *meta = std::move(read);
        return KivLoadOk;
    } catch (...) {
        return KivLoadFailed;
    }
}

void SavePictureBmp(const KivPicture& picture, const std::string& fileName)
{
    KivReplaceFile out(fileName);
    try {
        KivWriteBmp(out.File(), picture);
    } catch (const KivError& error) {
        out.Fail(error.what());
    }
    out.Commit();
}

void SavePictureJpeg(const KivPicture& picture, const std::string& fileName, int quality, const KivPictureMeta* meta)
{
    KivReplaceFile out(fileName);
    try {
        KivWriteJpeg(out.File(), picture, quality);
        if (meta && !meta->Empty()) {
            if (std::fflush(out.File()) != 0)
                throw KivError(std::strerror(errno));
            KivWritePictureMeta(out.TemporaryName(), *meta, picture.Width(), picture.Height());
        }
    } catch (const KivError& error) {
        out.Fail(error.what());
    }
    out.Commit();
}

KivReplaceFile::KivReplaceFile(const std::string& target)
    : target_(target)
{
    const std::string base = BaseNameOf(target);
    if (base.empty())
        Fail("no file name");
    const std::string folder = FolderOf(target);
    IgnoreFileSizeSignal();

    // Unique in the folder: process id and a counter; O_EXCL settles any clash.
    static std::atomic<unsigned> counter { 0 };
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The name's start tells a leftover's origin; cut so a long name still fits.
        temporary_ = folder + "/." + base.substr(0, 100) + ".kivtmp-" + std::to_string(::getpid()) + "-"
            + std::to_string(counter.fetch_add(1));
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        temporary_.clear();
        Fail(std::strerror(error));
    }
    // Replacing a file keeps its permissions.
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)::fchmod(fd, st.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary_.c_str());
        temporary_.clear();
        Fail(std::strerror(error));
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

KivReplaceFile::~KivReplaceFile()
{
    if (file_)
        std::fclose(file_);
    if (!committed_ && !temporary_.empty())
        ::unlink(temporary_.c_str());
}

void KivReplaceFile::Commit()
{
    if (std::fflush(file_) != 0 || std::ferror(file_))
        Fail(std::strerror(errno ? errno : EIO));
    if (::fsync(::fileno(file_)) != 0)
        Fail(std::strerror(errno));
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0)
        Fail(std::strerror(errno));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        Fail(std::strerror(errno));
    committed_ = true;
    // Make the rename itself durable; a failure here loses nothing already written.
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
}

void KivReplaceFile::Fail(const std::string& reason) const
{
    throw KivError("Cannot save \"" + target_ + "\": " + reason);
}
