/*
 * Reads and writes WebP pictures through libwebp. Reading loads the whole file, checks its headers
 * and claimed canvas size, and takes the ICC profile from the demuxer. It then decodes into a
 * scratch KivLoadedPicture: an animation's first canvas, a picture with alpha through packed BGRA
 * into a master, or an opaque picture straight into the display rows. Only a successful decode is
 * moved into the caller's picture; a failure sets just the Reason. Writing gathers 8-bit rows,
 * encodes them into a vector, splices in an ICCP chunk when there is a profile, and writes the
 * result with one fwrite.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMaster.h"
#include "base/KivError.h"

// WebP through libwebp: the decoder works on the whole file in memory (a RIFF container is
// at most 4 GB and real ones are a few MB), the demuxer finds the chunks. libwebp prints
// nothing; its status codes become our reasons.

namespace {

// The RIFF size field can claim up to 4 GB; no photograph's WebP comes near this.
constexpr long long kMaxWebpFileBytes = 512LL << 20;

// Suspended and not-enough-data both mean the decoder ran out of bytes, so both report a truncated
// file.
const char* StatusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "not enough memory";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "damaged WebP data";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "a WebP feature this program cannot decode";
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "the file ends before its picture does";
    default:
        return "damaged WebP data";
    }
}

// Deleters so each unique_ptr frees the demuxer or animation decoder on every return path.
struct DemuxFree {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimFree {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// Copies one chunk of the container (ICCP, EXIF, XMP ) into out; false when there is none.
bool Chunk(WebPDemuxer* demux, const char* fourcc, std::vector<std::uint8_t>& out)
{
    // Index 1 asks for the first chunk with that fourcc; when there is none, out is left
    // untouched.
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &it))
        return false;
    // out is replaced, not appended to.
    out.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
    return true;
}

// BGRA rows (width x height, packed) into the picture, and into an 8-bit master with alpha when
// the file has one.
void FromBgra(const std::uint8_t* bgra, int width, int height, bool alpha, KivLoadedPicture& loaded)
{
    // Each 8-bit value times 257 spans the full 16-bit range (0 to 0, 128 to 32896, 255 to 65535),
    // and B and R are swapped so the master holds RGBA; the display picture is then made from the
    // master.
    if (alpha) {
        loaded.Master.SetSize(width, height, 4, 8);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = bgra + static_cast<std::size_t>(y) * width * 4;
            std::uint16_t* out = loaded.Master.Row(y);
            for (int x = 0; x < width; ++x, in += 4, out += 4) {
                out[0] = static_cast<std::uint16_t>(in[2] * 257);
                out[1] = static_cast<std::uint16_t>(in[1] * 257);
                out[2] = static_cast<std::uint16_t>(in[0] * 257);
                out[3] = static_cast<std::uint16_t>(in[3] * 257);
            }
        }
        KivMakeRendition(loaded.Master, loaded.Picture);
        return;
    }
    // The opaque path copies each pixel's first three bytes in BGR order and drops alpha; Row(y)
    // is used because the picture's rows are padded.
    loaded.Picture.SetSizeUninitialised(width, height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = bgra + static_cast<std::size_t>(y) * width * 4;
        std::uint8_t* out = loaded.Picture.Row(y);
        for (int x = 0; x < width; ++x, in += 4, out += 3)
            std::memcpy(out, in, 3);
    }
}

// The first frame of an animation as it shows: the canvas after that frame.
int DecodeFirstFrame(const WebPData& data, bool alpha, int frames, KivLoadedPicture& loaded)
{
    // When the options cannot be initialised, the load fails with no Reason set.
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return KivLoadFailed;
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimFree> decoder(WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) {
        loaded.Reason = "damaged WebP animation";
        return KivLoadFailed;
    }
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    // The first GetNext gives the canvas with frame one composited; the decoder owns it, so
    // FromBgra copies it before the decoder is freed.
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas) {
        loaded.Reason = "damaged WebP animation";
        return KivLoadFailed;
    }
    // The size comes from the animation info, and the alpha flag decides whether a master is
    // built.
    FromBgra(canvas, static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height), alpha, loaded);
    loaded.Notice = "an animation of " + std::to_string(frames) + " frames: only the first is opened";
    return KivLoadOk;
}

} // namespace

bool KivIsWebp(const unsigned char* head, std::size_t size)
{
    // Twelve bytes cover "RIFF", the four-byte size and "WEBP".
    return size >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

int KivReadWebpFile(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    std::vector<std::uint8_t> bytes;
    // The whole file is read into memory, refused above kMaxWebpFileBytes.
    if (!KivReadCodecBytes(file, fileSize, kMaxWebpFileBytes, "a WebP file", bytes, loaded.Reason))
        return KivLoadFailed;
    WebPBitstreamFeatures features;
    // Only the headers are parsed here, to learn about alpha and animation before any pixels are
    // decoded.
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) {
        loaded.Reason = StatusText(status);
        return KivLoadFailed;
    }
    const WebPData data { bytes.data(), bytes.size() };
    std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&data));
    if (!demux) {
        loaded.Reason = "damaged WebP container";
        return KivLoadFailed;
    }
    const int width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    const int frames = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    const bool alpha = features.has_alpha != 0;
    // The claimed canvas is checked against the file size before anything is allocated; an
    // animation is counted at 4 bytes a pixel because its canvas is BGRA.
    loaded.Reason = KivCheckClaimedSize(width, height, features.has_animation ? 4 : (alpha ? 4 : 3), fileSize);
    if (!loaded.Reason.empty())
        return KivLoadFailed;
    // A scratch picture, so a failed decode leaves the caller's picture as it was.
    KivLoadedPicture decoded;
    // A missing ICCP chunk just leaves Icc empty.
    Chunk(demux.get(), "ICCP", decoded.Meta.Icc);
    if (percent)
        percent(0);
    int code = KivLoadOk;
    if (features.has_animation) {
        code = DecodeFirstFrame(data, alpha, frames, decoded);
    } else if (alpha) {
        // The size is computed in size_t so the product is not formed in int.
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
        // A stride of width * 4 gives packed rows, which is the layout FromBgra reads.
        if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), bgra.data(), bgra.size(), width * 4)) {
            decoded.Reason = "damaged WebP data";
            code = KivLoadFailed;
        } else {
            FromBgra(bgra.data(), width, height, true, decoded);
        }
    } else {
        // Straight into the picture's rows, which are padded like a BMP's.
        decoded.Picture.SetSizeUninitialised(width, height);
        // The picture's own stride and byte count let libwebp write its padded BGR rows directly.
        if (!WebPDecodeBGRInto(bytes.data(), bytes.size(), decoded.Picture.Data(), decoded.Picture.ByteCount(),
                decoded.Picture.Stride())) {
            decoded.Reason = "damaged WebP data";
            code = KivLoadFailed;
        }
    }
    // Only the reason is passed on; the caller's picture is not touched.
    if (code != KivLoadOk) {
        loaded.Reason = decoded.Reason;
        return code;
    }
    if (percent)
        percent(100);
    loaded.Picture = std::move(decoded.Picture);
    loaded.Master = std::move(decoded.Master);
    loaded.Meta.Icc = std::move(decoded.Meta.Icc);
    loaded.Notice = decoded.Notice;
    return KivLoadOk;
}

namespace {

struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};
struct MuxFree {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// libwebp calls this for each piece of output; appending keeps them in order, and returning 1 lets
// encoding continue.
int WriteToVector(const std::uint8_t* data, std::size_t size, const WebPPicture* picture)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
    return 1;
}

const char* EncodeError(WebPEncodingError error)
{
    switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "not enough memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "the picture is too large for a WebP file (at most 16383 x 16383 pixels)";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "the picture is too large for a WebP file";
    default:
        return "the WebP encoder failed";
    }
}

} // namespace

// Quality 100 is lossless; below it, lossy at that quality. Only 8 bits: the master's alpha
// is kept, its extra bits are not.
void KivWriteWebpFile(std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int, int quality,
    const KivPictureMeta* meta)
{
    // Rows come out at 8 bits per channel, with alpha when the master has it.
    const KivRowSource source(picture, master, 8);
    if (source.Width() <= 0 || source.Height() <= 0)
        throw KivError("the picture is empty");
    // Oversized pictures are refused before any encoding work, with the same message the encoder's
    // BAD_DIMENSION error gives.
    if (source.Width() > WEBP_MAX_DIMENSION || source.Height() > WEBP_MAX_DIMENSION)
        throw KivError(EncodeError(VP8_ENC_ERROR_BAD_DIMENSION));
    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw KivError("the WebP encoder failed");
    const bool lossless = quality >= 100;
    config.lossless = lossless ? 1 : 0;
    // In lossless mode quality sets compression effort, not fidelity, so a fixed 75 is used; lossy
    // quality is clamped to 0 to 100.
    config.quality = lossless ? 75.0f : static_cast<float>(std::clamp(quality, 0, 100));
    // Method trades speed for size on a 0 to 6 scale.
    config.method = 4;
    config.exact = lossless ? 1 : 0; // lossless keeps the colors of transparent pixels too
    WebPPicture webp;
    if (!WebPPictureInit(&webp))
        throw KivError("the WebP encoder failed");
    std::unique_ptr<WebPPicture, PictureFree> owner(&webp);
    webp.width = source.Width();
    webp.height = source.Height();
    // Lossless encodes ARGB, while lossy works in YUV.
    webp.use_argb = lossless ? 1 : 0;
    std::vector<std::uint8_t> rgb(source.RowBytes() * source.Height());
    for (int y = 0; y < source.Height(); ++y)
        source.Fill(y, rgb.data() + source.RowBytes() * y);
    const int stride = static_cast<int>(source.RowBytes());
    const int imported = source.Channels() == 4 ? WebPPictureImportRGBA(&webp, rgb.data(), stride)
                                                : WebPPictureImportRGB(&webp, rgb.data(), stride);
    // Import copies the rows into webp's own buffers, so the staging rows are released before
    // encoding.
    rgb = {};
    if (!imported)
        throw KivError("not enough memory");
    std::vector<std::uint8_t> encoded;
    webp.writer = WriteToVector;
    webp.custom_ptr = &encoded;
    if (!WebPEncode(&config, &webp))
        throw KivError(EncodeError(webp.error_code));
    // The WebPPicture buffers are freed here, before any muxing.
    owner.reset();

    // The profile goes in as its ICCP chunk; EXIF and XMP follow through exiv2 like in the other formats.
    if (meta && !meta->Icc.empty()) {
        const WebPData image { encoded.data(), encoded.size() };
        // With copy_data 0 the mux refers to encoded, which stays alive until assembly has
        // produced its own buffer.
        std::unique_ptr<WebPMux, MuxFree> mux(WebPMuxCreate(&image, 0));
        const WebPData icc { meta->Icc.data(), meta->Icc.size() };
        WebPData assembled { nullptr, 0 };
        if (!mux || WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK
            || WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
            throw KivError("cannot add the color profile");
        // The assembled file replaces encoded, and libwebp's buffer is then cleared.
        encoded.assign(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);
    }
    // When a short write leaves errno at zero, EIO still gives a message.
    if (std::fwrite(encoded.data(), 1, encoded.size(), file) != encoded.size())
        throw KivError(std::strerror(errno ? errno : EIO));
}
