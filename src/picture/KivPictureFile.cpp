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

enum class PictureKind { None, Jpeg, Bmp, Png, Tiff };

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
    switch (KivPictureFormatOf(fileName)) {
    case KivPictureFormat::Jpeg:
        return PictureKind::Jpeg;
    case KivPictureFormat::Bmp:
        return PictureKind::Bmp;
    case KivPictureFormat::Png:
        return PictureKind::Png;
    case KivPictureFormat::Tiff:
        return PictureKind::Tiff;
    default:
        return PictureKind::None;
    }
}

// The decoder goes by the file's first bytes: a picture saved under the wrong extension
// still opens. Unknown bytes leave the extension's guess (whose decoder then refuses).
PictureKind KindOfContent(std::FILE* file, PictureKind guess)
{
    unsigned char head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return PictureKind::Jpeg;
    if (got >= 2 && head[0] == 'B' && head[1] == 'M')
        return PictureKind::Bmp;
    if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
        return PictureKind::Png;
    if (got >= 4
        && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0
            || std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0))
        return PictureKind::Tiff;
    return guess;
}

const char* Caption(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Jpeg:
        return "Opening JPEG file";
    case PictureKind::Bmp:
        return "Opening BMP file";
    case PictureKind::Png:
        return "Opening PNG file";
    default:
        return "Opening TIFF file";
    }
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

int LoadPicture(KivLoadedPicture& loaded, const std::string& fileName)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? KivLoadMissing : KivLoadFailed;
    try {
        PictureKind kind = KindOf(fileName);
        if (kind == PictureKind::None)
            return KivLoadOk;
        long long size = 0;
        FilePtr file = OpenRegular(fileName, size);
        if (!file)
            return KivLoadFailed;
        kind = KindOfContent(file.get(), kind);
        KivProgress progress(256, Caption(kind));
        const KivPercentCallback percent = [&progress](int p) { progress.SetPercent(p); };
        int code = KivLoadFailed;
        switch (kind) {
        case PictureKind::Jpeg:
            // libjpeg's own words on refusal, such as "Unsupported JPEG data precision 12".
            code = KivReadJpeg(file.get(), size, loaded.Picture, percent, &loaded.Meta.Icc, &loaded.Reason);
            break;
        case PictureKind::Bmp:
            return KivReadBmp(file.get(), size, loaded.Picture, percent);
        case PictureKind::Png:
            code = KivReadPng(file.get(), size, loaded, percent);
            break;
        default:
            code = KivReadTiff(file.get(), size, loaded, percent);
            break;
        }
        if (code != KivLoadOk)
            return code;
        // EXIF, XMP, IPTC and the profile travel with the picture; its pixels are turned upright.
        // The profile the format library read counts, also when exiv2 cannot read the rest;
        // exiv2's only where the library refused the chunk (a PNG profile without a name).
        std::vector<std::uint8_t> icc = std::move(loaded.Meta.Icc);
        loaded.Meta = KivReadPictureMeta(fileName);
        if (!icc.empty()) {
            loaded.Meta.Icc = std::move(icc);
            loaded.Meta.AdobeRgbByExif = false;
        }
        KivOrientPicture(loaded.Picture, loaded.Meta.Orientation);
        KivOrientMaster(loaded.Master, loaded.Meta.Orientation);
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

KivPictureFormat KivPictureFormatOf(const std::string& fileName)
{
    const std::string extension = UpperExtension(fileName);
    if (extension == ".JPG" || extension == ".JPEG")
        return KivPictureFormat::Jpeg;
    if (extension == ".BMP")
        return KivPictureFormat::Bmp;
    if (extension == ".PNG")
        return KivPictureFormat::Png;
    if (extension == ".TIF" || extension == ".TIFF")
        return KivPictureFormat::Tiff;
    return KivPictureFormat::None;
}

std::string KivCheckClaimedSize(long long width, long long height, int bytesPerPixel, long long fileSize)
{
    // Deflate gives at most about 1000 bytes a byte; LZW and JPEG of a flat picture a few thousand.
    constexpr long long kMaxBytesPerFileByte = 4096;
    constexpr long long kMinAllowance = 64LL << 20;
    const std::string claimed = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (width <= 0 || height <= 0)
        return "no pixels (" + claimed + ")";
    if (width > (1LL << 30) || height > (1LL << 30) || width * height > KivMaxPicturePixels)
        return "too large (" + claimed + ")";
    const long long bytes = width * height * std::max(bytesPerPixel, 1);
    if (bytes > kMinAllowance && bytes / kMaxBytesPerFileByte > fileSize)
        return "too large for its file size (" + claimed + " in " + std::to_string(fileSize) + " bytes)";
    return {};
}

KivRowSource::KivRowSource(const KivPicture& picture, const KivPictureMaster* master, int depth)
    : picture_(picture)
    , master_(master && !master->Empty() ? master : nullptr)
    , width_(master_ ? master_->Width() : picture.Width())
    , height_(master_ ? master_->Height() : picture.Height())
    , channels_(master_ ? master_->Channels() : 3)
    , depth_(depth == 16 ? 16 : 8)
{ }

void KivRowSource::Fill(int y, void* row) const
{
    const std::size_t samples = static_cast<std::size_t>(width_) * channels_;
    if (master_) {
        const std::uint16_t* in = master_->Row(y);
        if (depth_ == 16) {
            std::memcpy(row, in, samples * 2);
            return;
        }
        auto* out = static_cast<std::uint8_t*>(row);
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = KivByteOf16(in[i]);
        return;
    }
    const std::uint8_t* in = picture_.Row(y);
    if (depth_ == 16) {
        auto* out = static_cast<std::uint16_t*>(row);
        for (int x = 0; x < width_; ++x, in += 3, out += 3) {
            out[0] = static_cast<std::uint16_t>(in[2] * 257);
            out[1] = static_cast<std::uint16_t>(in[1] * 257);
            out[2] = static_cast<std::uint16_t>(in[0] * 257);
        }
        return;
    }
    auto* out = static_cast<std::uint8_t*>(row);
    for (int x = 0; x < width_; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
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

namespace {

const KivIccBytes* IccOf(const KivPictureMeta* meta) { return meta && !meta->Icc.empty() ? &meta->Icc : nullptr; }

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

void SavePictureJpeg(const KivPicture& picture, const std::string& fileName, int quality, const KivPictureMeta* meta)
{
    KivReplaceFile out(fileName);
    try {
        KivWriteJpeg(out.File(), picture, quality, meta);
        AddMeta(out, meta, picture.Width(), picture.Height());
    } catch (const KivError& error) {
        out.Fail(error.what());
    }
    out.Commit();
}

void SavePicturePng(const KivPicture& picture, const KivPictureMaster* master, const std::string& fileName, int depth,
    const KivPictureMeta* meta)
{
    KivReplaceFile out(fileName);
    try {
        KivWritePng(out.File(), picture, master, depth, IccOf(meta));
        AddMeta(out, meta, picture.Width(), picture.Height());
    } catch (const KivError& error) {
        out.Fail(error.what());
    }
    out.Commit();
}

void SavePictureTiff(const KivPicture& picture, const KivPictureMaster* master, const std::string& fileName, int depth,
    const KivPictureMeta* meta)
{
    KivReplaceFile out(fileName);
    try {
        KivWriteTiff(out.File(), picture, master, depth, meta);
        AddMeta(out, meta, picture.Width(), picture.Height());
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
    base_ = BaseNameOf(path_);
    const std::string folder = FolderOf(path_);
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
