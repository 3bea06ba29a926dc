/*
 * Turns a correction into a 3D lookup table, writes it as .cube text and as a 16-bit Hald PNG, and
 * reads both back with readers of its own: a line parser and plain libpng. The values read back
 * are checked against the identity, against pair targets, against the pixel render and against
 * each other. Further tests cover refusals: a Hald with the wrong grid size, a fit that fails, a
 * folder that does not exist, a title that tries to break the header, and grid sizes out of range.
 * The last test pins the output formula that turns a spline value into a level.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>

#include "PictureTestUtil.h"
#include "document/KivCorrectionFile.h"
#include "document/KivLutExport.h"
#include "picture/KivPicture.h"
#include "engine/KivPoints.h"
#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "engine/KivFit.h"
#include "engine/KivRenderOutput.h"
#include "engine/KivRenderPipeline.h"

namespace {

using kivtest::TempDir;

// The five corner colors black, red, green, blue and white, each given as a flat line; alone they
// give the identity cube, as the first test checks.
const std::string Anchors = "flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";

// Ten pairs that pull colors well away from themselves, and gammas off 1.
const std::string FifteenPairs = "gamma 1.2 0.9 1.05\n" + Anchors
    + "pair 200 150 120  225 160 110\n"
      "pair 60 90 140  40 95 170\n"
      "pair 120 180 60  100 200 70\n"
      "pair 180 60 60  200 50 70\n"
      "pair 90 90 90  100 96 84\n"
      "pair 160 160 200  150 170 215\n"
      "pair 40 160 200  30 150 215\n"
      "flat 128 128 40\n"
      "pair 220 200 80  235 205 60\n"
      "pair 100 40 160  120 30 170\n";

// What ReadCube gathers; the title keeps its quotes as written, and values holds three numbers per
// node in file order.
struct Cube {
    std::string title;
    int size = 0;
    std::vector<double> values; // as the file lists them
    int comments = 0;
};

// An independent reader: comment and keyword lines, then exactly size^3 lines of three numbers.
Cube ReadCube(const std::string& fileName)
{
    std::ifstream in(fileName);
    Cube cube;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line[0] == '#') {
            ++cube.comments;
            continue;
        }
        // rfind with position 0 matches only at the start, so this is a prefix test.
        if (line.rfind("TITLE ", 0) == 0) {
            cube.title = line.substr(6);
            continue;
        }
        if (line.rfind("LUT_3D_SIZE ", 0) == 0) {
            cube.size = std::stoi(line.substr(12));
            continue;
        }
        // Any other line must be exactly three numbers: strtod leaves end equal to at when it
        // finds no number, and text after the third number is a failure. ADD_FAILURE does not stop
        // the read, so the line's values are still appended.
        double rgb[3];
        const char* at = line.c_str();
        for (double& value : rgb) {
            char* end = nullptr;
            value = std::strtod(at, &end);
            if (end == at)
                ADD_FAILURE() << "bad line: " << line;
            at = end;
        }
        if (*at != '\0')
            ADD_FAILURE() << "bad line: " << line;
        cube.values.insert(cube.values.end(), rgb, rgb + 3);
    }
    return cube;
}

// The header fields and the samples as 16-bit values, three per pixel for an RGB picture.
struct Png16 {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0;
    std::vector<png_uint_16> samples;
};

struct PngJump {
    std::jmp_buf jump;
};

// libpng's error callback must not return, so it jumps back to the setjmp in ReadPngRaw through
// the PngJump passed as the error pointer.
void ReadError(png_structp png, png_const_charp)
{
    std::longjmp(static_cast<PngJump*>(png_get_error_ptr(png))->jump, 1);
}

bool ReadPngRaw(std::FILE* file, Png16& out, std::vector<png_byte>& bytes)
{
    PngJump jump;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &jump, ReadError, nullptr);
    png_infop info = png_create_info_struct(png);
    // setjmp is set before any call that can fail; a later error lands here, frees both structs
    // and reports false.
    if (setjmp(jump.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.depth = png_get_bit_depth(png, info);
    out.colorType = png_get_color_type(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    bytes.resize(rowBytes * out.height);
    // Rows are read with no transforms, so 16-bit samples stay in the file's byte order, most
    // significant byte first.
    for (png_uint_32 y = 0; y < out.height; ++y)
        png_read_row(png, bytes.data() + y * rowBytes, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

Png16 ReadPng(const std::string& fileName)
{
    Png16 png;
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file) {
        ADD_FAILURE() << "cannot open " << fileName;
        return png;
    }
    std::vector<png_byte> bytes;
    const bool ok = ReadPngRaw(file, png, bytes);
    std::fclose(file);
    EXPECT_TRUE(ok);
    // Pairs of bytes are joined high byte first; this only gives samples if the depth is 16, which
    // the caller asserts.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        png.samples.push_back(static_cast<png_uint_16>(bytes[i] << 8 | bytes[i + 1]));
    return png;
}

// Tetrahedral interpolation in a cube listed red fastest: from the corner below the
// color, step along the axes in the order of their fractions, largest first.
void ApplyCube(const Cube& cube, const int rgb[3], double out[3])
{
    const int n = cube.size;
    int base[3];
    double f[3];
    for (int c = 0; c < 3; ++c) {
        const double x = rgb[c] / 255.0 * (n - 1);
        // Clamping to n - 2 keeps the upper corner inside the grid: with n = 33 and a value of
        // 255, x = 32, base becomes 31 and f becomes 1.
        base[c] = std::min(static_cast<int>(std::floor(x)), n - 2);
        f[c] = x - base[c];
    }
    int order[3] = { 0, 1, 2 };
    // Axes are sorted by fraction, largest first. With f = (0.5, 0.2, 0.7) the order is {2, 0, 1}
    // and the weights are {0.3, 0.2, 0.3, 0.2}, which sum to 1.
    std::sort(order, order + 3, [&](int a, int b) { return f[a] > f[b]; });
    auto at = [&](const int p[3], int c) {
        // Red runs fastest: the index is ((blue * n + green) * n + red) * 3 + channel.
        return cube.values[((static_cast<std::size_t>(p[2]) * n + p[1]) * n + p[0]) * 3 + c];
    };
    int corner[3] = { base[0], base[1], base[2] };
    const double weights[4] = { 1 - f[order[0]], f[order[0]] - f[order[1]], f[order[1]] - f[order[2]], f[order[2]] };
    for (int c = 0; c < 3; ++c)
        out[c] = weights[0] * at(corner, c);
    for (int step = 0; step < 3; ++step) {
        ++corner[order[step]];
        for (int c = 0; c < 3; ++c)
            out[c] += weights[step + 1] * at(corner, c);
    }
}

// Renders through the fitted correction and returns an empty picture on failure, after recording
// it, so the callers' size asserts stop the test.
KivPicture Render(const KivCorrection& correction, KivPicture& picture)
{
    KivMatrix pixels(picture);
    auto result = KivRenderPicture(*KivFit(correction), pixels, 8);
    EXPECT_TRUE(result);
    return result ? *result : KivPicture();
}

TEST(LutExport, AnchorsAloneGiveTheIdentityCubeAtEverySize)
{
    const KivCorrection correction = KivParseCorrection(Anchors, "anchors.kiv");
    TempDir dir;
    for (int size : { 17, 33, 65 }) {
        SCOPED_TRACE(size);
        KivWriteCubeFile(KivComputeLut(correction, size), "anchors", dir / "identity.cube");
        const Cube cube = ReadCube(dir / "identity.cube");
        EXPECT_EQ(cube.size, size);
        EXPECT_EQ(cube.title, "\"anchors\"");
        EXPECT_GE(cube.comments, 1);
        ASSERT_EQ(cube.values.size(), static_cast<std::size_t>(size) * size * size * 3);
        double worst = 0;
        // Node i sits at red = i mod size, green = (i / size) mod size, blue = i / size²; the
        // identity value on each axis is index / (size - 1).
        for (std::size_t node = 0; node < cube.values.size() / 3; ++node) {
            const std::size_t index[3] = { node % size, node / size % size, node / size / size };
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(cube.values[node * 3 + c] - double(index[c]) / (size - 1)));
        }
        EXPECT_LE(worst, 1e-6);
    }
}

// A color equal to a pair's source maps to the pair's target whatever the gamma; grid
// colors of an 18-point grid are multiples of 15.
TEST(LutExport, NodeAtAPairSourceHoldsItsTargetUnderGammas)
{
    const KivCorrection correction = KivParseCorrection("gamma 2 0.5 1.3\n" + Anchors
            + "pair 60 120 180  80 100 200\n"
              "pair 195 45 90  170 60 60\n"
              "flat 150 150 150\n",
        "g.kiv");
    // Eighteen points step by 255 / 17 = 15, so node (4, 8, 12) is the color 60, 120, 180, the
    // first pair's source, and node (13, 3, 6) is 195, 45, 90.
    const KivLut lut = KivComputeLut(correction, 18);
    struct Case {
        int node[3];
        double target[3];
    };
    for (const Case& c : { Case { { 4, 8, 12 }, { 80, 100, 200 } }, Case { { 13, 3, 6 }, { 170, 60, 60 } },
             Case { { 10, 10, 10 }, { 150, 150, 150 } }, Case { { 17, 17, 17 }, { 255, 255, 255 } },
             Case { { 0, 0, 17 }, { 0, 0, 255 } } }) {
        // Node gives the three values of a grid point on a 0 .. 1 scale, hence the factor 255
        // against targets given in levels.
        const double* value = lut.Node(c.node[0], c.node[1], c.node[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(value[k] * 255, c.target[k], 1e-6) << c.node[0] << " " << c.node[1] << " " << c.node[2];
    }
    // Values stay in 0 .. 1 even where the spline overshoots.
    for (double v : lut.Values) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
}

TEST(LutExport, CubeAppliedTetrahedrallyMatchesTheRender)
{
    const KivCorrection correction = KivParseCorrection(FifteenPairs, "fifteen.kiv");
    ASSERT_EQ(correction.Pairs.size(), 15u);
    KivPicture photo = kivtest::MakePhoto(320, 240, 5);
    const KivPicture rendered = Render(correction, photo);
    ASSERT_EQ(rendered.Width(), photo.Width());

    TempDir dir;
    // The default size is 33, as the next assert requires.
    KivWriteCubeFile(KivComputeLut(correction, KivCubeDefaultSize), "fifteen", dir / "fifteen.cube");
    const Cube cube = ReadCube(dir / "fifteen.cube");
    ASSERT_EQ(cube.size, 33);

    long long pixels = 0, close = 0, changed = 0;
    int worst = 0;
    for (int y = 0; y < photo.Height(); ++y)
        for (int x = 0; x < photo.Width(); ++x) {
            const std::uint8_t* in = photo.Row(y) + 3 * x;
            const std::uint8_t* want = rendered.Row(y) + 3 * x;
            // The picture's bytes run blue, green, red, so rgb is reversed and want[2 - c]
            // compares the same channel.
            const int rgb[3] = { in[2], in[1], in[0] };
            double out[3];
            ApplyCube(cube, rgb, out);
            int diff = 0, moved = 0;
            for (int c = 0; c < 3; ++c) {
                // The cube's 0 .. 1 output is scaled to levels and rounded before the comparison,
                // as the render gives whole bytes.
                const int got = std::clamp(static_cast<int>(std::lround(out[c] * 255)), 0, 255);
                diff = std::max(diff, std::abs(got - want[2 - c]));
                moved = std::max(moved, std::abs(rgb[c] - want[2 - c]));
            }
            ++pixels;
            close += diff <= 2;
            // A pixel counts as changed when some channel moves by 5 levels or more.
            changed += moved >= 5;
            worst = std::max(worst, diff);
        }
    // The correction must really move colors, or the comparison proves little.
    EXPECT_GE(changed, pixels / 2);
    EXPECT_GE(close * 100, pixels * 99) << close << " of " << pixels << " within 2, worst " << worst;
}

TEST(LutExport, HaldPixelsAreTheCubeNodesInSixteenBits)
{
    const KivCorrection correction = KivParseCorrection(FifteenPairs, "fifteen.kiv");
    // The Hald grid has 64 points per axis: 64³ = 262144 nodes make exactly one 512 × 512 picture,
    // so the PNG's samples line up one to one with the cube's values.
    const KivLut lut = KivComputeLut(correction, KivHaldSize);
    TempDir dir;
    KivWriteHaldFile(lut, dir / "fifteen.png");
    KivWriteCubeFile(lut, "fifteen", dir / "fifteen64.cube");
    const Cube cube = ReadCube(dir / "fifteen64.cube");
    const Png16 png = ReadPng(dir / "fifteen.png");
    EXPECT_EQ(png.width, 512u);
    EXPECT_EQ(png.height, 512u);
    EXPECT_EQ(png.depth, 16);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB);
    ASSERT_EQ(png.samples.size(), cube.values.size());
    // Pixel i of the Hald picture is grid color (i mod 64, i / 64 mod 64, i / 4096).
    int mismatches = 0;
    for (std::size_t i = 0; i < png.samples.size(); ++i) {
        // The cube's seven decimals are within 0.004 of a 16-bit step.
        if (std::fabs(png.samples[i] - cube.values[i] * 65535) > 0.505 && ++mismatches < 5)
            ADD_FAILURE() << "sample " << i << ": " << png.samples[i] << " against " << cube.values[i];
    }
    EXPECT_EQ(mismatches, 0);
    // A few pixels by position: the corners and one inside.
    const auto sample
        = [&](int x, int y, int c) { return png.samples[(static_cast<std::size_t>(y) * 512 + x) * 3 + c]; };
    EXPECT_EQ(sample(0, 0, 0), 0); // black stays black
    EXPECT_EQ(sample(511, 511, 0), 65535); // white stays white
    EXPECT_EQ(sample(511, 511, 2), 65535);
    // Pixel (63, 0) is index 63, the node with red at the top of its axis and green and blue at 0.
    EXPECT_EQ(sample(63, 0, 0), 65535); // pure red, node (63, 0, 0)
    EXPECT_EQ(sample(63, 0, 1), 0);
}

TEST(LutExport, HaldNeedsItsOwnGridSize)
{
    const KivCorrection correction = KivParseCorrection(Anchors, "anchors.kiv");
    TempDir dir;
    // A 33-point table cannot fill a Hald picture; the throw happens before any file is made.
    EXPECT_THROW(KivWriteHaldFile(KivComputeLut(correction, 33), dir / "wrong.png"), KivError);
    EXPECT_TRUE(dir.Names().empty());
}

TEST(LutExport, FailedFitThrowsAsTheRenderDoes)
{
    // Two usable pairs with one source and different targets cannot both be met.
    const KivCorrection clash
        = KivParseCorrection(Anchors + "pair 100 100 100  120 90 90\npair 100 100 100  80 110 110\n", "clash.kiv");
    // The same clash is refused both ways: the LUT computation throws KivError and the fit alone
    // throws KivRenderFitError.
    EXPECT_THROW(KivComputeLut(clash, 17), KivError);
    EXPECT_THROW(KivFit(clash), KivRenderFitError);
}

TEST(LutExport, WritingReplacesAFileWholeAndLeavesNothingElse)
{
    TempDir dir;
    const std::string target = dir / "look.cube";
    {
        std::ofstream old(target);
        old << "old contents\n";
    }
    const KivLut lut = KivComputeLut(KivParseCorrection(Anchors, "a.kiv"), 17);
    KivWriteCubeFile(lut, "look", target);
    // The full count of values shows the old contents were replaced, not appended to; the name
    // list shows no leftover temporary file.
    EXPECT_EQ(ReadCube(target).values.size(), 17u * 17 * 17 * 3);
    EXPECT_EQ(dir.Names(), std::vector<std::string> { "look.cube" });
    // A folder that does not exist: an error, and no file.
    EXPECT_THROW(KivWriteCubeFile(lut, "look", dir / "missing/look.cube"), KivError);
    EXPECT_THROW(
        KivWriteHaldFile(KivComputeLut(KivParseCorrection(Anchors, "a.kiv"), KivHaldSize), dir / "missing/look.png"),
        KivError);
    EXPECT_EQ(dir.Names(), std::vector<std::string> { "look.cube" });
}

TEST(LutExport, TitleCannotBreakTheHeader)
{
    const KivLut lut = KivComputeLut(KivParseCorrection(Anchors, "a.kiv"), 2);
    const std::string text = KivFormatCube(lut, "my \"look\"\nLUT_3D_SIZE 99");
    // The quote and the line break each become a space, so the injected LUT_3D_SIZE stays inside
    // the quoted title and the real size line comes after it.
    EXPECT_NE(text.find("TITLE \"my  look  LUT_3D_SIZE 99\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nLUT_3D_SIZE 99"), std::string::npos);
    EXPECT_NE(text.find("\nLUT_3D_SIZE 2\n"), std::string::npos);
    // Size 2 is accepted above; 1 and 257 are refused.
    EXPECT_THROW(KivComputeLut(KivParseCorrection(Anchors, "a.kiv"), 1), KivError);
    EXPECT_THROW(KivComputeLut(KivParseCorrection(Anchors, "a.kiv"), 257), KivError);
}

// Expected values: 255 (s / 255)^(1 / gamma), limited to 255, and 0 below 0.001.
TEST(LutExport, OutputEstimateFollowsTheOutputFormula)
{
    struct Case {
        double s, gamma, o;
    };
    // For example, 63.75 with gamma 2 gives 255 × (0.25)^(1/2) = 127.5, and 127.5 with gamma 0.5
    // gives 255 × 0.5² = 63.75.
    for (const Case& c : { Case { 0.0009, 2, 0 }, Case { -3, 0.5, 0 }, Case { 0.001, 1, 0.001 },
             Case { 63.75, 2, 127.5 }, Case { 127.5, 0.5, 63.75 }, Case { 200, 1, 200 }, Case { 254.9, 1, 254.9 },
             Case { 255, 0.05, 255 }, Case { 300, 2, 255 }, Case { 1e300, 0.011, 255 } }) {
        EXPECT_NEAR(KivRenderOutputEstimate(c.s, c.gamma), c.o, 1e-12) << c.s << " " << c.gamma;
        // The estimate must agree with the exact channel output to 1e-12 in every case.
        EXPECT_NEAR(KivRenderOutputEstimate(c.s, c.gamma),
            static_cast<double>(KivRenderChannelOutput::Exact(c.s, c.gamma)), 1e-12);
    }
    // NaN passes through as NaN rather than being clamped to 0 or 255.
    EXPECT_TRUE(std::isnan(KivRenderOutputEstimate(std::nan(""), 1.5)));
}

} // namespace
