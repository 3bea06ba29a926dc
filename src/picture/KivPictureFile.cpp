#include "picture/KivPictureFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "picture/KivFileSafety.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMeta.h"
#include "base/KivError.h"
#include "base/KivText.h"

namespace {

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

// EXIF kept unparsed is named, with what became of the orientation, in the window's status bar
// and on kivcolor-render's standard error.
void NoteKeptExif(KivLoadedPicture& loaded)
{
    if (!loaded.Meta.Dropped || !loaded.Meta.RawExif)
        return;
    const std::string notice = KivMetaNotice(loaded.Meta);
    loaded.Notice = loaded.Notice.empty() ? notice : loaded.Notice + "; " + notice;
}

} // namespace

int LoadPicture(KivLoadedPicture& loaded, const std::string& fileName)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? KivLoadMissing : KivLoadFailed;
    try {
        KivPictureFormat format = KivPictureFormatOf(fileName);
        if (!format)
            return KivLoadOk;
        long long size = 0;
        FilePtr file = OpenRegular(fileName, size);
        if (!file)
            return KivLoadFailed;
        // The decoder goes by the file's first bytes: a picture saved under the wrong extension
        // still opens. Unknown bytes leave the extension's guess (whose decoder then refuses).
        unsigned char head[16] = {};
        const std::size_t got = std::fread(head, 1, sizeof head, file.get());
        std::rewind(file.get());
        // A signature two formats share (TIFF's, which DNG and most raw formats use) leaves the
        // extension's choice.
        if (!format->Signature(head, got))
            if (KivPictureFormat byContent = KivPictureFormatOfContent(head, got))
                format = byContent;
        KivProgress progress(256, std::string("Opening ") + format->Name + " file");
        const KivPercentCallback percent = [&progress](int p) { progress.SetPercent(p); };
        const int code = format->Read(file.get(), size, loaded, percent);
        if (code == KivLoadOk && format->OwnMetadata)
            NoteKeptExif(loaded);
        if (code != KivLoadOk || !format->Metadata || format->OwnMetadata)
            return code;
        // EXIF, XMP, IPTC and the profile travel with the picture; its pixels are turned upright.
        // The profile the format library read counts, also when exiv2 cannot read the rest;
        // exiv2's only where the library refused the chunk (a PNG profile without a name).
        // The segments a JPEG result keeps, and the EXIF block kept as it is where exiv2 cannot parse it.
        std::vector<std::uint8_t> icc = std::move(loaded.Meta.Icc);
        auto segments = std::move(loaded.Meta.Segments);
        auto rawExif = std::move(loaded.Meta.RawExif);
        loaded.Meta = KivReadPictureMeta(fileName);
        if (!icc.empty()) {
            loaded.Meta.Icc = std::move(icc);
            loaded.Meta.AdobeRgbByExif = false;
        }
        loaded.Meta.Segments = std::move(segments);
        if (loaded.Meta.Dropped) {
            loaded.Meta.RawExif = std::move(rawExif);
            NoteKeptExif(loaded);
        }
        if (!loaded.Upright) {
            KivOrientPicture(loaded.Picture, loaded.Meta.Orientation);
            KivOrientMaster(loaded.Master, loaded.Meta.Orientation);
        }
        return KivLoadOk;
    } catch (const std::bad_alloc&) {
        loaded.Reason = "not enough memory";
        return KivLoadFailed;
    } catch (...) {
        return KivLoadFailed;
    }
}

int LoadPicture(KivPicture& picture, const std::string& fileName, KivPictureMeta* meta)
{
    KivLoadedPicture loaded;
    const int code = LoadPicture(loaded, fileName);
    if (code == KivLoadOk) {
        picture = std::move(loaded.Picture);
        if (meta)
            *meta = std::move(loaded.Meta);
    }
    return code;
}

namespace {

// EXIF, XMP and IPTC go into the new file, by name, before it replaces the old one; the
// profile is already there, written by the format library.
void AddMeta(KivReplaceFile& out, const KivPictureMeta* meta, int width, int height)
{
    if (!meta || !meta->Payload)
        return;
    if (std::fflush(out.File()) != 0)
        throw KivError(std::strerror(errno));
    KivWritePictureMeta(out.TemporaryName(), *meta, width, height);
}

} // namespace

void KivSavePicture(KivPictureFormat format, const KivPicture& picture, const KivPictureMaster* master,
    const std::string& fileName, int depth, int quality, const KivPictureMeta* meta)
{
    if (!format)
        throw KivError("Cannot save \"" + fileName + "\": " + KivNotAPictureFileName());
    if (!format->Write)
        throw KivError("Cannot save \"" + fileName + "\": " + format->Name + " files are only read");
    // Results are RGB: a profile no color manager could apply to them, or one exiv2 would
    // refuse beside the metadata, stays out rather than the picture.
    KivPictureMeta fitted;
    if (meta && !KivProfileUnfit(meta->Icc).empty()) {
        fitted = *meta;
        fitted.Icc.clear();
        meta = &fitted;
    }
    KivReplaceFile out(fileName);
    try {
        format->Write(out.File(), picture, master, depth, quality, meta);
        if (format->Metadata && !format->EmbedsMetadata)
            AddMeta(out, meta, picture.Width(), picture.Height());
    } catch (const KivError& error) {
        out.Fail(error.what());
    }
    out.Commit();
}

void SavePictureBmp(const KivPicture& picture, const std::string& fileName)
{
    KivSavePicture(KivPictureFormatNamed("BMP"), picture, nullptr, fileName, 8, 0);
}

void SavePictureJpeg(const KivPicture& picture, const std::string& fileName, int quality, const KivPictureMeta* meta)
{
    KivSavePicture(KivPictureFormatNamed("JPEG"), picture, nullptr, fileName, 8, quality, meta);
}

void SavePicturePng(const KivPicture& picture, const KivPictureMaster* master, const std::string& fileName, int depth,
    const KivPictureMeta* meta)
{
    KivSavePicture(KivPictureFormatNamed("PNG"), picture, master, fileName, depth, 0, meta);
}

void SavePictureTiff(const KivPicture& picture, const KivPictureMaster* master, const std::string& fileName, int depth,
    const KivPictureMeta* meta)
{
    KivSavePicture(KivPictureFormatNamed("TIFF"), picture, master, fileName, depth, 0, meta);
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
    base_ = BaseNameOf(path_);
    const std::string folder = KivFolderOf(path_);
    IgnoreFileSizeSignal();

    // The temporary is made and renamed relative to its folder: its name is a little longer than
    // the target's, and a target just within PATH_MAX must not fail for that.
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        Fail(std::strerror(errno));

    // Unique in the folder: process id and a counter; O_EXCL settles any clash.
    static std::atomic<unsigned> counter { 0 };
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The name's start tells a leftover's origin; cut so a long name still fits NAME_MAX.
        name_ = "." + base_.substr(0, 100) + ".kivtmp-" + std::to_string(::getpid()) + "-"
            + std::to_string(counter.fetch_add(1));
        // By name for the signal cleanup and the metadata writer: through the folder's
        // descriptor where the whole path would be too long.
        temporary_ = folder + "/" + name_;
        if (temporary_.size() >= PATH_MAX)
            temporary_ = "/proc/self/fd/" + std::to_string(folder_) + "/" + name_;
        // Known before it exists, so that an interrupt at any point can remove it.
        slot_ = KivRegisterTemporary(temporary_);
        fd = ::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
        name_.clear();
        ::close(folder_); // no destructor runs for a constructor that throws
        Fail(std::strerror(error));
    }
    // Replacing a file keeps its owner, group and permissions where the process may set them
    // (the owner only as root); the owner first, as a change of owner clears set-id bits.
    struct stat st;
    if (::fstatat(folder_, base_.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
        (void)::fchown(fd, st.st_uid, st.st_gid);
        (void)::fchmod(fd, st.st_mode & 07777);
    }
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        ::unlinkat(folder_, name_.c_str(), 0);
        KivReleaseTemporary(slot_);
        name_.clear();
        ::close(folder_);
        Fail(std::strerror(error));
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

KivReplaceFile::~KivReplaceFile()
{
    if (file_)
        std::fclose(file_);
    if (!committed_ && !name_.empty())
        ::unlinkat(folder_, name_.c_str(), 0);
    KivReleaseTemporary(slot_);
    if (folder_ >= 0)
        ::close(folder_);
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
    if (::renameat(folder_, name_.c_str(), folder_, base_.c_str()) != 0)
        Fail(std::strerror(errno));
    committed_ = true;
    KivReleaseTemporary(slot_);
    slot_ = -1;
    // Make the rename itself durable; a failure here loses nothing already written.
    (void)::fsync(folder_);
}

void KivReplaceFile::Fail(const std::string& reason) const
{
    throw KivError("Cannot save \"" + KivShownName(target_) + "\": " + reason);
}
