/*
 * Helpers shared by the picture codecs: a plausibility check of a file's claimed pixel size, a row
 * source that gives encoders RGB rows from either the 8-bit picture or its master, and a bounded
 * read of a whole file.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMaster.h"

// Returns an empty string when the size is believable and otherwise a reason that names the
// claimed size. A negative dataBytes means the size of the image data is unknown, so the whole
// file counts.
std::string KivCheckClaimedSize(
    long long width, long long height, int bytesPerPixel, long long fileSize, long long dataBytes)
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
    // Only the compressed image data counts: padding chunks or tags cost nothing to add.
    const long long data = dataBytes >= 0 ? std::min(dataBytes, fileSize) : fileSize;
    // The ratio matters only above 64 MiB. For example, 10000 × 10000 at 3 bytes is 300,000,000
    // bytes, so less than 73,242 bytes of data is refused.
    if (bytes > kMinAllowance && bytes / kMaxBytesPerFileByte > data)
        return "too large for its file size (" + claimed + " in " + std::to_string(fileSize) + " bytes"
            + (dataBytes >= 0 ? ", " + std::to_string(data) + " of them image data" : std::string()) + ")";
    return {};
}

// An empty master counts as none, and any depth other than 16 means 8.
KivRowSource::KivRowSource(const KivPicture& picture, const KivPictureMaster* master, int depth)
    : picture_(picture)
    , master_(master && !master->Empty() ? master : nullptr)
    , width_(master_ ? master_->Width() : picture.Width())
    , height_(master_ ? master_->Height() : picture.Height())
    , channels_(master_ ? master_->Channels() : 3)
    , depth_(depth == 16 ? 16 : 8)
{ }

// row must hold width × channels samples of depth_ bits each. Picture rows are stored blue, green,
// red and come out red, green, blue; 8-bit values are scaled by 257, so 255 becomes 65535.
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

bool KivReadCodecBytes(std::FILE* file, long long fileSize, long long maxBytes, const char* kind,
    std::vector<std::uint8_t>& bytes, std::string& reason)
{
    if (fileSize > maxBytes) {
        reason = std::string(kind) + " of " + std::to_string(fileSize) + " bytes, more than this program reads";
        return false;
    }
    // A negative file size reads nothing; a short read with errno unset reports EIO.
    bytes.assign(static_cast<std::size_t>(std::max(fileSize, 0LL)), 0);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        reason = std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}
