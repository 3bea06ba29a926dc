/*
 * Checks the PNG and TIFF loaders and savers against files written directly through libpng and
 * libtiff. FileSample is the one source of pixel values: the raw writers store it, and each test's
 * Expect lambda rebuilds the same value for CheckLoaded to compare with the loaded 8-bit rendition
 * and, where one is expected, the 16-bit master. Other tests cover lossless round trips through
 * SavePicturePng and SavePictureTiff, refusal reasons for unsupported layouts and oversized
 * headers, bilevel TIFFs, silence on standard error for damaged files, and the rounding of
 * KivMasterMeanColor.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include "PictureTestUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMaster.h"

using namespace kivtest;

namespace {

// A sample of the file's own depth at (x, y), sample k of the pixel.
unsigned FileSample(int x, int y, int k, int bits)
{
    // Mixes the coordinates and sample index into one unsigned value. The multiplication wraps
    // modulo 2^32, and the shift keeps its top bits, giving 0..65535 for 16 and 0..255 for any
    // other depth.
    const unsigned v = static_cast<unsigned>(x * 7919 + y * 104729 + k * 21211 + x * y * 13);
    return bits == 16 ? (v * 2654435761u) >> 16 : (v * 2654435761u) >> 24;
}

// Expected colors as 16-bit samples; a is compared only when the picture has alpha.
struct Rgba {
    unsigned r, g, b, a;
};

// What a file's pixel must open as, in 16-bit samples.
using Expect = std::function<Rgba(int x, int y)>;

// Checks the loaded picture against the expected pixels: the master (when the file needs
// one, else none) and the 8-bit rendition round(c / 257).
void CheckLoaded(const KivLoadedPicture& loaded, int width, int height, bool master, int depth, bool alpha,
    const Expect& expect)
{
    ASSERT_EQ(loaded.Picture.Width(), width);
    ASSERT_EQ(loaded.Picture.Height(), height);
    // A master must be present exactly when the case calls for one; its depth and alpha are
    // checked only then.
    ASSERT_EQ(!loaded.Master.Empty(), master);
    if (master) {
        EXPECT_EQ(loaded.Master.Depth(), depth);
        EXPECT_EQ(loaded.Master.HasAlpha(), alpha);
    }
    // Mismatches are counted rather than asserted per pixel, so a wrong layout gives one failure
    // instead of thousands.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgba e = expect(x, y);
            // The rendition holds 3 bytes per pixel, blue first: p[0] is compared with blue and
            // p[2] with red.
            const std::uint8_t* p = loaded.Picture.Row(y) + x * 3;
            // Rounds a 16-bit sample to 8 bits: 65535 -> 255, 32896 -> 128. Values scaled by Unit
            // from 8 bits come back exactly, since b * 257 / 257 = b.
            const auto byte = [](unsigned c) { return static_cast<unsigned>(std::lround(c / 257.0)); };
            if (p[2] != byte(e.r) || p[1] != byte(e.g) || p[0] != byte(e.b))
                ++wrong;
            if (master) {
                // Master rows hold Channels() samples per pixel, so the stride covers both 3 and 4
                // channels.
                const std::uint16_t* m = loaded.Master.Row(y) + x * loaded.Master.Channels();
                if (m[0] != e.r || m[1] != e.g || m[2] != e.b || (alpha && m[3] != e.a))
                    ++wrong;
            }
        }
    EXPECT_EQ(wrong, 0);
}

// PNG straight through libpng, for every layout a file may have.
void WriteRawPng(const std::string& path, int width, int height, int colorType, int bits, bool interlaced,
    bool transparency = false)
{
    // ASSERT_NE returns from this void function when the file cannot be opened, so the caller
    // fails on the load that follows.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bits, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[16];
        for (int i = 0; i < 16; ++i)
            palette[i] = { png_byte(i * 16), png_byte(255 - i * 9), png_byte(i * i) };
        // At most 16 palette entries are written, even for 8-bit palettes; the sample loop masks
        // indices to 4 bits so each index has an entry. A 2-bit palette gets 4 entries.
        png_set_PLTE(png, info, palette, 1 << std::min(bits, 4));
        if (transparency) {
            png_byte alpha[4] = { 0, 80, 160, 255 };
            // Only indices 0..3 get partial alpha (0, 80, 160, 255); the expectation treats any
            // higher index as opaque.
            png_set_tRNS(png, info, alpha, 4, nullptr);
        }
    }
    png_write_info(png, info);
    // One channel for gray and palette, two for gray with alpha, three for RGB, four for RGBA.
    const int channels = png_get_channels(png, info);
    // Gives 7 passes for Adam7 and 1 otherwise. Each pass is handed the same full rows, and libpng
    // picks out the pixels that pass needs.
    const int passes = png_set_interlace_handling(png);
    // Extra bytes of slack beyond the row size libpng reports.
    std::vector<png_byte> row(png_get_rowbytes(png, info) + 8);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y) {
            // Cleared before each row, because sub-byte samples are ORed into place.
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < channels; ++k) {
                    unsigned v = FileSample(x, y, k, bits == 16 ? 16 : 8);
                    if (colorType == PNG_COLOR_TYPE_PALETTE)
                        v &= (1u << std::min(bits, 4)) - 1;
                    if (bits < 8) {
                        v &= (1u << bits) - 1;
                        // Packs pixels high bits first and takes only x into account, so this path
                        // serves the one-channel gray and palette layouts. Example with bits = 2
                        // and x = 5: byte 10 / 8 = 1, bit 10 % 8 = 2, shift 8 - 2 - 2 = 4.
                        const int bit = (x * bits) % 8;
                        row[x * bits / 8] |= png_byte(v << (8 - bits - bit));
                    } else if (bits == 16) {
                        // 16-bit samples are stored high byte first, as PNG requires.
                        row[(x * channels + k) * 2] = png_byte(v >> 8);
                        row[(x * channels + k) * 2 + 1] = png_byte(v);
                    } else {
                        row[x * channels + k] = png_byte(v);
                    }
                }
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// The defaults describe one page of uncompressed, contiguous 8-bit RGB in strips of 5 rows; tests
// change only the fields a case needs.
struct TiffLayout {
    int photometric = PHOTOMETRIC_RGB;
    int samples = 3;
    int bits = 8;
    int compression = COMPRESSION_NONE;
    bool planar = false;
    bool tiled = false;
    int extra = -1; // EXTRASAMPLE_* of the sample after the colors, -1 for none
    int format = SAMPLEFORMAT_UINT;
    int predictor = 0;
    bool secondPage = false;
    int rowsPerStrip = 5;
};

// TIFF straight through libtiff: samples FileSample(x, y, k).
void WriteRawTiff(const std::string& path, int width, int height, const TiffLayout& l)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    // A second page, when asked for, is 3 pixels wider and has 99 added to its samples, so loading
    // it instead of the first page would fail the width and pixel checks.
    for (int page = 0; page < (l.secondPage ? 2 : 1); ++page) {
        const int w = width + page * 3;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
        TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
        if (l.predictor)
            TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        // A color map is set only for palette photometric, the layout the refusal test expects to
        // be rejected.
        std::vector<std::uint16_t> map(256, 1234);
        if (l.photometric == PHOTOMETRIC_PALETTE)
            TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        if (l.extra >= 0) {
            const std::uint16_t extra[1] = { std::uint16_t(l.extra) };
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        // Bytes per sample, at least 1, so 1-bit layouts still get a buffer one byte per sample
        // wide.
        const int bytes = l.bits / 8 ? l.bits / 8 : 1;
        // Samples per pixel in one chunk: all of them when contiguous, one when each plane is
        // written apart.
        const int perChunk = l.planar ? 1 : l.samples;
        auto fill = [&](std::vector<std::uint8_t>& buffer, int x0, int y0, int cw, int ch, int plane) {
            std::fill(buffer.begin(), buffer.end(), 0);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    for (int k = 0; k < perChunk; ++k) {
                        // Tile cells past the right or bottom edge of the image stay zero.
                        if (x0 + x >= w || y0 + y >= height)
                            continue;
                        // In planar layouts the plane number is the sample index, so plane k holds
                        // the same values as sample k of a contiguous file, and one expectation
                        // fits both.
                        const unsigned v = FileSample(x0 + x, y0 + y, l.planar ? plane : k, l.bits == 16 ? 16 : 8)
                            + page * 99;
                        // The index counts samples, not bytes; the casts below scale it by the
                        // sample width.
                        const std::size_t at = (std::size_t(y) * cw + x) * perChunk + k;
                        if (l.bits == 16)
                            reinterpret_cast<std::uint16_t*>(buffer.data())[at] = std::uint16_t(v);
                        else if (l.bits == 32)
                            reinterpret_cast<std::uint32_t*>(buffer.data())[at] = v;
                        else if (l.bits == 8)
                            buffer[at] = std::uint8_t(v);
                    }
        };
        const int planes = l.planar ? l.samples : 1;
        if (l.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            // One 16 x 16 tile, filled again for each tile position and plane.
            std::vector<std::uint8_t> buffer(16 * 16 * perChunk * bytes);
            for (int p = 0; p < planes; ++p)
                for (int y = 0; y < height; y += 16)
                    for (int x = 0; x < w; x += 16) {
                        fill(buffer, x, y, 16, 16, p);
                        // TIFFComputeTile turns the pixel position and plane into the tile number
                        // that libtiff expects.
                        TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, y, 0, p), buffer.data(), buffer.size());
                    }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
            // Bytes in one row of a strip, packed for 1-bit samples: width 37 at 1 bit gives 5
            // bytes, while RGB8 gives 37 * 3 = 111.
            const std::size_t rowBytes = l.bits == 1 ? (w + 7) / 8 : std::size_t(w) * perChunk * bytes;
            std::vector<std::uint8_t> buffer(rowBytes * l.rowsPerStrip);
            for (int p = 0; p < planes; ++p)
                for (int y = 0; y < height; y += l.rowsPerStrip) {
                    // The last strip may be short: with height 21 and 5 rows per strip, the strip
                    // at row 20 holds 1 row, and only its bytes are written.
                    const int rows = std::min(l.rowsPerStrip, height - y);
                    fill(buffer, 0, y, w, rows, p);
                    TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, p), buffer.data(), rowBytes * rows);
                }
        }
        // Ends this page's directory, so the next pass of the loop starts a new page.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// Lifts 8-bit values to 16 bits by multiplying by 257 (255 -> 65535); 16-bit values pass
// unchanged.
Rgba Unit(unsigned r, unsigned g, unsigned b, unsigned a, bool eight)
{
    const unsigned s = eight ? 257 : 1;
    return { r * s, g * s, b * s, a * s };
}

class Quiet : public ::testing::Environment {
public:
    // Registered as a global environment, so it runs once before any test writes a fixture.
    void SetUp() override
    {
        // Our fixture writers use libtiff's global handlers; the loader has its own.
        TIFFSetWarningHandler(nullptr);
    }
};
// The pointer is kept only so the registration runs during static initialization; gtest owns the
// environment.
const auto* const quiet = ::testing::AddGlobalTestEnvironment(new Quiet);

} // namespace

TEST(PngLoad, EveryLayoutOpensToItsPixels)
{
    TempDir dir;
    const int w = 23, h = 11;
    struct Case {
        const char* name;
        int colorType, bits;
        bool interlaced, transparency;
    };
    const Case cases[] = {
        { "rgb8", PNG_COLOR_TYPE_RGB, 8, false, false },
        { "rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false },
        { "gray8", PNG_COLOR_TYPE_GRAY, 8, false, false },
        { "graya8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false },
        { "gray4", PNG_COLOR_TYPE_GRAY, 4, false, false },
        { "gray1", PNG_COLOR_TYPE_GRAY, 1, false, false },
        { "gray1 interlaced", PNG_COLOR_TYPE_GRAY, 1, true, false },
        { "palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false },
        { "palette2 transparent", PNG_COLOR_TYPE_PALETTE, 2, false, true },
        { "rgb16", PNG_COLOR_TYPE_RGB, 16, false, false },
        { "rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false },
        { "gray16", PNG_COLOR_TYPE_GRAY, 16, false, false },
        { "graya16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false },
        { "rgb16 interlaced", PNG_COLOR_TYPE_RGB, 16, true, false },
        { "rgb8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, false },
        { "rgba8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".png");
        WriteRawPng(path, w, h, c.colorType, c.bits, c.interlaced, c.transparency);
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, path), KivLoadOk) << loaded.Reason;
        const bool sixteen = c.bits == 16;
        // A tRNS chunk counts as alpha just as an alpha channel does.
        const bool alpha = (c.colorType & PNG_COLOR_MASK_ALPHA) || c.transparency;
        const Expect expect = [&](int x, int y) -> Rgba {
            const int fb = sixteen ? 16 : 8;
            // Palette files and gray files below 8 bits take the indexed path. Their index is the
            // 8-bit sample masked the same way the writer masked it.
            if (c.colorType == PNG_COLOR_TYPE_PALETTE || (c.colorType == PNG_COLOR_TYPE_GRAY && c.bits < 8)) {
                const unsigned index = FileSample(x, y, 0, 8) & ((1u << std::min(c.bits, 4)) - 1);
                if (c.colorType == PNG_COLOR_TYPE_GRAY) {
                    // Gray levels are spread over 0..255: a 4-bit value of 10 gives 10 * 255 / 15
                    // = 170, and a 1-bit value of 1 gives 255.
                    const unsigned v = index * 255 / ((1u << c.bits) - 1);
                    return Unit(v, v, v, 255, true);
                }
                // Follows the tRNS table for indices below 4; every other index is opaque.
                const unsigned a = c.transparency ? (index < 4 ? std::array<unsigned, 4> { 0, 80, 160, 255 }[index] : 255) : 255;
                return Unit(index * 16, 255 - index * 9, index * index, a, true);
            }
            const bool gray = (c.colorType & PNG_COLOR_MASK_COLOR) == 0;
            const int colors = gray ? 1 : 3;
            const unsigned r = FileSample(x, y, 0, fb);
            const unsigned g = gray ? r : FileSample(x, y, 1, fb);
            const unsigned b = gray ? r : FileSample(x, y, 2, fb);
            // The alpha sample follows the colors, at index 1 for gray and 3 for RGB. Its value is
            // not compared when the file has no alpha.
            const unsigned a = alpha ? FileSample(x, y, colors, fb) : 0;
            return Unit(r, g, b, a, !sixteen);
        };
        // A master is expected for 16-bit files and for any file with alpha. An 8-bit file with
        // alpha, such as a transparent palette, gets an 8-bit master.
        CheckLoaded(loaded, w, h, sixteen || alpha, sixteen ? 16 : 8, alpha, expect);
    }
}

TEST(TiffLoad, EveryLayoutOpensToItsPixels)
{
    TempDir dir;
    const int w = 37, h = 21;
    struct Case {
        const char* name;
        TiffLayout layout;
    };
    auto layout = [](int photometric, int samples, int bits, int compression) {
        TiffLayout l;
        l.photometric = photometric;
        l.samples = samples;
        l.bits = bits;
        l.compression = compression;
        return l;
    };
    std::vector<Case> cases = {
        { "rgb8 strips", layout(PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE) },
        { "rgb16 lzw", layout(PHOTOMETRIC_RGB, 3, 16, COMPRESSION_LZW) },
        { "gray8 packbits", layout(PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_PACKBITS) },
        { "gray16 deflate", layout(PHOTOMETRIC_MINISBLACK, 1, 16, COMPRESSION_ADOBE_DEFLATE) },
        { "white-is-zero gray8", layout(PHOTOMETRIC_MINISWHITE, 1, 8, COMPRESSION_NONE) },
    };
    // These cases need fields that the layout helper does not set, so each one is changed after it
    // is pushed.
    cases.push_back({ "rgba16 deflate predictor", layout(PHOTOMETRIC_RGB, 4, 16, COMPRESSION_ADOBE_DEFLATE) });
    cases.back().layout.extra = EXTRASAMPLE_UNASSALPHA;
    cases.back().layout.predictor = PREDICTOR_HORIZONTAL;
    cases.push_back({ "rgba8", layout(PHOTOMETRIC_RGB, 4, 8, COMPRESSION_LZW) });
    cases.back().layout.extra = EXTRASAMPLE_UNASSALPHA;
    cases.push_back({ "graya16", layout(PHOTOMETRIC_MINISBLACK, 2, 16, COMPRESSION_NONE) });
    cases.back().layout.extra = EXTRASAMPLE_UNASSALPHA;
    cases.push_back({ "rgb + unspecified extra", layout(PHOTOMETRIC_RGB, 4, 8, COMPRESSION_NONE) });
    cases.back().layout.extra = EXTRASAMPLE_UNSPECIFIED;
    cases.push_back({ "rgb16 planar", layout(PHOTOMETRIC_RGB, 3, 16, COMPRESSION_ADOBE_DEFLATE) });
    cases.back().layout.planar = true;
    cases.push_back({ "rgb8 tiles", layout(PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW) });
    cases.back().layout.tiled = true;
    cases.push_back({ "rgba16 tiles planar", layout(PHOTOMETRIC_RGB, 4, 16, COMPRESSION_ADOBE_DEFLATE) });
    cases.back().layout.tiled = true;
    cases.back().layout.planar = true;
    cases.back().layout.extra = EXTRASAMPLE_UNASSALPHA;
    cases.push_back({ "first of two pages", layout(PHOTOMETRIC_RGB, 3, 16, COMPRESSION_NONE) });
    cases.back().layout.secondPage = true;
    cases.push_back({ "one strip", layout(PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE) });
    // One strip covering every row.
    cases.back().layout.rowsPerStrip = h;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".tif");
        WriteRawTiff(path, w, h, c.layout);
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, path), KivLoadOk) << loaded.Reason;
        const TiffLayout& l = c.layout;
        // Only unassociated alpha is expected to survive. The unspecified extra sample is dropped,
        // so its 8-bit case opens with no master.
        const bool alpha = l.extra == EXTRASAMPLE_UNASSALPHA;
        // Any photometric other than RGB here is gray: min-is-black or min-is-white.
        const bool gray = l.photometric != PHOTOMETRIC_RGB;
        const Expect expect = [&](int x, int y) -> Rgba {
            const int colors = gray ? 1 : 3;
            const unsigned top = l.bits == 16 ? 65535 : 255;
            auto sample = [&](int k) {
                const unsigned v = FileSample(x, y, k, l.bits);
                // Min-is-white samples are inverted: an 8-bit 10 is expected as 245, and a 16-bit
                // 10 as 65525.
                return l.photometric == PHOTOMETRIC_MINISWHITE ? top - v : v;
            };
            const unsigned r = sample(0), g = gray ? r : sample(1), b = gray ? r : sample(2);
            return Unit(r, g, b, alpha ? FileSample(x, y, colors, l.bits) : 0, l.bits == 8);
        };
        CheckLoaded(loaded, w, h, l.bits == 16 || alpha, l.bits, alpha, expect);
    }
}

// Premultiplied colors come back divided by alpha, as the picture is kept.
TEST(TiffLoad, AssociatedAlphaIsDividedOut)
{
    TempDir dir;
    const std::string path = dir / "premultiplied.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    const std::uint16_t extra[1] = { EXTRASAMPLE_ASSOCALPHA };
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    // Three RGBA pixels at 16 bits. The first has alpha 4000, the second has alpha 0, and the
    // third is fully opaque, so its colors must come back unchanged.
    std::uint16_t row[12] = { 1000, 2000, 3000, 4000, 0, 0, 0, 0, 65535, 0, 32768, 65535 };
    TIFFWriteScanline(t, row, 0, 0);
    TIFFClose(t);
    KivLoadedPicture loaded;
    ASSERT_EQ(LoadPicture(loaded, path), KivLoadOk);
    const std::uint16_t* p = loaded.Master.Row(0);
    // 1000 / 4000 of full scale, by hand: 16383.75 -> 16384 and so on.
    const std::uint16_t expected[12] = { 16384, 32768, 49151, 4000, 0, 0, 0, 0, 65535, 0, 32768, 65535 };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(p[i], expected[i]) << i;
}

TEST(PictureSave, PngAndTiffRoundTripsAreLossless)
{
    TempDir dir;
    // A fixed seed keeps the random pictures the same on every run.
    std::mt19937 random(5);
    const int w = 29, h = 17;
    for (const char* extension : { ".png", ".tif" })
        for (int depth : { 8, 16 })
            for (int channels : { 3, 4 }) {
                SCOPED_TRACE(std::string(extension) + " " + std::to_string(depth) + " " + std::to_string(channels));
                KivPictureMaster master(w, h, channels, depth);
                for (int y = 0; y < h; ++y)
                    for (std::size_t i = 0; i < master.SamplesPerRow(); ++i)
                        master.Row(y)[i] = std::uint16_t(depth == 16 ? random() & 0xFFFF : (random() & 0xFF) * 257);
                KivPicture rendition;
                // The rendition is derived from the master, so both are saved together and
                // compared on the way back.
                KivMakeRendition(master, rendition);
                const std::string path = dir / (std::string("out") + extension);
                if (std::string(extension) == ".png")
                    SavePicturePng(rendition, &master, path, depth);
                else
                    SavePictureTiff(rendition, &master, path, depth);
                KivLoadedPicture back;
                ASSERT_EQ(LoadPicture(back, path), KivLoadOk) << back.Reason;
                EXPECT_TRUE(SamePixels(back.Picture, rendition));
                // 8-bit RGB is the one combination expected to load without a master.
                if (depth == 8 && channels == 3) {
                    EXPECT_TRUE(back.Master.Empty()); // plain 24-bit again
                    continue;
                }
                ASSERT_FALSE(back.Master.Empty());
                EXPECT_EQ(back.Master.Depth(), depth);
                ASSERT_EQ(back.Master.Channels(), channels);
                int wrong = 0;
                for (int y = 0; y < h; ++y)
                    for (std::size_t i = 0; i < master.SamplesPerRow(); ++i)
                        wrong += back.Master.Row(y)[i] != master.Row(y)[i];
                EXPECT_EQ(wrong, 0);
            }
    // An 8-bit picture saved at 16 bits: each byte b becomes b * 257.
    const KivPicture photo = MakePhoto(w, h);
    for (const char* name : { "wide.png", "wide.tiff" }) {
        const std::string path = dir / name;
        if (std::string(name).find("png") != std::string::npos)
            SavePicturePng(photo, nullptr, path, 16);
        else
            SavePictureTiff(photo, nullptr, path, 16);
        KivLoadedPicture back;
        ASSERT_EQ(LoadPicture(back, path), KivLoadOk);
        ASSERT_EQ(back.Master.Depth(), 16);
        // Row 3, sample 0 of the master is red, while photo.Row(3)[2] is red in the blue-first
        // rendition.
        EXPECT_EQ(back.Master.Row(3)[0], photo.Row(3)[2] * 257);
        EXPECT_TRUE(SamePixels(back.Picture, photo));
    }
}

namespace {

// Rewrites a PNG's IHDR size and its checksum.
void PatchPngSize(Bytes& png, std::uint32_t width, std::uint32_t height)
{
    // Writes a 32-bit value high byte first, as PNG stores numbers.
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = std::uint8_t(v >> (24 - 8 * i));
    };
    // IHDR width and height sit 16 and 20 bytes in: the 8-byte signature, then the chunk's length
    // and type.
    put(16, width);
    put(20, height);
    // The CRC covers the 4-byte type and 13 bytes of data (17 bytes starting at 12), and is stored
    // right after them at 29.
    put(29, std::uint32_t(crc32(0, png.data() + 12, 17)));
}

} // namespace

TEST(PictureLoad, RefusedLayoutsSayWhy)
{
    TempDir dir;
    auto tiff = [](int photometric, int samples, int bits, int format = SAMPLEFORMAT_UINT) {
        TiffLayout l;
        l.photometric = photometric;
        l.samples = samples;
        l.bits = bits;
        l.format = format;
        return l;
    };
    struct Case {
        const char* name;
        TiffLayout layout;
        int code;
        const char* reason;
    };
    const Case cases[] = {
        { "float", tiff(PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_IEEEFP), KivLoadNot24Bit, "32-bit floating-point samples" },
        { "cmyk", tiff(PHOTOMETRIC_SEPARATED, 4, 8), KivLoadNot24Bit, "CMYK colors" },
        { "1-bit rgb", tiff(PHOTOMETRIC_RGB, 3, 1), KivLoadNot24Bit, "1 bit per sample, other than black and white" },
        { "32-bit", tiff(PHOTOMETRIC_RGB, 3, 32), KivLoadNot24Bit, "32 bits per sample (more than 16)" },
        { "palette", tiff(PHOTOMETRIC_PALETTE, 1, 8), KivLoadNot24Bit, "palette colors" },
        { "signed", tiff(PHOTOMETRIC_RGB, 3, 16, SAMPLEFORMAT_INT), KivLoadNot24Bit, "signed or complex samples" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".tif");
        WriteRawTiff(path, 8, 4, c.layout);
        KivLoadedPicture loaded;
        EXPECT_EQ(LoadPicture(loaded, path), c.code);
        EXPECT_EQ(loaded.Reason, c.reason);
        // A refused file must leave no pixels behind.
        EXPECT_TRUE(loaded.Picture.Empty());
    }

    // Sizes claimed by a header, refused before the memory is taken.
    const std::string small = dir / "small.png";
    WriteRawPng(small, 4, 4, PNG_COLOR_TYPE_RGB, 16, false);
    struct Size {
        std::uint32_t width, height;
        const char* reason;
    };
    const Size sizes[] = {
        { 60000, 60000, "too large (60000 x 60000 pixels)" },
        { 20000, 20000, "too large for its file size (20000 x 20000 pixels in " },
    };
    for (const Size& s : sizes) {
        Bytes png = ReadBytes(small);
        PatchPngSize(png, s.width, s.height);
        const std::string path = dir / "claim.png";
        WriteBytes(path, png);
        KivLoadedPicture loaded;
        EXPECT_EQ(LoadPicture(loaded, path), KivLoadFailed);
        // rfind(reason, 0) == 0 checks that the reason starts with the expected text; the second
        // case ends in a size that depends on the file.
        EXPECT_EQ(loaded.Reason.rfind(s.reason, 0), 0u) << loaded.Reason;
    }
    TiffLayout l;
    l.rowsPerStrip = 1;
    const std::string huge = dir / "huge.tif";
    WriteRawTiff(huge, 2, 2, l);
    // Reopens the 2 x 2 file and rewrites only its size tags. Its strips still describe 2 x 2, so
    // the claimed size has to be refused before the pixels are read.
    TIFF* t = TIFFOpen(huge.c_str(), "r+");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 100000u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 100000u);
    TIFFRewriteDirectory(t);
    TIFFClose(t);
    KivLoadedPicture loaded;
    EXPECT_NE(LoadPicture(loaded, huge), KivLoadOk);
    EXPECT_EQ(loaded.Reason, "too large (100000 x 100000 pixels)");
}

// Black and white TIFFs as scanners and fax software write them: bit 1 is white, or black
// where the photometric tag says min-is-white; G4 and LSB-first bit order are libtiff's to undo.
TEST(TiffLoad, BlackAndWhiteOpensAsGray)
{
    TempDir dir;
    const int w = 45, h = 19;
    struct Case {
        const char* name;
        int photometric, compression, fillOrder;
        bool tiled;
    };
    const Case cases[] = {
        { "min-is-black raw", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, FILLORDER_MSB2LSB, false },
        { "min-is-white g4", PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, FILLORDER_MSB2LSB, false },
        { "min-is-white packbits lsb", PHOTOMETRIC_MINISWHITE, COMPRESSION_PACKBITS, FILLORDER_LSB2MSB, false },
        { "min-is-black tiled", PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, FILLORDER_MSB2LSB, true },
    };
    // Takes bit 3 of the 8-bit sample as each pixel's bit.
    const auto bit = [](int x, int y) { return (FileSample(x, y, 0, 8) >> 3) & 1; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "bilevel.tif";
        TIFF* t = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(t, TIFFTAG_FILLORDER, c.fillOrder);
        // Tiles are 16 x 16; strips are the full width and 4 rows high.
        const int chunkWidth = c.tiled ? 16 : w, chunkHeight = c.tiled ? 16 : 4;
        if (c.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, chunkWidth);
            TIFFSetField(t, TIFFTAG_TILELENGTH, chunkHeight);
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, chunkHeight);
        }
        // Packed row bytes: width 45 gives 6 bytes, and a 16-pixel tile gives 2.
        const int rowBytes = (chunkWidth + 7) / 8;
        for (int y0 = 0; y0 < h; y0 += chunkHeight)
            for (int x0 = 0; x0 < w; x0 += chunkWidth) {
                // Tiles are always written whole, with cells past the edge left zero; the last
                // strip holds only the rows that are left (19 - 16 = 3).
                const int rows = c.tiled ? chunkHeight : std::min(chunkHeight, h - y0);
                std::vector<std::uint8_t> chunk(static_cast<std::size_t>(rowBytes) * rows, 0);
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < chunkWidth; ++x)
                        if (x0 + x < w && y0 + y < h && bit(x0 + x, y0 + y))
                            chunk[y * rowBytes + x / 8] |= std::uint8_t(0x80 >> (x % 8));
                if (c.tiled)
                    TIFFWriteEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, 0), chunk.data(), chunk.size());
                else
                    TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y0, 0), chunk.data(), chunk.size());
            }
        TIFFClose(t);
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, path), KivLoadOk) << loaded.Reason;
        const bool whiteIsZero = c.photometric == PHOTOMETRIC_MINISWHITE;
        CheckLoaded(loaded, w, h, false, 8, false, [&](int x, int y) {
            // A set bit opens as white (255) under min-is-black and as black (0) under
            // min-is-white.
            const unsigned v = (bit(x, y) != 0) != whiteIsZero ? 255 : 0;
            return Unit(v, v, v, 255, true);
        });
    }
}

// Damaged files fail quietly: nothing of libpng's or libtiff's reaches standard error.
TEST(PictureLoad, DamagedPngAndTiffFailWithoutNoise)
{
    TempDir dir;
    const std::string png = dir / "whole.png", tif = dir / "whole.tif";
    WriteRawPng(png, 40, 30, PNG_COLOR_TYPE_RGB, 16, true);
    TiffLayout l;
    l.compression = COMPRESSION_ADOBE_DEFLATE;
    l.bits = 16;
    WriteRawTiff(tif, 40, 30, l);
    std::vector<std::pair<std::string, Bytes>> damaged;
    for (const std::string& whole : { png, tif }) {
        const Bytes bytes = ReadBytes(whole);
        // Cuts the file to its first 8 bytes (just the PNG signature), 60 bytes, half its size, or
        // all but its last 30 bytes; min keeps a cut within the file.
        for (std::size_t cut : { std::size_t(8), std::size_t(60), bytes.size() / 2, bytes.size() - 30 })
            damaged.push_back({ whole, Bytes(bytes.begin(), bytes.begin() + std::min(cut, bytes.size())) });
        Bytes flipped = bytes;
        // XORs every 97th byte from byte 40 onward, leaving the file's length unchanged.
        for (std::size_t i = 40; i < flipped.size(); i += 97)
            flipped[i] ^= 0x5A;
        damaged.push_back({ whole, flipped });
    }
    const std::string errors = dir / "stderr.txt";
    // Pending output is flushed first, and descriptor 2 is then pointed at a file, so anything
    // written to standard error by the libraries lands there.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int sink = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(sink, 2);
    int loadedOk = 0;
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const std::string path = dir / ("damaged" + std::to_string(i) + (damaged[i].first == png ? ".png" : ".tif"));
        WriteBytes(path, damaged[i].second);
        KivLoadedPicture loaded;
        const int code = LoadPicture(loaded, path);
        loadedOk += code == KivLoadOk;
        // A failed load must leave both the rendition and the master empty.
        if (code != KivLoadOk) {
            EXPECT_TRUE(loaded.Picture.Empty() && loaded.Master.Empty());
        }
    }
    // Flushed before descriptor 2 is restored, so buffered output still reaches the file that is
    // checked.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(sink);
    // Of the ten damaged files (four cuts and one flip per format), at most two may still load.
    EXPECT_LE(loadedOk, 2); // only a flip that misses the pixels may still load
    EXPECT_EQ(ReadBytes(errors).size(), 0u);
}

TEST(PictureMaster, PickedMeanIsTheMeanOfSamplesOver257)
{
    std::mt19937 random(2);
    KivPictureMaster master(50, 40, 4, 16);
    for (int y = 0; y < 40; ++y)
        for (std::size_t i = 0; i < master.SamplesPerRow(); ++i)
            master.Row(y)[i] = std::uint16_t(random());
    struct Box {
        int c0, r0, c1, r1;
    };
    // Boxes are inclusive on every side: the whole picture, a single pixel, and an inner block.
    for (const Box& b : { Box { 0, 0, 49, 39 }, Box { 3, 5, 3, 5 }, Box { 10, 2, 30, 9 } }) {
        int got[3];
        KivMasterMeanColor(master, b.c0, b.r0, b.c1, b.r1, got[0], got[1], got[2]);
        for (int c = 0; c < 3; ++c) {
            long double sum = 0;
            int n = 0;
            for (int y = b.r0; y <= b.r1; ++y)
                for (int x = b.c0; x <= b.c1; ++x, ++n)
                    sum += master.Row(y)[x * 4 + c] / 257.0L;
            // The expected mean is the mean of sample / 257 over the box, rounded half up. Only
            // the first three samples of each 4-sample pixel are averaged.
            EXPECT_EQ(got[c], int(std::floor(sum / n + 0.5L))) << c;
        }
    }
    // A single sample of 32896 = 128 * 257 + 0 and of 32767 (127.498...) round to 128 and 127.
    KivPictureMaster two(2, 1, 3, 16);
    std::uint16_t samples[6] = { 32896, 32767, 0, 65535, 65535, 0 };
    std::copy(samples, samples + 6, two.Row(0));
    int r, g, b;
    // The box covers only the first pixel, so r, g and b come from 32896, 32767 and 0.
    KivMasterMeanColor(two, 0, 0, 0, 0, r, g, b);
    EXPECT_EQ(r, 128);
    EXPECT_EQ(g, 127);
    EXPECT_EQ(b, 0);
}
