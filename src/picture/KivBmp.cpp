/*
 * Reads and writes uncompressed 24-bit BMP files. KivReadBmp checks the file header and either the
 * 12-byte core header or a 40 to 124 byte info header against the file size. It rejects other
 * depths, with a reason, and confirms that every pixel row lies inside the file before it
 * allocates anything. Rows are then read in bands with pread, in parallel for large pictures.
 * KivWriteBmp always writes a 40-byte info header and bottom-up rows with zeroed padding; the File
 * wrappers adapt both functions to the loader's signatures.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "base/KivError.h"
#include "base/KivParallel.h"

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kCoreHeaderSize = 12; // OS/2 1.x: 16-bit sizes, rows always bottom-up
constexpr int kInfoHeaderSize = 40;
constexpr int kMaxInfoHeaderSize = 124; // BITMAPV5HEADER

// Little-endian readers and writers, since BMP stores every multi-byte field in that order.
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
        | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// The field is read as signed, so a negative height, which marks top-down rows, comes through; a
// negative width is rejected below.
std::int32_t S32(const unsigned char* p) { return static_cast<std::int32_t>(U32(p)); }

void Put16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, std::uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Depths that are valid BMP files, just not 24-bit ones.
bool KnownOtherDepth(int bits)
{
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32 || bits == 64 || bits == 0;
}

} // namespace

int KivReadBmp(std::FILE* file, long long fileSize, KivPicture& picture, const KivPercentCallback& percent,
    std::string* reason)
{
    unsigned char header[kFileHeaderSize + kMaxInfoHeaderSize];
    // Reads only the file header and the info header's size field first, 18 bytes in all, because
    // that size decides how much more to read.
    if (fileSize < kFileHeaderSize + kCoreHeaderSize
        || std::fread(header, 1, kFileHeaderSize + 4, file) != kFileHeaderSize + 4)
        return KivLoadFailed;
    if (header[0] != 'B' || header[1] != 'M')
        return KivLoadFailed;
    const long long dataOffset = U32(header + 10);
    const long long infoSize = U32(header + 14);
    const bool core = infoSize == kCoreHeaderSize;
    // Any other size below 40 or above 124 would not fit the header buffer or the fields read
    // below.
    if (!core && (infoSize < kInfoHeaderSize || infoSize > kMaxInfoHeaderSize))
        return KivLoadFailed;
    const long long headersEnd = kFileHeaderSize + infoSize;
    // The headers and the pixel offset must lie within the file; dataOffset may point past the
    // headers and skip whatever lies between.
    if (headersEnd > fileSize || dataOffset < headersEnd || dataOffset > fileSize)
        return KivLoadFailed;
    const std::size_t rest = static_cast<std::size_t>(infoSize - 4);
    if (std::fread(header + kFileHeaderSize + 4, 1, rest, file) != rest)
        return KivLoadFailed;

    const unsigned char* info = header + kFileHeaderSize;
    long long width, height;
    int bits;
    std::uint32_t compression = 0;
    if (core) {
        // Core headers hold unsigned 16-bit sizes, so they are never negative and their rows are
        // always bottom-up.
        width = U16(info + 4);
        height = U16(info + 6);
        bits = U16(info + 10);
    } else {
        width = S32(info + 4);
        height = S32(info + 8);
        bits = U16(info + 14);
        compression = U32(info + 16);
    }
    if (bits != 24) {
        if (!KnownOtherDepth(bits))
            return KivLoadFailed;
        // Said exactly: palette (and so gray) BMPs, 16- and 32-bit ones are not read.
        if (reason)
            *reason = std::to_string(bits) + " bits per pixel" + (bits <= 8 ? " (palette colors)" : "")
                + "; only 24-bit BMP files open";
        return KivLoadNot24Bit;
    }
    if (compression != 0)
        return KivLoadFailed; // no compression is defined for 24-bit rows
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    // After the sign flip both sizes are at most 2^31, so their product fits in a long long before
    // it is checked against the pixel limit.
    if (width <= 0 || height <= 0 || width * height > KivMaxPicturePixels)
        return KivLoadFailed;

    // The pixels must be in the file before anything is allocated for them. The last
    // row's padding may be missing; some writers leave it out.
    const long long stride = KivPicture::StrideFor(static_cast<int>(width));
    const long long rowBytes = width * 3;
    // Every row except the last takes a full stride; the last needs only width × 3 pixel bytes.
    // For 100 rows, the offset plus 99 strides plus one row of pixels must not pass the end of the
    // file.
    if (dataOffset + stride * (height - 1) + rowBytes > fileSize)
        return KivLoadFailed;

    KivPicture decoded;
    decoded.SetSizeUninitialised(static_cast<int>(width), static_cast<int>(height));
    const int h = static_cast<int>(height);
    const int fd = fileno(file);
    // By file offset, in bands of rows: a large picture is read on every core, as the copy
    // out of the file cache is a pass over all its memory. The bands finished in order give
    // the progress.
    const int bands = std::min(h, 100);
    std::atomic<bool> failed { false };
    const auto readBand = [&](int band) {
        const int last = static_cast<int>(static_cast<long long>(h) * (band + 1) / bands);
        for (int i = static_cast<int>(static_cast<long long>(h) * band / bands); i < last && !failed; ++i) {
            const std::size_t bytes = static_cast<std::size_t>(i == h - 1 ? rowBytes : stride);
            // File row i is picture row h-1-i in a bottom-up file and row i in a top-down one.
            std::uint8_t* row = decoded.Row(topDown ? i : h - 1 - i);
            off_t at = static_cast<off_t>(dataOffset + stride * i);
            for (std::size_t done = 0; done < bytes;) {
                // pread reads at an explicit offset, so bands on different threads never share the
                // file position; after a short read the loop continues where it stopped.
                const ssize_t got = pread(fd, row + done, bytes - done, at);
                if (got < 0 && errno == EINTR)
                    continue;
                // End of file or a read error marks the whole load as failed, which also stops the
                // other bands at their next row.
                if (got <= 0) {
                    failed = true;
                    return;
                }
                done += static_cast<std::size_t>(got);
                at += got;
            }
        }
    };
    // Pictures of 16 MiB or more are read on several threads; smaller ones run all their bands on
    // a single thread.
    const bool large = decoded.ByteCount() >= (std::size_t { 16 } << 20);
    KivRunParallel(large ? KivThreadCount(0) : 1, bands, readBand, [&](int done) {
        if (percent)
            percent(100 * done / bands);
    });
    if (failed)
        return KivLoadFailed;
    // The caller's picture changes only after every row has been read.
    picture = std::move(decoded);
    return KivLoadOk;
}

void KivWriteBmp(std::FILE* file, const KivPicture& picture)
{
    if (picture.Empty())
        throw KivError("the picture is empty");
    const int width = picture.Width();
    const int height = picture.Height();
    const std::size_t stride = static_cast<std::size_t>(KivPicture::StrideFor(width));
    const unsigned long long imageBytes = static_cast<unsigned long long>(stride) * static_cast<unsigned>(height);
    const unsigned long long fileBytes = imageBytes + kFileHeaderSize + kInfoHeaderSize;
    // The BMP size fields are 32 bits wide, so a file larger than that cannot be described.
    if (fileBytes > 0xFFFFFFFFULL)
        throw KivError("the picture is too large for a BMP file");

    unsigned char header[kFileHeaderSize + kInfoHeaderSize] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<std::uint32_t>(fileBytes));
    Put32(header + 10, kFileHeaderSize + kInfoHeaderSize);
    unsigned char* info = header + kFileHeaderSize;
    Put32(info, kInfoHeaderSize);
    Put32(info + 4, static_cast<std::uint32_t>(width));
    Put32(info + 8, static_cast<std::uint32_t>(height)); // positive: bottom-up
    Put16(info + 12, 1);
    Put16(info + 14, 24);
    Put32(info + 20, static_cast<std::uint32_t>(imageBytes));
    Put32(info + 24, 2835); // 72 dpi
    Put32(info + 28, 2835);
    if (std::fwrite(header, 1, sizeof header, file) != sizeof header)
        throw KivError(std::strerror(errno));

    // Our rows may hold anything in their padding; the file gets zeros.
    std::vector<std::uint8_t> row(stride, 0);
    const std::size_t pixelBytes = static_cast<std::size_t>(width) * 3;
    // Rows are written bottom-up, last picture row first, to match the positive height in the
    // header.
    for (int y = height - 1; y >= 0; --y) {
        std::memcpy(row.data(), picture.Row(y), pixelBytes);
        if (std::fwrite(row.data(), 1, stride, file) != stride)
            throw KivError(std::strerror(errno));
    }
}

bool KivIsBmp(const unsigned char* head, std::size_t size) { return size >= 2 && head[0] == 'B' && head[1] == 'M'; }

int KivReadBmpFile(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    return KivReadBmp(file, fileSize, loaded.Picture, percent, &loaded.Reason);
}

void KivWriteBmpFile(
    std::FILE* file, const KivPicture& picture, const KivPictureMaster*, int, int, const KivPictureMeta*)
{
    KivWriteBmp(file, picture);
}
