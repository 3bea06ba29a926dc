// kivcolor-render's LUT export: --cube, --cube-size and --hald.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "picture/KivPicture.h"
#include "CliTestUtil.h"
#include "picture/KivPictureFile.h"

namespace {

namespace fs = std::filesystem;
using kivtest::Outcome;

// These anchors alone make the identity, so the exported LUT nodes equal their own coordinates.
const std::string Anchors = "flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The numbers of a .cube after its LUT_3D_SIZE line, and that size.
std::vector<double> CubeValues(const std::string& text, int& size)
{
    // size stays 0 when the text has no LUT_3D_SIZE line.
    size = 0;
    std::vector<double> values;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("LUT_3D_SIZE ", 0) == 0)
            size = std::atoi(line.c_str() + 12);
        else if (!line.empty() && (line[0] == '.' || (line[0] >= '0' && line[0] <= '9'))) {
            // Lines starting with a digit or '.' are data: each is read as three numbers in a row.
            // TITLE and other keyword lines are passed over.
            const char* p = line.c_str();
            for (int c = 0; c < 3; ++c) {
                char* next = nullptr;
                values.push_back(std::strtod(p, &next));
                p = next;
            }
        }
    }
    return values;
}

// Width, height, bit depth and color type from a PNG's header chunk.
std::vector<long> PngHeader(const std::string& bytes)
{
    // Returns an empty vector for input shorter than 26 bytes, without the PNG signature, or
    // without IHDR as the first chunk's type, so the comparison fails instead of reading past the
    // end.
    if (bytes.size() < 26 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return {};
    auto u32 = [&](int at) {
        long v = 0;
        // Reads four bytes big-endian, as PNG stores them.
        for (int i = 0; i < 4; ++i)
            v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    // Width at 16, height at 20, bit depth at byte 24 and color type at byte 25.
    return { u32(16), u32(20), static_cast<unsigned char>(bytes[24]), static_cast<unsigned char>(bytes[25]) };
}

class RenderCliLut : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path()
            / ("kivcolor-render-lut-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        KivPicture picture(8, 8);
        // Bytes are y * 30 + i * 4 modulo 256: y = 7, i = 23 gives 302, stored as 46.
        for (int y = 0; y < 8; ++y)
            for (int i = 0; i < 24; ++i)
                picture.Row(y)[i] = static_cast<std::uint8_t>(y * 30 + i * 4);
        SavePictureBmp(picture, (dir / "photo.bmp").string());
    }
    void TearDown() override { fs::remove_all(dir); }

    Outcome Run(const std::vector<std::string>& args) { return kivtest::RunRender(args, dir.string()); }

    std::string Correction(const std::string& text)
    {
        WriteText(dir / "look.kiv", text);
        return (dir / "look.kiv").string();
    }

    fs::path dir;
};

TEST_F(RenderCliLut, ExportsWithoutPicturesAtEachSize)
{
    const std::string c = Correction(Anchors);
    const std::string cube = (dir / "look.cube").string(), hald = (dir / "look.png").string();
    // 0 means --cube-size is left out, which the test expects to give 33.
    for (int size : { 0, 17, 65 }) {
        SCOPED_TRACE(size);
        std::vector<std::string> args = { "-c", c, "--cube", cube, "--hald", hald };
        if (size)
            args.insert(args.end(), { "--cube-size", std::to_string(size) });
        const Outcome run = Run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string text = kivtest::ReadWhole(cube);
        EXPECT_NE(text.find("TITLE \"look\"\n"), std::string::npos);
        int got = 0;
        const std::vector<double> values = CubeValues(text, got);
        const int n = size ? size : 33; // 33 unless asked
        EXPECT_EQ(got, n);
        ASSERT_EQ(values.size(), static_cast<std::size_t>(n) * n * n * 3);
        // The anchors alone are the identity, red varying fastest.
        for (std::size_t node : { std::size_t { 1 }, std::size_t(n), std::size_t(n) * n, values.size() / 3 - 1 })
            for (int c = 0; c < 3; ++c) {
                // Red varies fastest: node 33 at n = 33 is (0, 1, 0), so green must be 1/32 and
                // the others 0; the last node is (1, 1, 1).
                const std::size_t index[3] = { node % n, node / n % n, node / n / n };
                EXPECT_NEAR(values[node * 3 + c], double(index[c]) / (n - 1), 1e-6) << node;
            }
        // The Hald file is 512 x 512, 16 bits per sample, color type 2 (RGB without alpha) at
        // every cube size, so --cube-size does not change it.
        EXPECT_EQ(PngHeader(kivtest::ReadWhole(hald)), (std::vector<long> { 512, 512, 16, 2 }));
    }
    // The '=' forms work, and --cube alone is enough without --hald.
    EXPECT_EQ(Run({ "-c", c, "--cube=" + cube, "--cube-size=17" }).status, 0);
    int got = 0;
    CubeValues(kivtest::ReadWhole(cube), got);
    EXPECT_EQ(got, 17);
}

TEST_F(RenderCliLut, ExportsBesidePictures)
{
    const std::string out = (dir / "out.bmp").string(), cube = (dir / "look.cube").string();
    const Outcome run = Run({ "-c", Correction(Anchors + "pair 100 100 100  120 90 80\n"), "--cube", cube, "-o", out,
        (dir / "photo.bmp").string() });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(out));
    int size = 0;
    EXPECT_EQ(CubeValues(kivtest::ReadWhole(cube), size).size(), 33u * 33 * 33 * 3);
}

TEST_F(RenderCliLut, FailedFitWritesNoLutAndKeepsAnOldOne)
{
    const std::string cube = (dir / "look.cube").string(), hald = (dir / "look.png").string();
    WriteText(cube, "old\n");
    // Pair 6 repeats the source of flat 0 0 0, so fitting fails before any LUT is written.
    const Outcome run = Run({ "-c", Correction(Anchors + "pair 0 0 0 10 10 10\n"), "--cube", cube, "--hald", hald });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error during rendering. Try to change some colors"), std::string::npos) << run.err;
    // Errors are reported under the LUT path, here the Hald file look.png, as there is no picture.
    EXPECT_NE(run.err.find("look.png"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("look.png: Pairs 1 and 6 have the same source color (0, 0, 0)."), std::string::npos)
        << run.err;
    EXPECT_EQ(kivtest::ReadWhole(cube), "old\n");
    EXPECT_FALSE(fs::exists(hald));
    // look.kiv, photo.bmp and the untouched look.cube: no Hald file and no leftover temporary.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 3); // look.kiv, photo.bmp, look.cube
}

TEST_F(RenderCliLut, ALutNeverReplacesAPictureOrTheCorrection)
{
    const std::string photo = (dir / "photo.bmp").string();
    const std::string before = kivtest::ReadWhole(photo);
    const std::string c = Correction(Anchors);
    // A --cube pointing at the input picture is refused (status 1) and the picture's bytes stay as
    // they were.
    EXPECT_EQ(Run({ "-c", c, "--cube", photo, "-o", (dir / "out.bmp").string(), photo }).status, 1);
    // A --hald pointing at the correction file is refused too, and the correction keeps its text.
    EXPECT_EQ(Run({ "-c", c, "--hald", c }).status, 1);
    EXPECT_EQ(kivtest::ReadWhole(photo), before);
    EXPECT_EQ(kivtest::ReadWhole(c), Anchors);
}

TEST_F(RenderCliLut, UsageErrors)
{
    const Outcome help = Run({ "--help" });
    EXPECT_EQ(help.status, 0);

    const std::string c = Correction(Anchors);
    const std::string cube = (dir / "l.cube").string(), in = (dir / "photo.bmp").string();
    // Each list must give status 2 with the usage text. The cases are a size not on offer, a
    // repeated --cube-size, a size without --cube, one file for both LUTs, -o without pictures,
    // pictures without -o, a missing or empty value, an unknown option, and no correction.
    const std::vector<std::vector<std::string>> bad = {
        { "-c", c, "--cube", cube, "--cube-size", "20" }, // not a size on offer
        { "-c", c, "--cube", cube, "--cube-size", "33", "--cube-size", "33" },
        { "-c", c, "--hald", cube, "--cube-size", "17" }, // size without --cube
        { "-c", c, "--cube", cube, "--hald", cube }, // one file for both
        { "-c", c, "--cube", cube, "-o", (dir / "o.bmp").string() }, // -o without pictures
        { "-c", c, "--cube", cube, in }, // pictures without -o
        { "-c", c, "--cube" }, // missing value
        { "-c", c, "--cube=" }, { "-c", c, "--lut", cube }, // unknown
        { "--cube", cube }, // no correction
    };
    for (const auto& args : bad) {
        const Outcome run = Run(args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << ::testing::PrintToString(args);
    }
    // No usage error may create the cube file.
    EXPECT_FALSE(fs::exists(cube));
}

} // namespace
