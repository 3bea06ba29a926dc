#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <libraw/libraw.h>

#include "picture/KivColorProfile.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMaster.h"

// Camera raw files through libraw 0.20: demosaiced at 16 bits with the camera's white balance
// and color matrix into the working space (sRGB, or Adobe RGB on request), turned upright by
// libraw. Read only: a raw document saves to the 16-bit formats. libraw's data-error messages,
// printed by default, become the reason instead.

namespace {

std::atomic<int> rawSpace { static_cast<int>(KivRawSpace::Srgb) };

// Raw files are tens of MB; the whole file is handed to libraw in memory.
constexpr long long kMaxRawFileBytes = 1LL << 30;
// Sensors reach about 150 megapixels; the demosaiced picture is 6 bytes a pixel.
constexpr long long kMaxRawPixels = 1LL << 28;

struct RawState {
    std::string dataError;
    const KivPercentCallback* percent = nullptr;
    int last = -1;
};

void DataError(void* data, const char* file, const int offset)
{
    auto* state = static_cast<RawState*>(data);
    if (state->dataError.empty())
        state->dataError = std::string("damaged raw data") + (file && offset >= 0 ? " at byte " + std::to_string(offset) : "");
}

int Progress(void* data, enum LibRaw_progress stage, int iteration, int expected)
{
    auto* state = static_cast<RawState*>(data);
    (void)iteration;
    (void)expected;
    // The stages run in order; their index is a fair percentage.
    int index = 0;
    for (unsigned bit = static_cast<unsigned>(stage); bit > 1; bit >>= 1)
        ++index;
    const int p = std::min(99, index * 100 / 20);
    if (p != state->last && state->percent && *state->percent) {
        state->last = p;
        try {
            (*state->percent)(p);
        } catch (...) {
            return 1; // cancels the processing
        }
    }
    return 0;
}

std::string Failed(int code, const char* what)
{
    if (code == LIBRAW_FILE_UNSUPPORTED)
        return std::string("a raw format or compression this program cannot decode (") + libraw_strerror(code) + ")";
    return std::string(what) + ": " + libraw_strerror(code);
}

} // namespace

void KivSetRawSpace(KivRawSpace space) { rawSpace = static_cast<int>(space); }

KivRawSpace KivGetRawSpace() { return static_cast<KivRawSpace>(rawSpace.load()); }

bool KivIsRaw(const unsigned char* head, std::size_t size)
{
    // Raw formats of their own signature; DNG, NEF, CR2, ARW and PEF are TIFF files, known by
    // their extension (a TIFF's signature stays TIFF's).
    if (size >= 16 && std::memcmp(head, "FUJIFILMCCD-RAW", 15) == 0)
        return true; // RAF
    if (size >= 12 && std::memcmp(head + 4, "ftypcrx ", 8) == 0)
        return true; // CR3
    if (size >= 4 && (std::memcmp(head, "IIRO", 4) == 0 || std::memcmp(head, "IIRS", 4) == 0 || std::memcmp(head, "MMOR", 4) == 0))
        return true; // ORF
    if (size >= 4 && std::memcmp(head, "IIU\0", 4) == 0)
        return true; // RW2
    if (size >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
        return true;
    return false;
}

int KivReadRawFile(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    std::vector<std::uint8_t> bytes;
    if (!KivReadCodecBytes(file, fileSize, kMaxRawFileBytes, "a file", bytes, loaded.Reason))
        return KivLoadFailed;
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    RawState state;
    state.percent = &percent;
    raw->set_dataerror_handler(DataError, &state);
    raw->set_progress_handler(Progress, &state);
    libraw_output_params_t& params = raw->imgdata.params;
    params.output_bps = 16;
    params.use_camera_wb = 1;
    params.use_camera_matrix = 1;
    const bool adobe = KivGetRawSpace() == KivRawSpace::AdobeRgb;
    params.output_color = adobe ? 2 : 1;
    // The working space's own tone curve: sRGB's, or Adobe RGB's pure gamma of 563/256.
    params.gamm[0] = adobe ? 256.0 / 563.0 : 1 / 2.4;
    params.gamm[1] = adobe ? 0.0 : 12.92;
    params.max_raw_memory_mb = 2048;

    int code = raw->open_buffer(bytes.data(), bytes.size());
    if (code != LIBRAW_SUCCESS) {
        loaded.Reason = Failed(code, "not a raw file libraw reads");
        return KivLoadFailed;
    }
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    const long long rawPixels = static_cast<long long>(sizes.raw_width) * sizes.raw_height;
    if (rawPixels > kMaxRawPixels || static_cast<long long>(sizes.width) * sizes.height > kMaxRawPixels) {
        loaded.Reason = "too large (" + std::to_string(sizes.width) + " x " + std::to_string(sizes.height) + " pixels)";
        return KivLoadFailed;
    }
    loaded.Reason = KivCheckClaimedSize(sizes.width, sizes.height, 6, fileSize);
    if (!loaded.Reason.empty())
        return KivLoadFailed;
    code = raw->unpack();
    if (code == LIBRAW_SUCCESS)
        code = raw->dcraw_process();
    if (code != LIBRAW_SUCCESS || !state.dataError.empty()) {
        loaded.Reason = state.dataError.empty() ? Failed(code, "cannot decode the raw data") : state.dataError;
        return KivLoadFailed;
    }
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
        raw->dcraw_make_mem_image(&code), LibRaw::dcraw_clear_mem);
    if (!image || code != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3
        || image->bits != 16) {
        loaded.Reason = Failed(code, "cannot decode the raw data");
        return KivLoadFailed;
    }
    raw.reset();
    bytes = {};
    KivLoadedPicture decoded;
    decoded.Master.SetSize(image->width, image->height, 3, 16);
    const auto* in = reinterpret_cast<const std::uint16_t*>(image->data);
    for (int y = 0; y < image->height; ++y)
        std::memcpy(decoded.Master.Row(y), in + static_cast<std::size_t>(y) * image->width * 3,
            static_cast<std::size_t>(image->width) * 6);
    image.reset();
    KivMakeRendition(decoded.Master, decoded.Picture);
    if (percent)
        percent(100);
    loaded.Picture = std::move(decoded.Picture);
    loaded.Master = std::move(decoded.Master);
    // The working space's profile, named so that no profile exiv2 finds in the raw file (one
    // of its preview's) takes its place.
    const double srgb[8] = { 0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06 };
    loaded.Meta.Icc = adobe ? KivAdobeRgbProfile() : KivRgbProfile(srgb, KivTransfer::Srgb, "sRGB");
    loaded.Upright = true;
    return KivLoadOk;
}
