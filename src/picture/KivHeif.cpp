/*
 * Reads HEIC and AVIF pictures through libheif and writes each of the two formats. Reading loads
 * the whole file into memory and checks the claimed sizes and bit depth before any pixel is
 * decoded. It then decodes the primary image to interleaved RGB(A) and copies it into the 8-bit
 * picture or the 16-bit master, and gathers EXIF, XMP and a color profile. Writing fills a libheif
 * image row by row from a KivRowSource and attaches the profile. It then encodes the image, adds
 * EXIF and XMP to the encoded handle and streams the container to the FILE through a writer
 * callback. Each libheif object is held by a unique_ptr with its matching deleter, so every early
 * return and throw releases it.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "picture/KivColorProfile.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"
#include "base/KivError.h"

// HEIC and AVIF through libheif: one reader for both (the container is the same, libheif picks
// the codec), a writer each. libheif applies the container's irot, imir and clap itself, so the
// pixels come upright and an EXIF orientation inside the file is not applied again. libheif
// prints nothing; its error messages become our reasons.

namespace {

// A phone's 200-megapixel HEIC opens; a header claiming 17000 x 17000 (289 megapixels, more than
// any camera) is refused before libheif decodes anything.
constexpr long long kMaxHeifPixels = 1LL << 28;
// The whole file is read into memory; real HEIC and AVIF files are a few to a few tens of MB.
constexpr long long kMaxHeifFileBytes = 1LL << 30;

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
struct EncoderFree {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct EncodingOptionsFree {
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleFree>;
using ImagePtr = std::unique_ptr<heif_image, ImageFree>;

// A null or empty library message falls back to a generic reason, so a failure never shows a blank
// reason.
std::string Message(const heif_error& error)
{
    return error.message && *error.message ? error.message : "damaged HEIF data";
}

// The metadata blocks of one type ("Exif", or "mime" for XMP) of the image, the first of them.
std::vector<std::uint8_t> MetadataBlock(const heif_image_handle* handle, const char* type)
{
    // The count is taken for the asked type only; zero or a negative count means the image has no
    // such block.
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    if (count <= 0)
        return {};
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
    for (heif_item_id id : ids) {
        // For "mime" blocks only the RDF/XML content type counts as XMP, so other MIME items are
        // skipped rather than read as XMP.
        if (std::strcmp(type, "mime") == 0) {
            const char* content = heif_image_handle_get_metadata_content_type(handle, id);
            if (!content || std::strcmp(content, "application/rdf+xml") != 0)
                continue;
        }
        const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
        // An empty block, or one over 64 MB, is skipped. The next candidate is tried instead of
        // failing the load.
        if (size == 0 || size > (64u << 20))
            continue;
        std::vector<std::uint8_t> block(size);
        // The first block that reads without error wins; later blocks of the same type are
        // ignored.
        if (heif_image_handle_get_metadata(handle, id, block.data()).code == heif_error_Ok)
            return block;
    }
    return {};
}

// The EXIF block starts with the offset of its TIFF header (usually 0, or 6 past "Exif\0\0").
std::vector<std::uint8_t> TiffOfExif(const std::vector<std::uint8_t>& block)
{
    if (block.size() < 4)
        return {};
    // The offset is four big-endian bytes. For example, with bytes 00 00 00 06 and a 100-byte
    // block, the TIFF data starts at index 10 (4 + 6).
    const std::size_t offset = (std::size_t(block[0]) << 24) | (block[1] << 16) | (block[2] << 8) | block[3];
    // At least 8 bytes of TIFF header must remain past the offset. The first test also keeps the
    // subtraction on the second one from wrapping around.
    if (offset > block.size() - 4 || block.size() - 4 - offset < 8)
        return {};
    return std::vector<std::uint8_t>(block.begin() + 4 + static_cast<long>(offset), block.end());
}

// An nclx color description as a profile: none for sRGB (what a picture without one is
// taken for), a matrix profile for other primaries and curves; none for HDR curves (PQ, HLG),
// which no matrix profile describes.
std::vector<std::uint8_t> ProfileOfNclx(const heif_color_profile_nclx& nclx)
{
    // BT.601 and BT.2020 share BT.709's transfer curve, so all four codes map to Bt709. Any curve
    // not listed here, PQ and HLG among them, reaches the default and yields no profile.
    KivTransfer transfer;
    switch (nclx.transfer_characteristics) {
    case heif_transfer_characteristic_IEC_61966_2_1:
        transfer = KivTransfer::Srgb;
        break;
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
        transfer = KivTransfer::Bt709;
        break;
    case heif_transfer_characteristic_linear:
        transfer = KivTransfer::Linear;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        transfer = KivTransfer::Gamma22;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        transfer = KivTransfer::Gamma28;
        break;
    default:
        return {};
    }
    // Unspecified primaries are taken as BT.709, the same primaries as sRGB. A file that marks
    // only the sRGB curve therefore gets no profile, like a picture without one.
    const bool srgbPrimaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5
        || nclx.color_primaries == heif_color_primaries_unspecified;
    if (srgbPrimaries && transfer == KivTransfer::Srgb)
        return {};
    // The order is white, red, green, blue, as x then y each. The argument order of KivRgbProfile
    // expects this layout.
    const double xy[8] = { nclx.color_primary_white_x, nclx.color_primary_white_y, nclx.color_primary_red_x,
        nclx.color_primary_red_y, nclx.color_primary_green_x, nclx.color_primary_green_y, nclx.color_primary_blue_x,
        nclx.color_primary_blue_y };
    // Display P3 is only named when the P3 primaries come with the sRGB curve. With another curve
    // the same primaries fall through to the generic name.
    if (nclx.color_primaries == heif_color_primaries_SMPTE_EG_432_1 && transfer == KivTransfer::Srgb)
        return KivRgbProfile(xy, transfer, "Display P3");
    if (nclx.color_primaries == heif_color_primaries_ITU_R_BT_2020_2_and_2100_0)
        return KivRgbProfile(xy, transfer, "Rec. 2020");
    return KivRgbProfile(xy, transfer, "HEIF color description");
}

std::vector<std::uint8_t> ProfileOf(const heif_image_handle* handle)
{
    // An embedded ICC profile is preferred over the nclx description. A profile of 64 MB or more
    // is passed over, and the nclx path is tried instead.
    const std::size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccSize > 0 && iccSize < (64u << 20)) {
        std::vector<std::uint8_t> icc(iccSize);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
            return icc;
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
        return {};
    // The nclx structure is allocated by libheif and is freed here once it has been turned into a
    // profile.
    std::unique_ptr<heif_color_profile_nclx, NclxFree> owner(nclx);
    return ProfileOfNclx(*nclx);
}

// Shared with libheif through progress_user_data. The total comes from StartProgress, and last
// keeps the same percentage from being reported twice.
struct Progress {
    const KivPercentCallback* percent = nullptr;
    int total = 0;
    int last = -1;
};

void StartProgress(heif_progress_step, int total, void* data) { static_cast<Progress*>(data)->total = total; }

void OnProgress(heif_progress_step, int done, void* data)
{
    auto* progress = static_cast<Progress*>(data);
    if (!progress->percent || !*progress->percent || progress->total <= 0)
        return;
    // For example, with total 40 and done 10 the figure is 100 * 10 / 40 = 25. The clamp keeps an
    // overshooting counter within 0 to 100.
    const int p = std::clamp(100 * done / progress->total, 0, 100);
    if (p == progress->last)
        return;
    progress->last = p;
    try {
        (*progress->percent)(p);
    } catch (...) {
        // The percentage is only shown; a failing display must not unwind through libheif.
    }
}

void EndProgress(heif_progress_step, void*) { }

// The decoded interleaved RGB(A) into the picture, or into the master when there is more than
// 8 bits or alpha.
void TakePixels(const heif_image* image, int bits, bool alpha, KivLoadedPicture& loaded)
{
    // The size is taken from the decoded plane, which is already turned and cropped, not from the
    // stored size.
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    // Deep samples go into a 16-bit master. For 10 bits top is 1023, so 512 becomes (512 * 65535 +
    // 511) / 1023 = 32800.
    if (bits > 8) {
        // 10 or 12 bits to 16: v * 65535 / (2^bits - 1), rounded.
        const unsigned top = (1u << bits) - 1;
        loaded.Master.SetSize(width, height, channels, 16);
        for (int y = 0; y < height; ++y) {
            const auto* in = reinterpret_cast<const std::uint16_t*>(plane + static_cast<std::size_t>(y) * stride);
            std::uint16_t* out = loaded.Master.Row(y);
            for (std::size_t i = 0; i < loaded.Master.SamplesPerRow(); ++i)
                out[i] = static_cast<std::uint16_t>((std::min<unsigned>(in[i], top) * 65535u + top / 2) / top);
        }
    } else if (alpha) {
        // With alpha at 8 bits, each sample is widened by 257 into the master's 16-bit rows, so
        // 255 becomes 65535 and 0 stays 0.
        loaded.Master.SetSize(width, height, 4, 8);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = plane + static_cast<std::size_t>(y) * stride;
            std::uint16_t* out = loaded.Master.Row(y);
            for (std::size_t i = 0; i < loaded.Master.SamplesPerRow(); ++i)
                out[i] = static_cast<std::uint16_t>(in[i] * 257);
        }
    } else {
        loaded.Picture.SetSizeUninitialised(width, height);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = plane + static_cast<std::size_t>(y) * stride;
            std::uint8_t* out = loaded.Picture.Row(y);
            for (int x = 0; x < width; ++x, in += 3, out += 3) {
                // The picture's rows hold blue, green, red order, so red and blue are swapped
                // while copying.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
        return;
    }
    // Only the master paths reach this line; the picture shown is then filled from the master.
    KivMakeRendition(loaded.Master, loaded.Picture);
}

int ReadHeif(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    std::vector<std::uint8_t> bytes;
    // At most 1 GB is read. On failure the helper has already set loaded.Reason.
    if (!KivReadCodecBytes(file, fileSize, kMaxHeifFileBytes, "a file", bytes, loaded.Reason))
        return KivLoadFailed;
    ContextPtr context(heif_context_alloc());
    if (!context)
        throw std::bad_alloc();
    // libheif reads straight from the vector without copying it. bytes is declared before context,
    // so it is destroyed after context and stays valid for the context's whole life.
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
    if (error.code != heif_error_Ok) {
        loaded.Reason = Message(error);
        return KivLoadFailed;
    }
    heif_image_handle* primary = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &primary);
    if (error.code != heif_error_Ok || !primary) {
        loaded.Reason = Message(error);
        return KivLoadFailed;
    }
    HandlePtr handle(primary);
    // Both the stored size and the size after turning and cropping, before any pixel is decoded.
    const long long storedWidth = heif_image_handle_get_ispe_width(primary);
    const long long storedHeight = heif_image_handle_get_ispe_height(primary);
    const long long width = heif_image_handle_get_width(primary);
    const long long height = heif_image_handle_get_height(primary);
    const std::string claimed = std::to_string(storedWidth) + " x " + std::to_string(storedHeight) + " pixels";
    // Both sizes are checked because turning and cropping can change the dimensions. The message
    // shows the stored size as the header claims it.
    if (storedWidth * storedHeight > kMaxHeifPixels || width * height > kMaxHeifPixels) {
        loaded.Reason = "too large (" + claimed + ")";
        return KivLoadFailed;
    }
    const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
    // The luma depth chooses both the output chroma and the bytes-per-pixel figure below. Depths
    // outside 1 to 16 are taken as damage.
    const int bits = heif_image_handle_get_luma_bits_per_pixel(primary);
    if (bits < 1 || bits > 16) {
        loaded.Reason = "damaged HEIF data (" + std::to_string(bits) + " bits per sample)";
        return KivLoadFailed;
    }
    const int channels = alpha ? 4 : 3;
    // Bytes per pixel are channels times one or two. For example, 10 bits with alpha gives 4 * 2 =
    // 8. The stored size is checked first, and the displayed size only when the stored size
    // passes.
    loaded.Reason = KivCheckClaimedSize(storedWidth, storedHeight, channels * (bits > 8 ? 2 : 1), fileSize);
    if (loaded.Reason.empty())
        loaded.Reason = KivCheckClaimedSize(width, height, channels * (bits > 8 ? 2 : 1), fileSize);
    if (!loaded.Reason.empty())
        return KivLoadFailed;

    Progress progress;
    progress.percent = &percent;
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options)
        throw std::bad_alloc();
    // Transformations are applied and HDR is kept at its own depth, so TakePixels sees an upright
    // picture with all its bits.
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 0;
    options->start_progress = StartProgress;
    options->on_progress = OnProgress;
    options->end_progress = EndProgress;
    options->progress_user_data = &progress;
    const heif_chroma chroma = bits > 8
        ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
        : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    error = heif_decode_image(primary, &decoded, heif_colorspace_RGB, chroma, options.get());
    // Ownership is taken before the error test, so a partial image returned with an error is still
    // released.
    ImagePtr image(decoded);
    if (error.code != heif_error_Ok || !decoded) {
        loaded.Reason = Message(error);
        return KivLoadFailed;
    }
    // A damaged tile or codestream decodes with warnings; half a picture is not opened.
    heif_error warning;
    // Only the first warning is fetched; its message becomes the reason.
    if (heif_image_get_decoding_warnings(decoded, 0, &warning, 1) > 0) {
        loaded.Reason = Message(warning);
        return KivLoadFailed;
    }
    // The scaling uses the bit range of the decoded plane rather than the handle's luma depth.
    const int decodedBits = heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved);
    // Results are built in a separate object, and loaded's picture, master, meta and notice change
    // only after every step has succeeded. A throw partway leaves them as they were.
    KivLoadedPicture result;
    TakePixels(decoded, decodedBits, alpha, result);
    // The decoded pixels are freed once they have been copied, so they are not held alongside the
    // copy while the metadata is read.
    image.reset();

    // primary is still owned by handle here. The lambda is called at once and turns the XMP bytes
    // into a string.
    result.Meta = KivPictureMetaFromBlocks(TiffOfExif(MetadataBlock(primary, "Exif")), [&] {
        const std::vector<std::uint8_t> xmp = MetadataBlock(primary, "mime");
        return std::string(xmp.begin(), xmp.end());
    }());
    result.Meta.Icc = ProfileOf(primary);
    // A profile found in the file clears the EXIF-based Adobe RGB mark, so the profile alone
    // describes the colors.
    if (!result.Meta.Icc.empty())
        result.Meta.AdobeRgbByExif = false;
    // Only the primary image is decoded; other top-level images are only reported in the notice.
    const int images = heif_context_get_number_of_top_level_images(context.get());
    if (images > 1)
        result.Notice = "holds " + std::to_string(images) + " pictures: only the primary one is opened";
    loaded.Picture = std::move(result.Picture);
    loaded.Master = std::move(result.Master);
    loaded.Meta = std::move(result.Meta);
    loaded.Notice = std::move(result.Notice);
    return KivLoadOk;
}

// Called by heif_context_write with the FILE passed as user data. A short fwrite becomes an
// encoding error, which Check then throws.
heif_error WriteToFile(heif_context*, const void* data, std::size_t size, void* file)
{
    if (std::fwrite(data, 1, size, static_cast<std::FILE*>(file)) != size)
        return { heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "cannot write the file" };
    return { heif_error_Ok, heif_suberror_Unspecified, "" };
}

// Turns every libheif failure in the writer into a KivError carrying the library's message.
void Check(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        throw KivError(Message(error));
}

// depth 16 writes HEIC at 10 bits a sample (what HEIC viewers read), else 8. AVIF is always
// written at 8 bits: Debian 12's libheif hands libaom 10-bit frames that it refuses, or stops the
// whole program on (an assertion inside libaom).
void WriteHeif(heif_compression_format compression, std::FILE* file, const KivPicture& picture,
    const KivPictureMaster* master, int depth, int quality, const KivPictureMeta* meta)
{
    // AVIF always takes 8 bits, whatever depth is asked for; HEIC follows the depth.
    const KivRowSource source(picture, master, compression == heif_compression_AV1 ? 8 : depth);
    if (source.Width() <= 0 || source.Height() <= 0)
        throw KivError("the picture is empty");
    // The encoder check comes before any buffer is allocated, so a missing codec fails early with
    // its own reason.
    if (!heif_have_encoder_for_format(compression))
        throw KivError(std::string("this computer's libheif has no ")
            + (compression == heif_compression_AV1 ? "AV1" : "HEVC") + " encoder");
    const bool deep = source.Depth() == 16;
    const bool alpha = source.Channels() == 4;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* created = nullptr;
    Check(heif_image_create(source.Width(), source.Height(), heif_colorspace_RGB, chroma, &created));
    ImagePtr image(created);
    // The plane is declared 10 bits deep when deep. Its samples still sit in 16-bit little-endian
    // slots, which the loop below scales down.
    Check(heif_image_add_plane(created, heif_channel_interleaved, source.Width(), source.Height(), deep ? 10 : 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(created, heif_channel_interleaved, &stride);
    if (!plane)
        throw KivError("not enough memory");
    for (int y = 0; y < source.Height(); ++y) {
        // Rows are addressed through libheif's stride, which may be wider than width times the
        // sample size.
        std::uint8_t* row = plane + static_cast<std::size_t>(y) * stride;
        source.Fill(y, row);
        if (deep) {
            // 16 bits to 10: round(v * 1023 / 65535).
            auto* samples = reinterpret_cast<std::uint16_t*>(row);
            for (std::size_t i = 0; i < static_cast<std::size_t>(source.Width()) * source.Channels(); ++i)
                samples[i] = static_cast<std::uint16_t>((samples[i] * 1023u + 32767u) / 65535u);
        }
    }
    // The profile is attached to the image before encoding, so it travels with the encoded
    // picture.
    if (meta && !meta->Icc.empty())
        Check(heif_image_set_raw_color_profile(
            created, "prof", meta->Icc.data(), meta->Icc.size()));

    ContextPtr context(heif_context_alloc());
    if (!context)
        throw std::bad_alloc();
    heif_encoder* made = nullptr;
    Check(heif_context_get_encoder_for_format(context.get(), compression, &made));
    std::unique_ptr<heif_encoder, EncoderFree> encoder(made);
    // Level 0 keeps the encoder from printing anything.
    heif_encoder_set_logging_level(made, 0);
    // Quality outside 0 to 100 is clamped rather than rejected.
    Check(heif_encoder_set_lossy_quality(made, std::clamp(quality, 0, 100)));
    // At the top qualities the colors keep their full resolution: halved chroma alone costs a
    // detailed picture more than the quality asked for.
    if (quality >= 90)
        heif_encoder_set_parameter_string(made, "chroma", "444");
    std::unique_ptr<heif_encoding_options, EncodingOptionsFree> options(heif_encoding_options_alloc());
    if (!options)
        throw std::bad_alloc();
    // Without this option the alpha plane of a four-channel source would not be stored.
    options->save_alpha_channel = alpha ? 1 : 0;
    heif_image_handle* encoded = nullptr;
    Check(heif_context_encode_image(context.get(), created, made, options.get(), &encoded));
    HandlePtr handle(encoded);
    // EXIF and XMP attach to the encoded handle, so they can only be added after
    // heif_context_encode_image.
    if (meta) {
        std::vector<std::uint8_t> exif;
        std::string xmp;
        KivPictureMetaBlocks(*meta, source.Width(), source.Height(), exif, xmp);
        if (!exif.empty())
            Check(heif_context_add_exif_metadata(context.get(), encoded, exif.data(), static_cast<int>(exif.size())));
        if (!xmp.empty())
            Check(heif_context_add_XMP_metadata(context.get(), encoded, xmp.data(), static_cast<int>(xmp.size())));
    }
    // Zero-initialised so that only version 1's fields are set.
    heif_writer writer {};
    writer.writer_api_version = 1;
    writer.write = WriteToFile;
    Check(heif_context_write(context.get(), &writer, file));
}

// The major brand of an ISO media file's ftyp box: "heic", "avif", ...
bool Brand(const unsigned char* head, std::size_t size, std::initializer_list<const char*> brands)
{
    // The first four bytes, the box size, are not checked. For example, "....ftypheic" matches
    // "heic" at offset 8.
    if (size < 12 || std::memcmp(head + 4, "ftyp", 4) != 0)
        return false;
    for (const char* brand : brands)
        if (std::memcmp(head + 8, brand, 4) == 0)
            return true;
    return false;
}

} // namespace

bool KivIsHeic(const unsigned char* head, std::size_t size)
{
    // mif1 and msf1 are HEIF's generic brands: the same reader opens whatever codec they hold.
    return Brand(head, size, { "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1" });
}

bool KivIsAvif(const unsigned char* head, std::size_t size) { return Brand(head, size, { "avif", "avis" }); }

// HEIC and AVIF share one reader, since libheif picks the codec from the file itself.
int KivReadHeicFile(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    return ReadHeif(file, fileSize, loaded, percent);
}

int KivReadAvifFile(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    return ReadHeif(file, fileSize, loaded, percent);
}

void KivWriteHeicFile(std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int depth,
    int quality, const KivPictureMeta* meta)
{
    WriteHeif(heif_compression_HEVC, file, picture, master, depth, quality, meta);
}

void KivWriteAvifFile(std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int depth,
    int quality, const KivPictureMeta* meta)
{
    WriteHeif(heif_compression_AV1, file, picture, master, depth, quality, meta);
}
