/*
 * Reads and writes JPEG XL pictures with libjxl. KivReadJxlFile loads the whole file into memory
 * and hands it to Decode. Decode runs libjxl's event loop: it refuses unsupported layouts and
 * oversized claims at the basic info, keeps an ICC profile unless the colors are plain sRGB,
 * gathers the first Exif and XMP boxes, and converts the first frame with TakePixels. The finish
 * lambda then turns those boxes into metadata. KivWriteJxlFile gathers every row from a
 * KivRowSource, describes the image and its colors to the encoder, adds one frame and the metadata
 * boxes, then drains the output into a buffer that doubles until the encoder is done.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/resizable_parallel_runner.h>

#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"
#include "base/KivError.h"

// JPEG XL through libjxl 0.7. The decoder turns the picture by the codestream's orientation
// itself, so the pixels come upright; EXIF and XMP come from the container's boxes. libjxl
// prints nothing in a release build; its status codes become our reasons.

namespace {

// As for HEIF: the largest phone pictures open, a lying header does not ask for gigabytes.
constexpr long long kMaxJxlPixels = 1LL << 28;
// The whole file is read into memory, so it is capped at 1 GiB before reading.
constexpr long long kMaxJxlFileBytes = 1LL << 30;
// The cap on a metadata box or ICC profile, 64 MiB; box buffers start at 64 KiB and double up to
// this.
constexpr std::size_t kMaxBoxBytes = 64u << 20;

// Deleters that let unique_ptr destroy libjxl's decoder, encoder and thread runner on every return
// or throw.
struct DecoderFree {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct EncoderFree {
    void operator()(JxlEncoder* encoder) const { JxlEncoderDestroy(encoder); }
};
struct RunnerFree {
    void operator()(void* runner) const { JxlResizableParallelRunnerDestroy(runner); }
};

// Why a layout is refused, empty when it opens.
std::string Refusal(JxlDecoder* decoder, const JxlBasicInfo& info)
{
    // The checks run in order and the first match names the reason; an empty result lets the
    // picture open.
    if (info.exponent_bits_per_sample > 0)
        return std::to_string(info.bits_per_sample) + "-bit floating-point samples";
    if (info.bits_per_sample > 16)
        return std::to_string(info.bits_per_sample) + " bits per sample (more than 16)";
    // Extra channels are checked one by one, so a picture with alpha and a black channel is still
    // refused as CMYK.
    for (std::uint32_t i = 0; i < info.num_extra_channels; ++i) {
        JxlExtraChannelInfo extra;
        if (JxlDecoderGetExtraChannelInfo(decoder, i, &extra) != JXL_DEC_SUCCESS)
            return "damaged JPEG XL header";
        if (extra.type == JXL_CHANNEL_BLACK)
            return "CMYK colors";
        if (extra.type == JXL_CHANNEL_SPOT_COLOR)
            return "spot colors";
        if (extra.type == JXL_CHANNEL_ALPHA && extra.exponent_bits_per_sample > 0)
            return "floating-point alpha";
    }
    return {};
}

// The decoder's samples (1 to 4 channels, 8 or 16 bits) into the picture, or into the master
// when there are more than 8 bits or alpha.
template <typename T>
void TakePixels(const std::vector<std::uint8_t>& buffer, int width, int height, int channels, bool deep,
    KivLoadedPicture& loaded)
{
    // The buffer holds interleaved samples, one row after another with no padding, as checked
    // where it was sized.
    const auto* in = reinterpret_cast<const T*>(buffer.data());
    const bool gray = channels <= 2;
    const bool alpha = channels == 2 || channels == 4;
    // The master always holds 16-bit values, so 8-bit samples are scaled by 257: 255 becomes 65535
    // and 128 becomes 32896.
    const unsigned scale = sizeof(T) == 1 ? 257u : 1u;
    // Plain 8-bit color without alpha goes straight into the 8-bit picture; anything deeper or
    // with alpha goes into the master first.
    if (!deep && !alpha) {
        loaded.Picture.SetSizeUninitialised(width, height);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* out = loaded.Picture.Row(y);
            for (int x = 0; x < width; ++x, in += channels, out += 3) {
                // The picture's rows hold blue first, so red and blue are swapped; a gray sample
                // fills all three.
                out[0] = static_cast<std::uint8_t>(in[gray ? 0 : 2]);
                out[1] = static_cast<std::uint8_t>(in[gray ? 0 : 1]);
                out[2] = static_cast<std::uint8_t>(in[0]);
            }
        }
        return;
    }
    // The master gets 4 channels with alpha, otherwise 3, and depth 16 or 8 as the source was.
    loaded.Master.SetSize(width, height, alpha ? 4 : 3, deep ? 16 : 8);
    for (int y = 0; y < height; ++y) {
        std::uint16_t* out = loaded.Master.Row(y);
        for (int x = 0; x < width; ++x, in += channels, out += loaded.Master.Channels()) {
            out[0] = static_cast<std::uint16_t>(in[0] * scale);
            out[1] = static_cast<std::uint16_t>(in[gray ? 0 : 1] * scale);
            out[2] = static_cast<std::uint16_t>(in[gray ? 0 : 2] * scale);
            if (alpha)
                out[3] = static_cast<std::uint16_t>(in[channels - 1] * scale);
        }
    }
    // The 8-bit picture is then made from the master.
    KivMakeRendition(loaded.Master, loaded.Picture);
}

// sRGB (what a picture without a profile is taken for) needs no profile.
bool IsSrgb(const JxlColorEncoding& c)
{
    return c.color_space == JXL_COLOR_SPACE_RGB && c.white_point == JXL_WHITE_POINT_D65
        && c.primaries == JXL_PRIMARIES_SRGB && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// Returns KivLoadOk, KivLoadNot24Bit for refused layouts, or KivLoadFailed; loaded.Reason may be
// empty on some failures, which the caller fills in.
int Decode(const std::vector<std::uint8_t>& bytes, long long fileSize, KivLoadedPicture& loaded,
    const KivPercentCallback& percent)
{
    // Null asks for libjxl's default memory manager.
    std::unique_ptr<JxlDecoder, DecoderFree> decoder(JxlDecoderCreate(nullptr));
    if (!decoder)
        throw std::bad_alloc();
    JxlDecoder* d = decoder.get();
    if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX)
            != JXL_DEC_SUCCESS
        || JxlDecoderSetDecompressBoxes(d, JXL_TRUE) != JXL_DEC_SUCCESS
        || JxlDecoderSetInput(d, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS)
        return KivLoadFailed;
    // The input is left open: a file that ends early then asks for more input, quietly, where a
    // closed input makes Debian's libjxl print to standard error.
    std::unique_ptr<void, RunnerFree> runner(JxlResizableParallelRunnerCreate(nullptr));
    // The runner is optional: without it libjxl decodes on the calling thread.
    if (runner)
        JxlDecoderSetParallelRunner(d, JxlResizableParallelRunner, runner.get());

    JxlBasicInfo info {};
    // Replaced at the basic info by the real channel count and sample type.
    JxlPixelFormat format { 3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
    std::vector<std::uint8_t> pixels, box, exif, xmp;
    std::string boxType;
    bool deep = false;
    // Trims the current box to the bytes libjxl wrote and keeps it only if it is the first of its
    // kind; later Exif or xml boxes are dropped.
    const auto finishBox = [&] {
        if (boxType.empty())
            return;
        box.resize(box.size() - JxlDecoderReleaseBoxBuffer(d));
        if (boxType == "Exif" && exif.empty())
            exif = std::move(box);
        else if (boxType == "xml " && xmp.empty())
            xmp = std::move(box);
        boxType.clear();
        box.clear();
    };
    // The metadata and profile beside the decoded pixels; at the end of the file, or after the
    // first frame of an animation (its metadata boxes come before the frames).
    const auto finish = [&] {
        // A box still being read when the file ends is finished first.
        finishBox();
        if (loaded.Picture.Empty()) {
            loaded.Reason = "no picture in the file";
            return KivLoadFailed;
        }
        // The EXIF box starts with the offset of its TIFF header.
        std::vector<std::uint8_t> tiff;
        if (exif.size() >= 4) {
            const std::size_t offset
                = (std::size_t(exif[0]) << 24) | (exif[1] << 16) | (exif[2] << 8) | std::size_t(exif[3]);
            // An offset that points past the box leaves the TIFF data empty; a box of exactly 4
            // bytes never passes.
            if (offset < exif.size() - 4)
                tiff.assign(exif.begin() + 4 + static_cast<long>(offset), exif.end());
        }
        // KivPictureMetaFromBlocks replaces the whole metadata, so the profile taken at the color
        // encoding is set aside and put back.
        std::vector<std::uint8_t> icc = std::move(loaded.Meta.Icc);
        loaded.Meta = KivPictureMetaFromBlocks(tiff, std::string(xmp.begin(), xmp.end()));
        loaded.Meta.Icc = std::move(icc);
        // When a profile is present the EXIF-derived Adobe RGB flag is cleared.
        if (!loaded.Meta.Icc.empty())
            loaded.Meta.AdobeRgbByExif = false;
        return KivLoadOk;
        };
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(d);
        switch (status) {
        case JXL_DEC_ERROR:
            loaded.Reason = "damaged JPEG XL data";
            return KivLoadFailed;
        // Since the whole file is given, asking for more input means the data ran out.
        case JXL_DEC_NEED_MORE_INPUT:
            // The whole file is given: after the picture, this is the end of its boxes.
            if (!loaded.Picture.Empty())
                return finish();
            loaded.Reason = "the file ends before its picture does";
            return KivLoadFailed;
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS)
                return KivLoadFailed;
            loaded.Reason = Refusal(d, info);
            if (!loaded.Reason.empty())
                return KivLoadNot24Bit;
            // Dimensions are widened to long long before they are multiplied.
            const long long w = info.xsize, h = info.ysize;
            const std::string claimed = std::to_string(w) + " x " + std::to_string(h) + " pixels";
            // At most 2^28 pixels: 16384 x 16384 opens, 16384 x 16385 does not.
            if (w * h > kMaxJxlPixels) {
                loaded.Reason = "too large (" + claimed + ")";
                return KivLoadFailed;
            }
            // Any depth from 9 to 16 bits is decoded as 16-bit samples; 8 or fewer as 8-bit.
            deep = info.bits_per_sample > 8;
            const bool alpha = info.alpha_bits > 0;
            // Gray gives 1 channel and color 3, plus 1 for alpha: gray with alpha is 2, color with
            // alpha is 4.
            format.num_channels = (info.num_color_channels == 1 ? 1 : 3) + (alpha ? 1 : 0);
            format.data_type = deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
            // The bytes per pixel are passed along, e.g. 16-bit color with alpha gives 4 x 2 = 8;
            // a non-empty reason refuses the file.
            loaded.Reason = KivCheckClaimedSize(w, h, format.num_channels * (deep ? 2 : 1), fileSize);
            if (!loaded.Reason.empty())
                return KivLoadFailed;
            // The thread count is sized from the picture's dimensions.
            if (runner)
                JxlResizableParallelRunnerSetThreads(
                    runner.get(), JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
            break;
        }
        case JXL_DEC_COLOR_ENCODING: {
            JxlColorEncoding encoded;
            // Colors that libjxl describes as plain sRGB need no profile, so none is kept.
            if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoded)
                    == JXL_DEC_SUCCESS
                && IsSrgb(encoded))
                break;
            std::size_t size = 0;
            // A profile of zero bytes or over 64 MiB is skipped; if fetching it fails the picture
            // still opens without one.
            if (JxlDecoderGetICCProfileSize(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS
                && size > 0 && size <= kMaxBoxBytes) {
                loaded.Meta.Icc.resize(size);
                if (JxlDecoderGetColorAsICCProfile(
                        d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, loaded.Meta.Icc.data(), size)
                    != JXL_DEC_SUCCESS)
                    loaded.Meta.Icc.clear();
            }
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t size = 0;
            // The buffer must be exactly width x height x channels x bytes, e.g. 100 x 50 8-bit
            // color is 15000 bytes; any other size fails rather than be misread by TakePixels.
            if (JxlDecoderImageOutBufferSize(d, &format, &size) != JXL_DEC_SUCCESS
                || size != static_cast<std::size_t>(info.xsize) * info.ysize * format.num_channels * (deep ? 2 : 1))
                return KivLoadFailed;
            pixels.resize(size);
            if (JxlDecoderSetImageOutBuffer(d, &format, pixels.data(), pixels.size()) != JXL_DEC_SUCCESS)
                return KivLoadFailed;
            // Progress is reported only at 0 here and at 100 when the frame is done.
            if (percent)
                percent(0);
            break;
        }
        case JXL_DEC_BOX: {
            // A new box means the previous one is complete.
            finishBox();
            JxlBoxType type;
            // With decompression on, a compressed box reports the type of its contents; a box
            // whose type cannot be read is passed over.
            if (JxlDecoderGetBoxType(d, type, JXL_TRUE) != JXL_DEC_SUCCESS)
                break;
            const std::string name(type, 4);
            // Only Exif and XMP boxes get a buffer; libjxl skips the contents of the others.
            if (name == "Exif" || name == "xml ") {
                boxType = name;
                box.resize(1 << 16);
                JxlDecoderSetBoxBuffer(d, box.data(), box.size());
            }
            break;
        }
        case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
            // The bytes already written stay; only the rest of the grown buffer is handed back.
            const std::size_t used = box.size() - JxlDecoderReleaseBoxBuffer(d);
            // Growth goes 64 KiB, 128 KiB and so on up to 64 MiB; a box that needs more fails the
            // whole load.
            if (box.size() * 2 > kMaxBoxBytes) {
                loaded.Reason = "a metadata box larger than this program reads";
                return KivLoadFailed;
            }
            box.resize(box.size() * 2);
            JxlDecoderSetBoxBuffer(d, box.data() + used, box.size() - used);
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            // The first frame is what opens; an animation says so.
            if (percent)
                percent(100);
            // The sample type matches the format chosen at the basic info.
            if (deep)
                TakePixels<std::uint16_t>(pixels, static_cast<int>(info.xsize), static_cast<int>(info.ysize),
                    static_cast<int>(format.num_channels), true, loaded);
            else
                TakePixels<std::uint8_t>(pixels, static_cast<int>(info.xsize), static_cast<int>(info.ysize),
                    static_cast<int>(format.num_channels), false, loaded);
            // The decoded buffer is freed once its pixels are converted.
            pixels = {};
            // An animation stops after its first frame; its metadata boxes are already read.
            if (info.have_animation) {
                loaded.Notice = "an animation: only its first frame is opened";
                return finish();
            }
            break;
        // The decoder has reached the end of the file.
        case JXL_DEC_SUCCESS:
            return finish();
        default:
            break;
        }
    }
}

} // namespace

bool KivIsJxl(const unsigned char* head, std::size_t size)
{
    const JxlSignature signature = JxlSignatureCheck(head, size);
    // Both a bare codestream and the box container are accepted.
    return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

int KivReadJxlFile(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    std::vector<std::uint8_t> bytes;
    if (!KivReadCodecBytes(file, fileSize, kMaxJxlFileBytes, "a file", bytes, loaded.Reason))
        return KivLoadFailed;
    // Decoding goes into a separate object, so on failure only the reason of loaded changes.
    KivLoadedPicture decoded;
    const int code = Decode(bytes, fileSize, decoded, percent);
    if (code != KivLoadOk) {
        // Failures that left no reason of their own are reported as damaged data.
        loaded.Reason = decoded.Reason.empty() ? "damaged JPEG XL data" : decoded.Reason;
        return code;
    }
    loaded.Picture = std::move(decoded.Picture);
    loaded.Master = std::move(decoded.Master);
    loaded.Meta = std::move(decoded.Meta);
    loaded.Notice = std::move(decoded.Notice);
    return KivLoadOk;
}

namespace {

// cjxl's mapping of a JPEG-like quality to a distance (0 is lossless).
float DistanceOf(int quality)
{
    // For example quality 90 gives 0.1 + 10 x 0.09 = 1.0, quality 30 gives 6.4, and quality 20
    // gives 6.4 + 2.5^2 / 6.25 = 7.4.
    if (quality >= 100)
        return 0.0f;
    if (quality >= 30)
        return 0.1f + static_cast<float>(100 - quality) * 0.09f;
    return 6.4f + static_cast<float>(std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

// Turns any status but success into a KivError chosen by the encoder's last error, so each libjxl
// call can be wrapped in one line.
void Check(JxlEncoderStatus status, JxlEncoder* encoder)
{
    if (status == JXL_ENC_SUCCESS)
        return;
    switch (JxlEncoderGetError(encoder)) {
    case JXL_ENC_ERR_OOM:
        throw KivError("not enough memory");
    case JXL_ENC_ERR_BAD_INPUT:
        throw KivError("the JPEG XL encoder refused the picture or its profile");
    default:
        throw KivError("the JPEG XL encoder failed");
    }
}

void AddBox(JxlEncoder* encoder, const char* type, const std::uint8_t* data, std::size_t size)
{
    JxlBoxType box;
    std::memcpy(box, type, 4);
    // The last argument asks libjxl not to compress the box.
    Check(JxlEncoderAddBox(encoder, box, data, size, JXL_FALSE), encoder);
}

} // namespace

// Quality 100 is lossless; below it, a distance as cjxl's -q gives. 8 or 16 bits, alpha kept.
void KivWriteJxlFile(std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int depth,
    int quality, const KivPictureMeta* meta)
{
    // The row source decides the channel count and depth the picture is written with.
    const KivRowSource source(picture, master, depth);
    if (source.Width() <= 0 || source.Height() <= 0)
        throw KivError("the picture is empty");
    const bool deep = source.Depth() == 16;
    const bool alpha = source.Channels() == 4;
    // Quality 100 or more is lossless; anything lower sets a distance.
    const bool lossless = quality >= 100;
    std::unique_ptr<JxlEncoder, EncoderFree> owner(JxlEncoderCreate(nullptr));
    if (!owner)
        throw std::bad_alloc();
    JxlEncoder* e = owner.get();
    std::unique_ptr<void, RunnerFree> runner(JxlResizableParallelRunnerCreate(nullptr));
    if (runner) {
        JxlResizableParallelRunnerSetThreads(runner.get(),
            JxlResizableParallelRunnerSuggestThreads(static_cast<std::uint64_t>(source.Width()),
                static_cast<std::uint64_t>(source.Height())));
        Check(JxlEncoderSetParallelRunner(e, JxlResizableParallelRunner, runner.get()), e);
    }
    std::vector<std::uint8_t> exif;
    std::string xmp;
    if (meta)
        KivPictureMetaBlocks(*meta, source.Width(), source.Height(), exif, xmp);
    // Boxes must be enabled before any is added, and only when there is metadata to add.
    if (!exif.empty() || !xmp.empty())
        Check(JxlEncoderUseBoxes(e), e);

    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(source.Width());
    info.ysize = static_cast<std::uint32_t>(source.Height());
    info.bits_per_sample = deep ? 16 : 8;
    info.num_color_channels = 3;
    info.alpha_bits = alpha ? info.bits_per_sample : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    // Lossless keeps the samples in the file's own colors. Lossy works in XYB, except beside an
    // ICC profile: libjxl 0.7 decodes XYB back to the profile only without a color manager, and
    // hands out linear sRGB instead, which is not the colors the file was saved in.
    const bool profiled = meta && !meta->Icc.empty();
    // Lossless, or any picture with a profile, keeps the original colors; only a lossy picture
    // without a profile is coded in XYB.
    info.uses_original_profile = lossless || profiled ? JXL_TRUE : JXL_FALSE;
    Check(JxlEncoderSetBasicInfo(e, &info), e);
    // A picture without a profile is described as sRGB, which the reader's IsSrgb recognises so no
    // profile is stored.
    if (meta && !meta->Icc.empty()) {
        Check(JxlEncoderSetICCProfile(e, meta->Icc.data(), meta->Icc.size()), e);
    } else {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        Check(JxlEncoderSetColorEncoding(e, &srgb), e);
    }
    // The frame settings belong to the encoder and are destroyed with it.
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(e, nullptr);
    if (!settings)
        throw std::bad_alloc();
    if (lossless)
        Check(JxlEncoderSetFrameLossless(settings, JXL_TRUE), e);
    else
        Check(JxlEncoderSetFrameDistance(settings, DistanceOf(quality)), e);

    {
        // The whole picture is gathered into one buffer of rows, each RowBytes long.
        std::vector<std::uint8_t> samples(source.RowBytes() * source.Height());
        for (int y = 0; y < source.Height(); ++y)
            source.Fill(y, samples.data() + source.RowBytes() * y);
        const JxlPixelFormat format { static_cast<std::uint32_t>(source.Channels()),
            deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
        Check(JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size()), e);
    }
    // Four zero bytes make an offset of 0, which the reader's parse in finish takes to mean the
    // TIFF header starts at byte 4.
    if (!exif.empty()) {
        exif.insert(exif.begin(), 4, 0); // the TIFF header right after the offset
        AddBox(e, "Exif", exif.data(), exif.size());
    }
    if (!xmp.empty())
        AddBox(e, "xml ", reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size());
    // Closing the input tells the encoder no more frames or boxes follow, so it can finish the
    // file.
    JxlEncoderCloseInput(e);

    // The output starts at 1 MiB; when it fills, it doubles and the write position is rebased,
    // e.g. a full 1 MiB becomes 2 MiB with 1 MiB available.
    std::vector<std::uint8_t> out(1 << 20);
    std::uint8_t* next = out.data();
    std::size_t available = out.size();
    for (;;) {
        const JxlEncoderStatus status = JxlEncoderProcessOutput(e, &next, &available);
        if (status == JXL_ENC_NEED_MORE_OUTPUT) {
            const std::size_t used = static_cast<std::size_t>(next - out.data());
            out.resize(out.size() * 2);
            next = out.data() + used;
            available = out.size() - used;
            continue;
        }
        Check(status, e);
        break;
    }
    const std::size_t size = static_cast<std::size_t>(next - out.data());
    // The file is written in one call; when fwrite leaves errno at zero, EIO names the failure.
    if (std::fwrite(out.data(), 1, size, file) != size)
        throw KivError(std::strerror(errno ? errno : EIO));
}
