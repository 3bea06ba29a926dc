// kivcolor-render's match commands: --match-chart and --match.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "../core/MatchTestUtil.h"
#include "CliTestUtil.h"
#include "base/KivMatrix.h"
#include "document/KivCorrectionFile.h"
#include "engine/KivPoints.h"
#include "engine/KivFit.h"
#include "engine/KivRenderPipeline.h"
#include "match/KivChartReference.h"
#include "match/KivMatchLab.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

namespace {

namespace fs = std::filesystem;
using kivtest::Outcome;

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class RenderCliMatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path()
            / ("kivcolor-render-match-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        const KivLabConverter lab;
        const KivChartReference chart = KivColorChecker24(lab);
        std::vector<std::array<double, 3>> colors;
        for (const KivChartPatch& p : chart.Patches)
            colors.push_back({ p.Rgb[0], p.Rgb[1], p.Rgb[2] });
        SavePictureBmp(kivtest::MakeChartPhoto(360, 240, colors, shot), Path("chart.bmp"));
        std::string cgats = "CGATS.17\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B\nEND_DATA_FORMAT\nBEGIN_DATA\n";
        for (const KivChartPatch& p : chart.Patches)
            cgats += p.Id + " " + std::to_string(p.Rgb[0]) + " " + std::to_string(p.Rgb[1]) + " " + std::to_string(p.Rgb[2]) + "\n";
        WriteText(dir / "chart.txt", cgats + "END_DATA\n");
        const KivPicture scene = kivtest::MakeScene(160, 120);
        SavePictureBmp(scene, Path("scene.bmp"));
        SavePictureBmp(kivtest::Transform(scene,
                           [](const double in[3], double out[3]) {
                               for (int c = 0; c < 3; ++c)
                                   out[c] = 255 * std::pow(in[c] / 255, c == 1 ? 0.8 : 1.1);
                           }),
            Path("look.bmp"));
        SavePictureBmp(kivtest::MakeScene(161, 120), Path("wide.bmp"));
        KivPicture flat(160, 120);
        SavePictureBmp(flat, Path("flat.bmp"));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    std::string Corners() const
    {
        std::string text;
        for (int i = 0; i < 4; ++i)
            text += (i ? "," : "") + std::to_string(shot.CornerX[i]) + "," + std::to_string(shot.CornerY[i]);
        return text;
    }

    Outcome Run(const std::vector<std::string>& args) { return kivtest::RunRender(args, dir.string()); }

    kivtest::ChartShot shot;
    fs::path dir;
};

TEST_F(RenderCliMatch, ChartMatchPrintsTheTableSavesAndRenders)
{
    const Outcome run = Run({ "--match-chart", Path("chart.bmp"), "--corners", Corners(), "--save-correction",
        Path("chart.kiv"), "-o", Path("chart-after.bmp") });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("ColorChecker Classic 24 (4 x 6 patches)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("A1   dark skin"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("24 of 24 patches used"), std::string::npos) << run.out;
    const KivCorrection correction = KivReadCorrectionFile(Path("chart.kiv"));
    EXPECT_EQ(correction.Pairs.size(), 29u);

    // The rendered file is the ordinary render of the photo with the saved correction.
    KivPicture photo, after;
    ASSERT_EQ(LoadPicture(photo, Path("chart.bmp")), KivLoadOk);
    ASSERT_EQ(LoadPicture(after, Path("chart-after.bmp")), KivLoadOk);
    KivMatrix pixels(photo);
    const auto expected = KivRenderPicture(*KivFit(correction), pixels, 8);
    EXPECT_TRUE(kivtest::SamePixelsOf(*expected, after));

    // The same chart given as a CGATS file of its sRGB values: the same correction.
    const Outcome fromFile = Run({ "--match-chart", Path("chart.bmp"), "--corners", Corners(), "--chart-ref",
        Path("chart.txt"), "--save-correction", Path("file.kiv") });
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(kivtest::ReadWhole(dir / "file.kiv"), kivtest::ReadWhole(dir / "chart.kiv"));
}

TEST_F(RenderCliMatch, PictureMatchPrintsTheSummaryAndSaves)
{
    const Outcome run = Run({ "--match", Path("scene.bmp"), Path("look.bmp"), "--pairs", "12", "--save-correction",
        Path("look.kiv") });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("rendered with the pairs"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("best 3 x 3 matrix plus offset"), std::string::npos) << run.out;
    const KivCorrection correction = KivReadCorrectionFile(Path("look.kiv"));
    EXPECT_GT(correction.Pairs.size(), 5u);
    EXPECT_LE(correction.Pairs.size(), 17u);
}

// Bad input: a message, an exit status, and the correction file as it was.
TEST_F(RenderCliMatch, BadInputChangesNothing)
{
    const std::string kiv = Path("keep.kiv");
    const std::string original = "# mine\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";
    WriteText(kiv, original);
    WriteText(dir / "bad.txt", "BEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L LAB_A\nEND_DATA_FORMAT\nBEGIN_DATA\nEND_DATA\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string chart = Path("chart.bmp");
    // A palette BMP (a 24-bit one whose header says 8 bits) and a damaged PNG: the loader's reason is shown.
    {
        std::string bytes = kivtest::ReadWhole(Path("scene.bmp"));
        bytes[28] = 8;
        std::ofstream(Path("palette.bmp"), std::ios::binary) << bytes;
        SavePicturePng(kivtest::MakeScene(160, 120), nullptr, Path("cut.png"), 8);
        const std::string png = kivtest::ReadWhole(Path("cut.png"));
        std::ofstream(Path("cut.png"), std::ios::binary | std::ios::trunc) << png.substr(0, png.size() / 2);
    }
    ASSERT_EQ(::mkfifo(Path("fifo.bmp").c_str(), 0644), 0);
    const std::string reference = kivtest::ReadWhole(dir / "look.bmp"), source = kivtest::ReadWhole(dir / "scene.bmp"),
                      chartText = kivtest::ReadWhole(dir / "chart.txt");
    const Case cases[] = {
        { "palette picture", { "--match", Path("palette.bmp"), Path("look.bmp"), "--save-correction", kiv }, 1,
            "8 bits per pixel (palette colors); only 24-bit BMP files open" },
        { "damaged picture", { "--match", Path("scene.bmp"), Path("cut.png"), "--save-correction", kiv }, 1,
            "cannot read the picture (Read Error)" },
        { "corner outside", { "--match-chart", chart, "--corners", "10,10,400,10,300,200,10,200", "--save-correction", kiv }, 1,
            "The second corner (400, 10) lies outside the picture (360 x 240)." },
        { "crossed corners", { "--match-chart", chart, "--corners", "10,10,300,200,300,10,10,200", "--save-correction", kiv }, 1,
            "do not form a chart" },
        { "corners malformed", { "--match-chart", chart, "--corners", "10,10,300", "--save-correction", kiv }, 2,
            "--corners takes eight numbers" },
        { "reference without a field", { "--match-chart", chart, "--corners", Corners(), "--chart-ref", Path("bad.txt"), "--save-correction", kiv }, 1,
            "bad.txt:3: missing field LAB_B" },
        { "sizes differ", { "--match", Path("scene.bmp"), Path("wide.bmp"), "--save-correction", kiv }, 1,
            "The pictures differ in size: 160 x 120 and 161 x 120 pixels." },
        { "flat picture", { "--match", Path("flat.bmp"), Path("look.bmp"), "--save-correction", kiv }, 1,
            "too few distinct colors" },
        { "missing picture", { "--match", Path("none.bmp"), Path("look.bmp"), "--save-correction", kiv }, 1,
            "file not found" },
        { "too many pairs", { "--match", Path("scene.bmp"), Path("look.bmp"), "--pairs", "65", "--save-correction", kiv }, 2,
            "--pairs takes 1 to 64" },
        { "no correction file", { "--match", Path("scene.bmp"), Path("look.bmp") }, 2, "--save-correction" },
        { "correction over the picture", { "--match", Path("scene.bmp"), Path("look.bmp"), "--save-correction", Path("look.bmp") }, 1,
            "would replace" },
        // Every output is checked before the first is written: the correction is not written
        // when the result is refused.
        { "result over the reference", { "--match", Path("scene.bmp"), Path("look.bmp"), "--save-correction", kiv, "-o", Path("look.bmp") }, 1,
            "its result '" + Path("look.bmp") + "' would replace the reference picture '" + Path("look.bmp") + "'" },
        { "result over the source", { "--match", Path("scene.bmp"), Path("look.bmp"), "--save-correction", kiv, "-o", Path("scene.bmp") }, 1,
            "the result would replace the picture itself" },
        { "result over the correction", { "--match", Path("scene.bmp"), Path("look.bmp"), "--save-correction", kiv, "-o", kiv }, 1,
            "is the file of --save-correction '" + kiv + "'" },
        { "result over the chart reference", { "--match-chart", chart, "--corners", Corners(), "--chart-ref", Path("chart.txt"), "--save-correction", kiv, "-o", Path("chart.txt") }, 1,
            "would replace the chart reference '" + Path("chart.txt") + "'" },
        { "result not a regular file", { "--match", Path("scene.bmp"), Path("look.bmp"), "--save-correction", kiv, "-o", dir.string() + "/fifo.bmp" }, 1,
            "it is a FIFO, not a regular file" },
        { "result without a picture format", { "--match", Path("scene.bmp"), Path("look.bmp"), "--save-correction", kiv, "-o", Path("look.xyz") }, 1,
            "its result '" + Path("look.xyz") + "' is not a picture file name" },
        { "both commands", { "--match", Path("scene.bmp"), Path("look.bmp"), "--match-chart", chart, "--corners", Corners(), "--save-correction", kiv }, 2,
            "separate commands" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = Run(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(kivtest::ReadWhole(kiv), original);
        EXPECT_EQ(kivtest::ReadWhole(dir / "look.bmp"), reference);
        EXPECT_EQ(kivtest::ReadWhole(dir / "scene.bmp"), source);
        EXPECT_EQ(kivtest::ReadWhole(dir / "chart.txt"), chartText);
    }
}

} // namespace
