#include "picture/KivPictureFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "picture/KivFileSafety.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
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

thread_local std::string loadFailureReason;

} // namespace

void KivSetLoadFailureReason(const std::string& reason) { loadFailureReason = reason; }

const std::string& KivLoadFailureReason() { return loadFailureReason; }

int LoadPicture(KivPicture& picture, const std::string& fileName)
{
    loadFailureReason.clear();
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
        return kind == PictureKind::Jpeg ? KivReadJpeg(file.get(), size, picture, percent)
                                         : KivReadBmp(file.get(), size, picture, percent);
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

void SavePictureJpeg(const KivPicture& picture, const std::string& fileName, int quality)
{
    KivReplaceFile out(fileName);
    try {
        KivWriteJpeg(out.File(), picture, quality);
    } catch (const KivError& error) {
        out.Fail(error.what());
    }
    out.Commit();
}

KivReplaceFile::KivReplaceFile(const std::string& target)
    : target_(target)
{
    if (BaseNameOf(target).empty())
        Fail("no file name");
    // A device, a FIFO or a folder is never replaced by a regular file, nor a read-only file
    // renamed over; a symbolic link is written through to the file it points at.
    const KivReplaceTarget checked = KivCheckReplaceTarget(target);
    if (!checked.Problem.empty())
        Fail(checked.Problem);
    path_ = checked.Path;
    const std::string base = BaseNameOf(path_);
    const std::string folder = FolderOf(path_);
    IgnoreFileSizeSignal();

    // Unique in the folder: process id and a counter; O_EXCL settles any clash.
    static std::atomic<unsigned> counter { 0 };
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The name's start tells a leftover's origin; cut so a long name still fits.
        temporary_ = folder + "/." + base.substr(0, 100) + ".kivtmp-" + std::to_string(::getpid()) + "-"
            + std::to_string(counter.fetch_add(1));
        // Known before it exists, so that an interrupt at any point can remove it.
        slot_ = KivRegisterTemporary(temporary_);
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            KivReleaseTemporary(slot_);
            slot_ = -1;
            errno = error;
            if (error != EEXIST)
                break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        temporary_.clear();
        Fail(std::strerror(error));
    }
    // Replacing a file keeps its permissions.
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)::fchmod(fd, st.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary_.c_str());
        KivReleaseTemporary(slot_);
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
    KivReleaseTemporary(slot_);
}

void KivReplaceFile::Commit()
{
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_))
        Fail(std::strerror(errno ? errno : EIO));
    if (::fsync(::fileno(file_)) != 0)
        Fail(std::strerror(errno));
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0)
        Fail(std::strerror(errno));
    if (::rename(temporary_.c_str(), path_.c_str()) != 0)
        Fail(std::strerror(errno));
    committed_ = true;
    KivReleaseTemporary(slot_);
    slot_ = -1;
    // Make the rename itself durable; a failure here loses nothing already written.
    const int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
}

void KivReplaceFile::Fail(const std::string& reason) const
{
    throw KivError("Cannot save \"" + target_ + "\": " + reason);
}
