#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/KivPictureFormat.h"

// Internal to the picture file code: the decoders and encoders behind the table of formats,
// on an open file, and the helpers they share (KivCodecHelpers.cpp). Decoders return a KivLoadResult code and touch the
// picture only when they succeed.

// The embedded ICC profile, read by the format library itself, goes to icc (JPEG) or
// loaded.Meta.Icc (PNG, TIFF): it never depends on exiv2 making sense of the other metadata.
// On refusal, reason gets libjpeg's own words when it gave any.
// blocks gets the segments a result keeps and the EXIF block as the file holds it.
struct KivJpegMetaBlocks {
    std::shared_ptr<const std::vector<KivMetaSegment>> Segments;
    std::vector<std::uint8_t> Exif;
};
int KivReadJpeg(std::FILE* file, long long fileSize, KivPicture& picture, const KivPercentCallback& percent,
    std::vector<std::uint8_t>* icc = nullptr, std::string* reason = nullptr, KivJpegMetaBlocks* blocks = nullptr);
int KivReadBmp(std::FILE* file, long long fileSize, KivPicture& picture, const KivPercentCallback& percent,
    std::string* reason = nullptr);
// These fill loaded.Picture, and loaded.Master when the file needs one; loaded.Reason on refusal.
// The whole of a file a library decodes from memory, refused with the reason (false) above maxBytes;
// kind names the file in that reason ("a file", "a WebP file").
bool KivReadCodecBytes(std::FILE* file, long long fileSize, long long maxBytes, const char* kind,
    std::vector<std::uint8_t>& bytes, std::string& reason);
int KivReadPng(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent);
int KivReadTiff(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent);

// Encoders throw KivError with the reason only; the caller adds the file name. A given,
// non-empty ICC profile is embedded by the format library (APP2, iCCP, TIFF tag 34675).
using KivIccBytes = std::vector<std::uint8_t>;
// The JPEG and TIFF writers take the profile and the print resolution (JFIF density, TIFF
// resolution tags) from meta.
void KivWriteJpeg(std::FILE* file, const KivPicture& picture, int quality, const KivPictureMeta* meta = nullptr);
void KivWriteBmp(std::FILE* file, const KivPicture& picture);
void KivWritePng(
    std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int depth, const KivIccBytes* icc = nullptr);
void KivWriteTiff(std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int depth,
    const KivPictureMeta* meta = nullptr);

// Rows as the PNG and TIFF writers take them: RGB or RGBA, 8 or 16 bits a sample in the
// machine's byte order, from the master when there is one, else from the 8-bit picture.
class KivRowSource {
public:
    KivRowSource(const KivPicture& picture, const KivPictureMaster* master, int depth);
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Channels() const { return channels_; }
    int Depth() const { return depth_; }
    std::size_t RowBytes() const { return static_cast<std::size_t>(width_) * channels_ * (depth_ / 8); }
    void Fill(int y, void* row) const;

private:
    const KivPicture& picture_;
    const KivPictureMaster* master_;
    int width_, height_, channels_, depth_;
};

// The sizes a header may claim before anything is allocated: at most KivMaxPicturePixels,
// and no more decoded bytes than its compressed image data can give (a few thousand times
// its bytes for the strongest compressions); dataBytes, when known, counts only that data
// (IDAT chunks, strips or tiles), else the whole file counts. Returns the reason, empty
// when the size is fine.
std::string KivCheckClaimedSize(
    long long width, long long height, int bytesPerPixel, long long fileSize, long long dataBytes = -1);

// Why an embedded profile cannot go with RGB pixels (it is invalid, or describes gray, CMYK or
// Lab colors), empty when it can: such a profile is left out of every file written.
std::string KivProfileUnfit(const KivIccBytes& icc);

// Replaces a file whole: writing goes to a new file beside the target, which Commit
// flushes to disk and renames over the target. Without Commit the new file is removed,
// also when the program is interrupted (KivFileSafety.h). A target that is not a regular
// file or is read-only is refused; a symbolic link is written through.
class KivReplaceFile {
public:
    explicit KivReplaceFile(const std::string& target);
    ~KivReplaceFile();
    KivReplaceFile(const KivReplaceFile&) = delete;
    KivReplaceFile& operator=(const KivReplaceFile&) = delete;

    std::FILE* File() { return file_; }
    // The new file, for libraries that add to it by name before Commit (flush first).
    const std::string& TemporaryName() const { return temporary_; }
    void Commit();
    // Throws KivError "Cannot save "<target>": <reason>".
    [[noreturn]] void Fail(const std::string& reason) const;

private:
    std::string target_; // as given, for messages
    std::string path_; // the file replaced
    std::string base_; // its name in its folder
    int folder_ = -1; // its folder, open
    std::string name_; // the temporary's name in the folder
    std::string temporary_; // its path
    int slot_ = -1;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// Picture size limit of the readers: no real photograph comes near it, and it keeps
// a lying header from asking for gigabytes.
constexpr long long KivMaxPicturePixels = 1LL << 29;
