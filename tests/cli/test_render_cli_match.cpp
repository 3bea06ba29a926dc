// kivcolor-render's match commands: --match-chart and --match.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "../core/ChartTestUtil.h"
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
#include "picture/KivPictureIo.h"

namespace {

namespace fs = std::filesystem;
using kivtest::Outcome;

// Writes the text byte for byte in binary mode. The temporary stream is flushed and closed at the
// end of the statement, so the file is complete before the next line reads it.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test gets a fresh folder that SetUp fills with the inputs both commands need: a photo of
// the 24-patch chart, a CGATS reference of the same chart, a scene, a recolored copy of it, a
// scene one pixel wider and a picture with nothing drawn on it.
class RenderCliMatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name make the folder distinct for every test, and for
        // copies of the suite run side by side.
        dir = fs::temp_directory_path()
            / ("kivcolor-render-match-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run with the same process id and test name left behind, so no
        // stale file can satisfy a check.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const KivLabConverter lab;
        // The patch colors are taken in the chart's own order. shot is handed to the photo maker,
        // and its corner arrays later supply every --corners text and the corners a search must
        // find.
        const KivChartReference chart = KivColorChecker24(lab);
        std::vector<std::array<double, 3>> colors;
        for (const KivChartPatch& p : chart.Patches)
            colors.push_back({ p.Rgb[0], p.Rgb[1], p.Rgb[2] });
        SavePictureBmp(kivtest::MakeChartPhoto(360, 240, colors, shot), Path("chart.bmp"));
        // Only the sRGB fields are given: one row per patch, with the chart's ids and the
        // six-decimal values of std::to_string. The first test expects the correction made from
        // this file to equal the one from the built-in reference byte for byte.
        std::string cgats = "CGATS.17\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B\nEND_DATA_FORMAT\nBEGIN_DATA\n";
        for (const KivChartPatch& p : chart.Patches)
            cgats += p.Id + " " + std::to_string(p.Rgb[0]) + " " + std::to_string(p.Rgb[1]) + " " + std::to_string(p.Rgb[2]) + "\n";
        WriteText(dir / "chart.txt", cgats + "END_DATA\n");
        const KivPicture scene = kivtest::MakeScene(160, 120);
        SavePictureBmp(scene, Path("scene.bmp"));
        // The look applies one curve per channel: green is raised to the power 0.8, red and blue
        // to 1.1. A mid gray of 128 becomes about 147 in green and about 120 in red and blue,
        // which gives --match a known change to find.
        SavePictureBmp(kivtest::Transform(scene,
                           [](const double in[3], double out[3]) {
                               for (int c = 0; c < 3; ++c)
                                   out[c] = 255 * std::pow(in[c] / 255, c == 1 ? 0.8 : 1.1);
                           }),
            Path("look.bmp"));
        // One column wider than scene.bmp, so --match must refuse the pair for differing in size.
        SavePictureBmp(kivtest::MakeScene(161, 120), Path("wide.bmp"));
        // Left as constructed, with nothing drawn. The bad-input cases use it where no chart can
        // be found and where too few distinct colors exist.
        KivPicture flat(160, 120);
        SavePictureBmp(flat, Path("flat.bmp"));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // The corners as --corners takes them; with a precision, as the program prints them.
    std::string Corners(int decimals = 6) const
    {
        std::string text;
        char number[40];
        // Eight numbers, corner by corner with x before y, joined by commas.
        for (int i = 0; i < 4; ++i)
            for (const double v : { shot.CornerX[i], shot.CornerY[i] }) {
                std::snprintf(number, sizeof number, "%.*f", decimals, v);
                std::string t = number;
                // With one decimal a trailing ".0" is dropped, so 20.0 prints as "20" while 20.5
                // stays "20.5". Other precisions keep every digit.
                if (decimals == 1 && t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0)
                    t.resize(t.size() - 2);
                text += (text.empty() ? "" : ",") + t;
            }
        return text;
    }

    Outcome Run(const std::vector<std::string>& args) { return kivtest::RunRender(args, dir.string()); }

    // Passed to the photo maker when SetUp draws chart.bmp. Corners reads it, and so do the tests
    // that compare printed or found corners.
    kivtest::ChartShot shot;
    fs::path dir;
};

// With -o, the result must be exactly what the library renders from the saved correction. A CGATS
// reference of the same colors must produce the same file.
TEST_F(RenderCliMatch, ChartMatchPrintsTheTableSavesAndRenders)
{
    const Outcome run = Run({ "--match-chart", Path("chart.bmp"), "--corners", Corners(), "--save-correction",
        Path("chart.kiv"), "-o", Path("chart-after.bmp") });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("ColorChecker Classic 24 (4 x 6 patches)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("A1   dark skin"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("24 of 24 patches used"), std::string::npos) << run.out;
    const KivCorrection correction = KivReadCorrectionFile(Path("chart.kiv"));
    // The pair count is pinned, so any change to what a chart match saves shows up here.
    EXPECT_EQ(correction.Pairs.size(), 29u);

    // The rendered file is the ordinary render of the photo with the saved correction.
    KivPicture photo, after;
    ASSERT_EQ(LoadPicture(photo, Path("chart.bmp")), KivLoadOk);
    ASSERT_EQ(LoadPicture(after, Path("chart-after.bmp")), KivLoadOk);
    // The expected picture is rendered in-process from the correction read back from chart.kiv.
    // This proves the -o output and the saved file agree with each other.
    KivMatrix pixels(photo);
    const auto expected = KivRenderPicture(*KivFit(correction), pixels, 8);
    EXPECT_TRUE(kivtest::SamePixelsOf(*expected, after));

    // The same chart given as a CGATS file of its sRGB values: the same correction.
    const Outcome fromFile = Run({ "--match-chart", Path("chart.bmp"), "--corners", Corners(), "--chart-ref",
        Path("chart.txt"), "--save-correction", Path("file.kiv") });
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    // Byte equality, not closeness: the six-decimal sRGB values in chart.txt must lead to the very
    // same correction as the built-in reference.
    EXPECT_EQ(kivtest::ReadWhole(dir / "file.kiv"), kivtest::ReadWhole(dir / "chart.kiv"));
}

// The corners in a rotated or mirrored order: the colors show the chart's order, which is
// taken and said, and printed as the corners used; never a correction that turns black white.
TEST_F(RenderCliMatch, CornerOrderIsCheckedAgainstTheColors)
{
    // Given in the right order, the corners produce no warning at all.
    const Outcome right = Run({ "--match-chart", Path("chart.bmp"), "--corners", Corners(), "--save-correction", Path("right.kiv") });
    ASSERT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(right.err, "");
    // The program prints the corners it used in its one-decimal form, which Corners(1) reproduces.
    const std::string used = "corners " + Corners(1) + "\n";
    EXPECT_NE(right.out.find(used), std::string::npos) << right.out;
    struct Case {
        const char* what;
        int order[4];
    };
    // Each order lists which true corner is given first, second, third and fourth. { 2, 3, 0, 1 }
    // starts at the third corner, which is a half turn.
    const Case cases[] = {
        { "turned half round", { 2, 3, 0, 1 } },
        { "mirrored", { 1, 0, 3, 2 } },
        { "starting at the wrong corner", { 3, 0, 1, 2 } },
        { "the other way round", { 0, 3, 2, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string corners;
        for (int i = 0; i < 4; ++i)
            corners += (i ? "," : "") + std::to_string(shot.CornerX[c.order[i]]) + "," + std::to_string(shot.CornerY[c.order[i]]);
        const Outcome run = Run({ "--match-chart", Path("chart.bmp"), "--corners", corners, "--save-correction", Path("turned.kiv") });
        ASSERT_EQ(run.status, 0) << run.err;
        // A wrong order is not an error. The status stays 0, a warning goes to standard error, the
        // true order is printed, and the saved file equals right.kiv byte for byte.
        EXPECT_NE(run.err.find("the corners were given in another order than the chart's colors show"), std::string::npos) << run.err;
        EXPECT_NE(run.out.find(used), std::string::npos) << run.out;
        EXPECT_EQ(kivtest::ReadWhole(dir / "turned.kiv"), kivtest::ReadWhole(dir / "right.kiv"));
    }
    const KivCorrection correction = KivReadCorrectionFile(Path("right.kiv"));
    // Checked on right.kiv alone, because every turned order above must already equal it.
    EXPECT_LT(correction.Pairs[0].Dest[0] + correction.Pairs[0].Dest[1] + correction.Pairs[0].Dest[2], 60); // black stays dark
}

// Without --corners the chart is found; the corners used are printed in the --corners form,
// and the last line sums the match up.
TEST_F(RenderCliMatch, ChartIsFoundWithoutCornersAndSummedUp)
{
    // Without --corners, the command must search the picture for the chart itself.
    const Outcome run = Run({ "--match-chart", Path("chart.bmp"), "--save-correction", Path("found.kiv") });
    ASSERT_EQ(run.status, 0) << run.err;
    // The leading newline makes the match start at the beginning of a line, so the word "corners"
    // inside another line cannot be taken.
    const std::size_t at = run.out.find("\ncorners ");
    ASSERT_NE(at, std::string::npos) << run.out;
    double xy[8];
    // All eight numbers must parse. The newline in the format is whitespace, so it also matches
    // the newline copied from the output.
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "\ncorners %lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &xy[0], &xy[1], &xy[2], &xy[3],
                  &xy[4], &xy[5], &xy[6], &xy[7]),
        8)
        << run.out;
    // The pitch is a fifth of the top edge's width in x, and each found corner must lie within a
    // quarter of it. With corners 300 pixels apart, the pitch is 60 and the tolerance 15 pixels.
    const double pitch = (shot.CornerX[1] - shot.CornerX[0]) / 5;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(xy[2 * i], shot.CornerX[i], pitch / 4) << i;
        EXPECT_NEAR(xy[2 * i + 1], shot.CornerY[i], pitch / 4) << i;
    }
    // The last line, exactly in its form.
    const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    double before = 0, loo = 0, matrix = 0;
    char end = 0;
    // The %c after the last number must catch the line's own newline. A count of 4 together with
    // end == '\n' proves nothing follows the third value.
    ASSERT_EQ(std::sscanf(last.c_str(), "chart: 24 patches, 24 used; mean dE2000 before %lf, leave-one-out %lf, 3x3 matrix %lf%c",
                  &before, &loo, &matrix, &end),
        4)
        << last;
    EXPECT_EQ(end, '\n');
    // The photo must be well off before the match, and the leave-one-out figure must still improve
    // on it.
    EXPECT_GT(before, 5);
    EXPECT_LT(loo, before);
}

// A photo in Display P3 of the chart under a cast: read through its profile, the result,
// which keeps that profile, shows the reference colors.
TEST_F(RenderCliMatch, PhotoIsReadThroughItsOwnProfile)
{
    const std::vector<std::uint8_t> icc = kivtest::DisplayP3Profile();
    const KivChartReference chart = KivColorChecker24(KivLabConverter());
    const KivPicture photo = kivtest::ChartInProfile(chart, icc, 40);
    {
        // The PNG is written with the profile's bytes as its last argument, so the command has to
        // read the photo through them.
        std::FILE* file = std::fopen(Path("p3.png").c_str(), "wb");
        ASSERT_TRUE(file);
        KivWritePng(file, photo, nullptr, 8, &icc);
        std::fclose(file);
    }
    // With 40-pixel patches, these are the centers of the four corner patches: 20 + 5 x 40 = 220
    // across and 20 + 3 x 40 = 140 down.
    const Outcome run = Run({ "--match-chart", Path("p3.png"), "--corners", "20,20,220,20,220,140,20,140", "--save-correction",
        Path("p3.kiv"), "-o", Path("p3-after.png") });
    ASSERT_EQ(run.status, 0) << run.err;
    KivLoadedPicture after;
    ASSERT_EQ(LoadPicture(after, Path("p3-after.png")), KivLoadOk);
    // The result must carry the photo's profile byte for byte.
    EXPECT_EQ(after.Meta.Icc, icc);
    // Each patch's middle, read through the profile, against the published L*a*b*.
    const KivLabConverter throughP3(icc);
    double sum = 0;
    for (int i = 0; i < 24; ++i) {
        double mean[3] = {};
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                // Patch i sits in row i / 6 and column i % 6 of 40-pixel cells. The 20 by 20
                // window starts 10 pixels in, keeping to the middle of the cell and away from its
                // edges. For i = 7 it covers x and y from 50 to 69.
                const std::uint8_t* p = after.Picture.Row(i / 6 * 40 + 10 + y) + 3 * (i % 6 * 40 + 10 + x);
                for (int c = 0; c < 3; ++c)
                    mean[c] += p[2 - c] / 400.0;
            }
        // The average is read through the P3 profile, as a viewer honoring the kept profile would
        // read it, and compared with the chart's published L*a*b*.
        const KivLab shown = throughP3.ToLab(mean);
        const double* l = chart.Patches[i].Lab;
        sum += KivDeltaE2000(shown, { l[0], l[1], l[2] });
    }
    // Printed so that each run shows how far the mean stays under the 1.5 limit.
    std::printf("mean dE2000 of the result through its profile: %.2f\n", sum / 24);
    EXPECT_LT(sum / 24, 1.5);
}

TEST_F(RenderCliMatch, PictureMatchPrintsTheSummaryAndSaves)
{
    // Twelve pairs are asked for. The summary lines and the saved correction are checked, not the
    // pixels.
    const Outcome run = Run({ "--match", Path("scene.bmp"), Path("look.bmp"), "--pairs", "12", "--save-correction",
        Path("look.kiv") });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("rendered with the pairs"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("best 3 x 3 matrix plus offset"), std::string::npos) << run.out;
    const KivCorrection correction = KivReadCorrectionFile(Path("look.kiv"));
    // The saved pair count must lie in a band around the twelve requested: more than 5 and at most
    // 17.
    EXPECT_GT(correction.Pairs.size(), 5u);
    EXPECT_LE(correction.Pairs.size(), 17u);
}

// Bad input: a message, an exit status, and the correction file as it was.
TEST_F(RenderCliMatch, BadInputChangesNothing)
{
    // Every case points --save-correction at this file. It must stay byte for byte as written
    // after each case, which also means every later case starts from the same file.
    const std::string kiv = Path("keep.kiv");
    const std::string original = "# mine\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";
    WriteText(kiv, original);
    // A reference that declares LAB_L and LAB_A but no LAB_B, and has no data rows. The expected
    // message points at its third line.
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
        // Offset 28 of a BMP is the low byte of the header's bits-per-pixel field. Only that byte
        // changes; the pixel data stays 24-bit.
        bytes[28] = 8;
        std::ofstream(Path("palette.bmp"), std::ios::binary) << bytes;
        SavePicturePng(kivtest::MakeScene(160, 120), nullptr, Path("cut.png"), 8);
        const std::string png = kivtest::ReadWhole(Path("cut.png"));
        // Only the first half of a valid PNG's bytes is kept, so the decoder fails partway
        // through.
        std::ofstream(Path("cut.png"), std::ios::binary | std::ios::trunc) << png.substr(0, png.size() / 2);
    }
    // A FIFO under a picture name, for the case whose result names it.
    ASSERT_EQ(::mkfifo(Path("fifo.bmp").c_str(), 0644), 0);
    // The inputs' contents, compared after every case: no case may touch an input.
    const std::string reference = kivtest::ReadWhole(dir / "look.bmp"), source = kivtest::ReadWhole(dir / "scene.bmp"),
                      chartText = kivtest::ReadWhole(dir / "chart.txt");
    // Status 2 marks a command line that cannot be used as given: malformed or out-of-range
    // options, a missing --save-correction, or both commands at once. Status 1 marks a well-formed
    // command that fails on its files. "corner far outside" puts its second corner at x 1000 in a
    // photo 360 pixels wide. "crossed corners" gives the corners in an order whose edges cross.
    const Case cases[] = {
        { "palette picture", { "--match", Path("palette.bmp"), Path("look.bmp"), "--save-correction", kiv }, 1,
            "8 bits per pixel (palette colors); only 24-bit BMP files open" },
        { "damaged picture", { "--match", Path("scene.bmp"), Path("cut.png"), "--save-correction", kiv }, 1,
            "cannot read the picture (Read Error)" },
        { "corner far outside", { "--match-chart", chart, "--corners", "10,10,1000,10,300,200,10,200", "--save-correction", kiv }, 1,
            "The second corner (1000, 10) lies far outside the picture (360 x 240)." },
        { "no chart to find", { "--match-chart", Path("flat.bmp"), "--save-correction", kiv }, 1, "No chart was found in the picture" },
        { "corners that match no order", { "--match-chart", Path("scene.bmp"), "--corners", "20,20,140,20,140,100,20,100", "--save-correction", kiv }, 1,
            "do not match the chart's colors" },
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
    // A case only needs its expected text somewhere in standard error. The correction file and all
    // three inputs are then checked again, so any case that wrote something fails at once.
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
