/*
 * Reads the first page of a TIFF through libtiff into an 8-bit BGR picture or a 16-bit master, and
 * writes a picture as one deflate-compressed RGB page. libtiff reaches the caller's stream through
 * client callbacks whose handle is a TiffState, which also keeps the first error and the first
 * warning text. Reading goes in a fixed order: Open, CheckLayout to decide what the page holds,
 * the size checks with CheckData between them, then ReadPixels, which decodes strips or tiles and
 * passes each row to Scatter to place its samples. Premultiplied alpha is then undone and an 8-bit
 * rendition is made from the master. Writing streams rows from a KivRowSource into strips of about
 * 256 KiB.
 */
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <tiffio.h>

#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"
#include "base/KivError.h"

// libtiff reports through handlers given to each handle (TIFFOpenExt options): errors are
// kept for the message, warnings dropped, so nothing reaches the terminal. libtiff
// returns after an error; it never jumps.

namespace {

// libtiff's own buffers; one strip or tile of a real photograph is far below it.
constexpr tmsize_t kMaxLibraryAllocation = tmsize_t { 512 } << 20;

// The handle libtiff passes to every I/O callback and handler: the caller's stream, plus the first
// error and the first warning, each an empty string until one arrives.
struct TiffState {
    std::FILE* file = nullptr;
    char message[256] = {};
    char warning[256] = {}; // the first warning: libtiff mends some damage with one
};

// Keeps the first message of its kind: the first error is the cause.
void KeepFirst(char (&kept)[256], const char* module, const char* format, va_list arguments)
{
    // Once a text is kept, later ones are dropped, since they usually follow from the first.
    if (kept[0] != 0)
        return;
    // Formatted into 200 bytes first so that the module name and its separator still fit in the
    // 256 of kept; longer texts are truncated.
    char text[200];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::snprintf(kept, sizeof kept, "%s%s%s", module ? module : "", module ? ": " : "", text);
}

// user is the TiffState given in Open; with a null one the message is dropped. Returning 1 marks
// the message as handled.
int TiffError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    if (auto* state = static_cast<TiffState*>(user))
        KeepFirst(state->message, module, format, arguments);
    return 1;
}

int TiffWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    if (auto* state = static_cast<TiffState*>(user))
        KeepFirst(state->warning, module, format, arguments);
    return 1;
}

// Every callback recovers the caller's stream this way, so the TiffState must outlive the handle.
std::FILE* FileOf(thandle_t handle) { return static_cast<TiffState*>(handle)->file; }

// Returns the bytes actually read; a short count at the end of the file or on a stream error tells
// libtiff the read fell short.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<std::size_t>(size), FileOf(handle)));
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size)
{
    return static_cast<tmsize_t>(std::fwrite(buffer, 1, static_cast<std::size_t>(size), FileOf(handle)));
}

// libtiff's whence values are passed straight to fseeko. On success it returns the new position,
// which libtiff expects back; failure is reported as all ones.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    std::FILE* file = FileOf(handle);
    // An offset above INT64_MAX cannot be an off_t, so it fails rather than wrapping negative.
    if (offset > static_cast<toff_t>(INT64_MAX))
        return static_cast<toff_t>(-1);
    if (fseeko(file, static_cast<off_t>(offset), whence) != 0)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(file));
}

// TIFFClose, called from TiffCloser, therefore leaves the stream open.
int CloseProc(thandle_t) { return 0; } // the file belongs to the caller

// The size comes from the descriptor behind the stream; 0 when fstat fails.
toff_t SizeProc(thandle_t handle)
{
    struct stat st;
    if (::fstat(::fileno(FileOf(handle)), &st) != 0)
        return 0;
    return static_cast<toff_t>(st.st_size);
}

// Refusing to map makes libtiff read everything through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) { }

// state's address goes into the handle for the callbacks and both handlers, so state must outlive
// the returned TIFF. The options serve only the open call and are freed right after it. mode is
// passed unchanged to libtiff.
TIFF* Open(TiffState& state, const char* mode)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, &state);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, &state);
    // A single allocation inside libtiff above this cap fails with an error rather than being
    // made.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
    TIFF* tiff = TIFFClientOpenExt("picture", mode, &state, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
        MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// Deleter for unique_ptr, so that every return path and every exception closes the handle.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// What the first page holds, once checked.
struct Layout {
    // Left at 0 when the tag is missing.
    std::uint32_t width = 0, height = 0;
    int samples = 0;      // per pixel, in the file
    int colors = 0;       // 1 gray, 3 RGB
    // Only ever the sample right after the colors, and only when the first extra sample is
    // declared as alpha.
    int alphaSample = -1; // index of the alpha sample, or -1
    // True when the alpha is premultiplied, which Unpremultiply undoes after reading.
    bool associated = false;
    bool inverted = false; // min-is-white gray
    // 1, 8 or 16 once CheckLayout accepts the page.
    int bits = 0;
    // True only for separate planes with more than one sample; a single sample reads the same
    // either way.
    bool planar = false;
};

// Reason for refusing the page's layout, empty when we open it.
std::string CheckLayout(TIFF* tiff, Layout& layout)
{
    // The defaulted tags are filled by libtiff when absent; these initial values matter only for
    // the plain TIFFGetField call on photometric.
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG,
                  compression = COMPRESSION_NONE;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // Read without a default so that a missing tag is known and refused below rather than guessed.
    const bool hasPhotometric = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 0;

    // The checks run from the most specific reason to the most general: a 32-bit float page
    // reports "32-bit floating-point samples", not "32 bits per sample (more than 16)".
    if (format == SAMPLEFORMAT_IEEEFP)
        return std::to_string(bits) + "-bit floating-point samples";
    if (photometric == PHOTOMETRIC_SEPARATED)
        return "CMYK colors";
    if (bits > 16)
        return std::to_string(bits) + " bits per sample (more than 16)";
    // One bit only as black and white: a single gray sample, unpacked to 0 or 255 on reading.
    if (bits == 1 && (samples != 1 || (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE)))
        return "1 bit per sample, other than black and white";
    // After this, only 1, 8 and 16 bits remain; a 4-bit gray page is refused here as "4 bits per
    // sample".
    if (bits != 1 && bits != 8 && bits != 16)
        return std::to_string(bits) + " bits per sample";
    if (format != SAMPLEFORMAT_UINT)
        return "signed or complex samples";
    if (!hasPhotometric)
        return "no color interpretation (photometric tag)";
    switch (photometric) {
    // Min-is-white gray is read as gray and flipped per sample in Scatter.
    case PHOTOMETRIC_MINISWHITE:
        layout.inverted = true;
        [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
        layout.colors = 1;
        break;
    case PHOTOMETRIC_RGB:
        layout.colors = 3;
        break;
    case PHOTOMETRIC_YCBCR:
        if (compression != COMPRESSION_JPEG)
            return "YCbCr colors";
        // The JPEG codec turns YCbCr into RGB only for pixels stored together; planes
        // apart would be read as if they held red, green and blue.
        if (planar == PLANARCONFIG_SEPARATE && samples > 1)
            return "JPEG-compressed YCbCr colors in separate planes";
        // The JPEG codec hands out RGB.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        layout.colors = 3;
        break;
    case PHOTOMETRIC_PALETTE:
        return "palette colors";
    default:
        return "colors of photometric interpretation " + std::to_string(photometric);
    }
    // The page needs at least its color samples; RGB with 2 samples is refused as "2 samples per
    // pixel".
    if (samples < layout.colors)
        return std::to_string(samples) + " samples per pixel";
    // False when the libtiff in use was built without this codec.
    if (!TIFFIsCODECConfigured(compression))
        return "compression " + std::to_string(compression) + ", which this program cannot decode";
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    // Only the first extra sample is looked at. For RGB plus one unspecified extra sample, no
    // alpha is set, and Scatter skips that sample.
    if (samples > layout.colors && TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0
        && extra && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alphaSample = layout.colors;
        layout.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    layout.samples = samples;
    layout.bits = bits;
    layout.planar = planar == PLANARCONFIG_SEPARATE && samples > 1;
    return {};
}

// The bytes of the strips or tiles, as many as the file holds, for the size check. An
// uncompressed strip or tile shorter than its rows is refused: libtiff would read whatever
// follows it in the file as pixels. A single such strip libtiff mends by its own estimate,
// with a warning, which is refused likewise.
std::string CheckData(TIFF* tiff, const Layout& layout, const TiffState& state, long long fileSize,
    long long& dataBytes)
{
    // Read again because Layout does not keep the compression.
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // The warning is matched by two of its words, and only for uncompressed data, where libtiff's
    // estimate would decide which bytes become pixels.
    if (compression == COMPRESSION_NONE && std::strstr(state.warning, "Bogus") && std::strstr(state.warning, "ByteCounts"))
        return std::string("image data shorter than the picture needs (") + state.warning + ")";
    const bool tiled = TIFFIsTiled(tiff);
    std::uint64_t* counts = nullptr;
    // The counts array belongs to the handle; it is only read here.
    if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
        return "no image data";
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // An absent or oversized rows-per-strip becomes the height, so the strip arithmetic below
    // stays within the picture.
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, std::max<std::uint32_t>(layout.height, 1));
    // With separate planes, strip i starts at row (i % stripsPerPlane) * rowsPerStrip. For height
    // 100 and 30 rows a strip, there are 4 strips per plane; strip 5 is the second of plane 1,
    // rows 30 to 59, and the last strip of each plane holds 10 rows.
    const std::uint32_t stripsPerPlane = (layout.height + rowsPerStrip - 1) / rowsPerStrip;
    dataBytes = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Each count is capped by the file size and so is the running total, so huge claimed
        // counts cannot overflow the sum.
        const long long count = static_cast<long long>(std::min<std::uint64_t>(counts[i], fileSize));
        dataBytes = std::min(dataBytes + count, fileSize);
        // Compressed strips and tiles may have any length; only uncompressed ones are compared
        // with their rows.
        if (compression != COMPRESSION_NONE)
            continue;
        long long needed;
        if (tiled) {
            // Every tile counts as full size, edge tiles included.
            needed = TIFFTileSize64(tiff);
        } else {
            const std::uint32_t first = (i % std::max<std::uint32_t>(stripsPerPlane, 1)) * rowsPerStrip;
            // The last strip of a plane needs only the rows that remain.
            needed = static_cast<long long>(TIFFVStripSize64(tiff, std::min(rowsPerStrip, layout.height - first)));
        }
        if (count < needed)
            return std::string(tiled ? "tile " : "strip ") + std::to_string(i) + " holds " + std::to_string(count)
                + " bytes of the " + std::to_string(needed) + " its pixels need";
    }
    return {};
}

// Puts decoded samples where they belong: into the 8-bit picture (BGR) or into the master.
class Scatter {
public:
    // Keeps references to layout and loaded, so it must not outlive them. master chooses whether
    // samples go into the 16-bit master or the 8-bit picture.
    Scatter(const Layout& layout, KivLoadedPicture& loaded, bool master)
        : layout_(layout)
        , loaded_(loaded)
        , master_(master)
    { }

    // count pixels of row y from column x, samples first .. first + samplesHere - 1 of each
    // pixel packed in data.
    void Put(std::uint32_t y, std::uint32_t x, std::uint32_t count, int first, int samplesHere,
        const std::uint8_t* data) const
    {
        for (int k = 0; k < samplesHere; ++k) {
            const int sample = first + k;
            int channel;
            // A gray sample goes to all three channels (-1), a color sample to its own index, and
            // the alpha sample to channel 3; any other extra sample is skipped. Contiguous RGBA
            // has first 0 and samplesHere 4; a separate plane arrives as one sample with first
            // equal to the plane.
            if (sample < layout_.colors)
                channel = layout_.colors == 1 ? -1 : sample; // -1: all three
            else if (sample == layout_.alphaSample)
                channel = 3;
            else
                continue;
            // For 16 bits the byte pointer is read as samples of two bytes, offset by k samples
            // and stepping samplesHere samples a pixel.
            if (layout_.bits == 16)
                Samples(y, x, count, channel, reinterpret_cast<const std::uint16_t*>(data) + k, samplesHere);
            else
                Samples(y, x, count, channel, data + k, samplesHere);
        }
    }

private:
    template <typename T>
    void Samples(std::uint32_t y, std::uint32_t x, std::uint32_t count, int channel, const T* in, int step) const
    {
        // Only color is flipped for min-is-white, never alpha; top is the largest value of the
        // sample's width.
        const bool invert = layout_.inverted && channel != 3;
        const unsigned top = sizeof(T) == 2 ? 65535u : 255u;
        if (master_) {
            KivPictureMaster& m = loaded_.Master;
            const int channels = m.Channels();
            std::uint16_t* out = m.Row(static_cast<int>(y)) + static_cast<std::size_t>(x) * channels;
            // 255 * 257 = 65535, so 8-bit samples spread exactly over the 16-bit range.
            const unsigned scale = sizeof(T) == 2 ? 1u : 257u;
            for (std::uint32_t i = 0; i < count; ++i, in += step, out += channels) {
                unsigned v = *in;
                v = (invert ? top - v : v) * scale;
                if (channel < 0)
                    out[0] = out[1] = out[2] = static_cast<std::uint16_t>(v);
                else
                    out[channel] = static_cast<std::uint16_t>(v);
            }
            return;
        }
        // Reached only without alpha, since alpha forces the master, so channel is -1, 0, 1 or 2;
        // 2 - channel turns RGB order into BGR.
        std::uint8_t* out = loaded_.Picture.Row(static_cast<int>(y)) + static_cast<std::size_t>(x) * 3;
        for (std::uint32_t i = 0; i < count; ++i, in += step, out += 3) {
            unsigned v = *in;
            v = invert ? top - v : v;
            if (channel < 0)
                out[0] = out[1] = out[2] = static_cast<std::uint8_t>(v);
            else
                out[2 - channel] = static_cast<std::uint8_t>(v);
        }
    }

    const Layout& layout_;
    KivLoadedPicture& loaded_;
    bool master_;
};

// Turns a count of steps into whole percentages and calls the callback only when the percentage
// changes: with 400 strips it fires every 4 steps. total_ is at least 1 to avoid a division by
// zero. The callback is held by reference and must outlive this object.
class Progress {
public:
    Progress(const KivPercentCallback& percent, long long total)
        : percent_(percent)
        , total_(std::max(total, 1LL))
    { }
    void Step()
    {
        const int p = static_cast<int>(100 * ++done_ / total_);
        if (p != last_ && percent_) {
            last_ = p;
            percent_(p);
        }
    }

private:
    const KivPercentCallback& percent_;
    long long total_;
    long long done_ = 0;
    int last_ = -1;
};

// Reads every strip or tile of the planes we use; false when one cannot be decoded.
bool ReadPixels(TIFF* tiff, const Layout& layout, const Scatter& scatter, const KivPercentCallback& percent)
{
    // Separate planes are read one plane at a time with one sample a pixel; contiguous data takes
    // a single pass with every sample.
    const int planes = layout.planar ? layout.samples : 1;
    const int samplesHere = layout.planar ? 1 : layout.samples;
    // Black and white rows come packed eight pixels a byte; they are spread to bytes of 0 or 255.
    const bool bilevel = layout.bits == 1;
    const std::size_t pixelBytes = static_cast<std::size_t>(samplesHere) * std::max(layout.bits / 8, 1);
    const auto packedBytes = [&](std::uint32_t pixels) {
        // Bytes of a decoded row: 10 pixels take 2 bytes at 1 bit, 40 bytes as 8-bit RGBA, and 60
        // bytes as 16-bit RGB.
        return bilevel ? (static_cast<std::size_t>(pixels) + 7) / 8 : pixels * pixelBytes;
    };
    std::vector<std::uint8_t> spread(bilevel ? layout.width : 0);
    const auto put = [&](std::uint32_t y, std::uint32_t x, std::uint32_t columns, int plane, const std::uint8_t* data) {
        if (bilevel) {
            for (std::uint32_t i = 0; i < columns; ++i)
                spread[i] = (data[i >> 3] >> (7 - (i & 7))) & 1 ? 255 : 0;
            data = spread.data();
        }
        scatter.Put(y, x, columns, layout.planar ? plane : 0, samplesHere, data);
    };
    // Planes that are neither color nor alpha are never decoded; contiguous data always is.
    auto used = [&](int plane) { return !layout.planar || plane < layout.colors || plane == layout.alphaSample; };
    if (TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileSize = TIFFTileSize(tiff);
        // Rows are taken from the buffer at r * packedBytes(tileWidth), so a tile size too small
        // for tileHeight such rows is refused before any reading.
        if (tileWidth == 0 || tileHeight == 0 || tileSize <= 0
            || static_cast<unsigned long long>(tileHeight) * packedBytes(tileWidth)
                > static_cast<unsigned long long>(tileSize))
            return false;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(tileSize));
        const long long across = (layout.width + tileWidth - 1) / tileWidth;
        const long long down = (layout.height + tileHeight - 1) / tileHeight;
        Progress progress(percent, across * down * planes);
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t ty = 0; ty < layout.height; ty += tileHeight)
                for (std::uint32_t tx = 0; tx < layout.width; tx += tileWidth) {
                    // Stepped before the skip so that skipped planes still count and the progress
                    // reaches 100.
                    progress.Step();
                    if (!used(plane))
                        continue;
                    const ttile_t tile = TIFFComputeTile(tiff, tx, ty, 0, static_cast<tsample_t>(plane));
                    if (TIFFReadEncodedTile(tiff, tile, buffer.data(), tileSize) < 0)
                        return false;
                    // Edge tiles reach past the picture; only the part inside it is copied, while
                    // rows keep the full tile width's stride.
                    const std::uint32_t rows = std::min(tileHeight, layout.height - ty);
                    const std::uint32_t columns = std::min(tileWidth, layout.width - tx);
                    for (std::uint32_t r = 0; r < rows; ++r)
                        put(ty + r, tx, columns, plane, buffer.data() + r * packedBytes(tileWidth));
                }
        return true;
    }
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, layout.height);
    const std::size_t rowBytes = packedBytes(layout.width);
    const tmsize_t stripSize = TIFFStripSize(tiff);
    // The same check for strips: rowsPerStrip full rows must fit the buffer.
    if (stripSize <= 0 || static_cast<unsigned long long>(rowBytes) * rowsPerStrip > static_cast<unsigned long long>(stripSize))
        return false;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(stripSize));
    Progress progress(percent, static_cast<long long>((layout.height + rowsPerStrip - 1) / rowsPerStrip) * planes);
    for (int plane = 0; plane < planes; ++plane)
        for (std::uint32_t y = 0; y < layout.height; y += rowsPerStrip) {
            progress.Step();
            if (!used(plane))
                continue;
            const std::uint32_t rows = std::min(rowsPerStrip, layout.height - y);
            const tstrip_t strip = TIFFComputeStrip(tiff, y, static_cast<tsample_t>(plane));
            // Asks for exactly this strip's rows; the last strip of a plane can be shorter, and
            // any shortfall fails the read.
            const tmsize_t got = TIFFReadEncodedStrip(tiff, strip, buffer.data(), static_cast<tmsize_t>(rowBytes * rows));
            if (got < static_cast<tmsize_t>(rowBytes * rows))
                return false;
            for (std::uint32_t r = 0; r < rows; ++r)
                put(y + r, 0, layout.width, plane, buffer.data() + r * rowBytes);
        }
    return true;
}

// Associated (premultiplied) alpha back to the plain colors we keep.
void Unpremultiply(KivPictureMaster& master)
{
    // Called only for associated alpha, which implies four channels.
    for (int y = 0; y < master.Height(); ++y) {
        std::uint16_t* p = master.Row(y);
        for (int x = 0; x < master.Width(); ++x, p += 4) {
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = a == 0 ? 0 : static_cast<std::uint16_t>(std::min(65535u, (p[c] * 65535u + a / 2) / a));
        }
    }
}

} // namespace

int KivReadTiff(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    TiffState state;
    state.file = file;
    // "rm" opens for reading without memory mapping.
    std::unique_ptr<TIFF, TiffCloser> tiff(Open(state, "rm"));
    if (!tiff) {
        loaded.Reason = state.message; // libtiff's own words
        return KivLoadFailed;
    }
    Layout layout;
    const std::string refused = CheckLayout(tiff.get(), layout);
    if (!refused.empty()) {
        loaded.Reason = refused;
        // A layout this reader does not handle gets its own result code, separate from damaged
        // data.
        return KivLoadNot24Bit;
    }
    // Four channels whenever an alpha sample was found, for gray as well as RGB.
    const int channels = layout.alphaSample >= 0 ? 4 : 3;
    // The size against the whole file first (a claim past the pixel limit says so), then the
    // strips or tiles one by one, then the size against their bytes alone.
    const int pixelBytes = layout.samples * layout.bits / 8;
    long long dataBytes = 0;
    loaded.Reason = KivCheckClaimedSize(layout.width, layout.height, pixelBytes, fileSize);
    if (loaded.Reason.empty())
        loaded.Reason = CheckData(tiff.get(), layout, state, fileSize, dataBytes);
    if (loaded.Reason.empty())
        loaded.Reason = KivCheckClaimedSize(layout.width, layout.height, pixelBytes, fileSize, dataBytes);
    if (!loaded.Reason.empty())
        return KivLoadFailed;

    KivLoadedPicture decoded;
    // 16-bit pages and pages with alpha go into the master, which is rendered to 8 bits
    // afterwards; plain 8-bit and 1-bit gray or RGB go straight into the picture.
    const bool master = layout.bits == 16 || channels == 4;
    if (master)
        decoded.Master.SetSize(static_cast<int>(layout.width), static_cast<int>(layout.height), channels,
            layout.bits);
    else
        decoded.Picture.SetSize(static_cast<int>(layout.width), static_cast<int>(layout.height));
    if (!ReadPixels(tiff.get(), layout, Scatter(layout, decoded, master), percent)) {
        // May be empty when libtiff reported nothing.
        loaded.Reason = state.message; // libtiff's own words, when it gave any
        return KivLoadFailed;
    }
    if (master) {
        if (layout.associated)
            Unpremultiply(decoded.Master);
        KivMakeRendition(decoded.Master, decoded.Picture);
    }
    std::uint32_t iccLength = 0;
    const std::uint8_t* icc = nullptr;
    // The profile's bytes belong to the handle, so they are copied before it closes on return.
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        loaded.Meta.Icc.assign(icc, icc + iccLength);
    // The decoding went into decoded, so loaded's picture and master change only on success.
    loaded.Picture = std::move(decoded.Picture);
    loaded.Master = std::move(decoded.Master);
    return KivLoadOk;
}

void KivWriteTiff(
    std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int depth, const KivPictureMeta* meta)
{
    // The width, height, channels, depth and row bytes of source set every tag below.
    const KivRowSource source(picture, master, depth);
    if (source.Width() <= 0 || source.Height() <= 0)
        throw KivError("the picture is empty");
    TiffState state;
    state.file = file;
    std::unique_ptr<TIFF, TiffCloser> tiff(Open(state, "w"));
    // Throws on a stream error with errno's text (EIO when errno is 0), else libtiff's first
    // error, else a general message; the handle is still closed during unwinding.
    auto fail = [&state, file]() {
        if (std::ferror(file))
            throw KivError(std::strerror(errno ? errno : EIO));
        throw KivError(state.message[0] ? state.message : "cannot write the TIFF file");
    };
    if (!tiff)
        fail();
    TIFF* t = tiff.get();
    // Strips of about 256 KiB: small enough to stream, large enough to compress well.
    const std::size_t rowBytes = source.RowBytes();
    // 8-bit RGB 4000 pixels wide has 12000 bytes a row, giving 262144 / 12000 = 21 rows a strip; a
    // row over 256 KiB gets 1, and a short picture gets its own height.
    const std::uint32_t rowsPerStrip
        = static_cast<std::uint32_t>(std::clamp<std::size_t>((256u << 10) / rowBytes, 1, source.Height()));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(source.Width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(source.Height()));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(source.Channels()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(source.Depth()));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(SAMPLEFORMAT_UINT));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(ORIENTATION_TOPLEFT));
    // Deflate with horizontal differencing, lossless at either depth.
    TIFFSetField(t, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(COMPRESSION_ADOBE_DEFLATE));
    TIFFSetField(t, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(PREDICTOR_HORIZONTAL));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // A fourth channel is written as unassociated alpha, the plain colors the reader keeps.
    if (source.Channels() == 4) {
        const std::uint16_t extra[1] = { EXTRASAMPLE_UNASSALPHA };
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(1), extra);
    }
    // The tag's length is 32 bits, so a larger profile is left out.
    if (meta && !meta->Icc.empty() && meta->Icc.size() <= 0xffffffffu)
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(meta->Icc.size()), meta->Icc.data());
    double xResolution = 0, yResolution = 0;
    int unit = 0;
    if (meta && KivPictureResolution(*meta, xResolution, yResolution, unit)) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, xResolution);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, yResolution);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, static_cast<std::uint16_t>(unit));
    }
    // One strip buffer is reused; the last strip may fill only part of it.
    std::vector<std::uint8_t> strip(rowBytes * rowsPerStrip);
    const std::uint32_t height = static_cast<std::uint32_t>(source.Height());
    for (std::uint32_t y = 0; y < height; y += rowsPerStrip) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - y);
        for (std::uint32_t r = 0; r < rows; ++r)
            source.Fill(static_cast<int>(y + r), strip.data() + r * rowBytes);
        // Plane 0, since the samples are contiguous.
        if (TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, 0), strip.data(), static_cast<tmsize_t>(rows * rowBytes)) < 0)
            fail();
    }
    // The directory is written only after all strips, then the stream is flushed; the stream stays
    // open for the caller.
    if (!TIFFWriteDirectory(t) || std::fflush(file) != 0)
        fail();
}

bool KivIsTiff(const unsigned char* head, std::size_t size)
{
    // Little- and big-endian signatures of classic TIFF (42) and BigTIFF (43).
    return size >= 4
        && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0
            || std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0);
}

int KivReadTiffFile(std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent)
{
    return KivReadTiff(file, fileSize, loaded, percent);
}

// The unnamed int parameter is ignored.
void KivWriteTiffFile(std::FILE* file, const KivPicture& picture, const KivPictureMaster* master, int depth, int,
    const KivPictureMeta* meta)
{
    KivWriteTiff(file, picture, master, depth, meta);
}
