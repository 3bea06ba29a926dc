/*
 * Runs the kivcolor-render command through kivtest::RunRender and checks its exit status, its
 * standard output and error text, and the files it leaves in a temporary folder for each test.
 * SetUp saves TestPicture as photo.bmp. Each test writes a correction text with Correction,
 * renders with Render, and reads results back with Load and PixelsOf to compare pixel bytes. The
 * tests expect status 0 when everything is written, 1 when a correction, a picture or a write
 * fails, and 2 with the usage text for bad arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "CliTestUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

namespace {

namespace fs = std::filesystem;

// Five flat entries at black, pure red, green, blue and white. A correction of only these leaves
// an 8-bit render byte for byte unchanged, and in error messages they count as pairs 1 to 5.
const std::string Anchors = "flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";

struct Outcome : kivtest::Outcome {
    int ErrLines() const
    {
        // Counts newline characters in err, so a last message without a trailing newline is not
        // counted; tests use it to check how many error lines a run printed.
        int lines = 0;
        for (char c : err)
            lines += c == '\n';
        return lines;
    }
};

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A picture with a few solid colors and a gradient row.
KivPicture TestPicture()
{
    KivPicture picture(16, 12);
    const int colors[4][3] = { { 200, 100, 52 }, { 0, 0, 0 }, { 30, 160, 90 }, { 255, 255, 255 } }; // red, green, blue
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = picture.Row(y) + 3 * x;
            // Colors repeat in 4 x 4 blocks, shifted by one color per block row: pixel (4, 0)
            // takes colors[1], black, which APairMovesItsColor reads at Row(0) + 3 * 4.
            const int* c = colors[(x / 4 + y / 4) % 4];
            // Bytes go in blue, green, red order, so Row(y)[2] is red; the tests read the 200 of
            // colors[0] at index 2.
            p[0] = static_cast<std::uint8_t>(c[2]);
            p[1] = static_cast<std::uint8_t>(c[1]);
            p[2] = static_cast<std::uint8_t>(c[0]);
            // The last row becomes a gray ramp 0, 17, ..., 255 (x = 15 gives 255), which the gamma
            // test traces through the curve.
            if (y == 11)
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 17);
        }
    return picture;
}

std::vector<std::uint8_t> PixelsOf(const KivPicture& picture)
{
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < picture.Height(); ++y)
        pixels.insert(pixels.end(), picture.Row(y), picture.Row(y) + 3 * picture.Width());
    return pixels;
}

KivPicture Load(const fs::path& path)
{
    KivPicture picture;
    // EXPECT, not ASSERT: a failed load is reported with its path and the test continues with the
    // empty picture.
    EXPECT_EQ(LoadPicture(picture, path.string()), KivLoadOk) << path;
    return picture;
}

class RenderCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep the folders of concurrent runs and of different
        // tests apart; remove_all first clears anything a crashed earlier run left behind.
        dir = fs::temp_directory_path()
            / ("kivcolor-render-test-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        SavePictureBmp(TestPicture(), (dir / "photo.bmp").string());
    }
    void TearDown() override { fs::remove_all(dir); }

    // With a file-size limit in blocks of 512 bytes (0: none), set by the shell.
    Outcome Render(const std::vector<std::string>& args, int fileSizeBlocks = 0)
    {
        // The base outcome is aggregate-initialized into this file's Outcome, which adds only
        // ErrLines.
        return { kivtest::RunRender(args, dir.string(), fileSizeBlocks) };
    }

    std::string Correction(const std::string& text)
    {
        const fs::path path = dir / "look.kiv";
        // Every call overwrites the same look.kiv, so a test that needs two corrections must run
        // the first before writing the second.
        WriteText(path, text);
        return path.string();
    }

    fs::path dir;
};

TEST_F(RenderCli, AnchorsAloneLeaveThePictureUnchanged)
{
    for (const std::string bits : { "8", "6" }) {
        const fs::path out = dir / ("same" + bits + ".bmp");
        const Outcome run
            = Render({ "-c", Correction(Anchors), "-b", bits, "-o", out.string(), (dir / "photo.bmp").string() });
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Only the 8-bit render must match byte for byte; the 6-bit render is checked below on
        // values it keeps exactly.
        if (bits == "8") {
            EXPECT_EQ(PixelsOf(Load(out)), PixelsOf(TestPicture()));
        }
    }
    // The 6-bit cube is exact at multiples of 4: the solid colors other than 30, 90 survive.
    const KivPicture six = Load(dir / "same6.bmp");
    EXPECT_EQ(six.Width(), 16);
    EXPECT_EQ(six.Row(0)[2], 200);
    EXPECT_EQ(six.Row(0)[1], 100);
    EXPECT_EQ(six.Row(0)[0], 52);
    // Pixel 1 of the gray row is 17 in the source and comes back as 16 at 6 bits.
    EXPECT_EQ(six.Row(11)[3 * 1], 16); // 17 falls into the cell of 16
}

TEST_F(RenderCli, GammasShapeTheCurveBetweenTheAnchors)
{
    const fs::path out = dir / "gamma.bmp";
    const Outcome run
        = Render({ "-c", Correction("gamma 2 1 0.5\n" + Anchors), "-o", out.string(), (dir / "photo.bmp").string() });
    ASSERT_EQ(run.status, 0) << run.err;
    const KivPicture result = Load(out);
    for (int x = 0; x < 16; ++x) {
        // v is the gray ramp value at x. Red, gamma 2, must give 255 * sqrt(v), blue, gamma 0.5,
        // 255 * v squared, and green, gamma 1, exactly x * 17. For x = 5, v = 1/3: red is about
        // 147 and blue about 28.
        const double v = x * 17 / 255.0;
        const std::uint8_t* p = result.Row(11) + 3 * x;
        EXPECT_NEAR(p[2], 255 * std::pow(v, 1 / 2.0), 1.0) << x;
        EXPECT_EQ(p[1], x * 17) << x;
        EXPECT_NEAR(p[0], 255 * std::pow(v, 1 / 0.5), 1.0) << x;
    }
}

TEST_F(RenderCli, APairMovesItsColor)
{
    // The '#' line is a comment, and the gammas apply together with the pair; the pair must still
    // send (200, 100, 52) exactly to (220, 90, 40).
    const std::string correction = Correction("# warmer\ngamma 1 1.3 0.8\n" + Anchors + "pair 200 100 52  220 90 40\n");
    for (const std::string bits : { "8", "6" }) {
        const fs::path out = dir / ("moved" + bits + ".bmp");
        const Outcome run = Render({ "-b", bits, "-c", correction, "-o", out.string(), (dir / "photo.bmp").string() });
        ASSERT_EQ(run.status, 0) << run.err;
        const KivPicture result = Load(out);
        // Pixel (0, 0) lies in the colors[0] block, the pair's source, so at both bit depths it
        // must land exactly on the destination.
        const std::uint8_t* moved = result.Row(0); // (200, 100, 52)
        EXPECT_EQ(moved[2], 220) << bits;
        EXPECT_EQ(moved[1], 90) << bits;
        EXPECT_EQ(moved[0], 40) << bits;
        const std::uint8_t* black = result.Row(0) + 3 * 4;
        // Black is a flat anchor, so it stays 0 despite the gammas and the pair.
        EXPECT_EQ(black[0] + black[1] + black[2], 0) << bits;
    }
}

TEST_F(RenderCli, JpegOutputByExtensionAndQuality)
{
    const std::string correction = Correction(Anchors);
    const fs::path input = dir / "photo.bmp";
    // -q takes its value as the next argument or attached, as in -q5, and the extension is matched
    // regardless of case (best.JPEG).
    ASSERT_EQ(Render({ "-c", correction, "-q", "100", "-o", (dir / "best.JPEG").string(), input.string() }).status, 0);
    ASSERT_EQ(Render({ "-c", correction, "-q5", "-o", (dir / "poor.jpg").string(), input.string() }).status, 0);
    const KivPicture best = Load(dir / "best.JPEG");
    ASSERT_EQ(best.Width(), 16);
    ASSERT_EQ(best.Height(), 12);
    // Red of pixel (1, 1), 200 in the source, may drift by 8 under lossy coding; the size
    // comparison shows the quality reaches the encoder.
    EXPECT_NEAR(best.Row(1)[3 * 1 + 2], 200, 8);
    EXPECT_GT(fs::file_size(dir / "best.JPEG"), fs::file_size(dir / "poor.jpg"));
}

// WebP, HEIC, AVIF and JPEG XL by the output's extension, -q their quality; each result also
// reads back as an input.
TEST_F(RenderCli, NewFormatsByExtensionAndQuality)
{
    const std::string correction = Correction(Anchors);
    const fs::path input = dir / "photo.bmp";
    for (const char* extension : { ".webp", ".heic", ".AVIF", ".jxl" }) {
        SCOPED_TRACE(extension);
        const fs::path best = dir / (std::string("best") + extension), poor = dir / (std::string("poor") + extension);
        ASSERT_EQ(Render({ "-c", correction, "-q", "96", "-o", best.string(), input.string() }).status, 0);
        ASSERT_EQ(Render({ "-c", correction, "-q", "5", "-o", poor.string(), input.string() }).status, 0);
        const KivPicture picture = Load(best);
        ASSERT_EQ(picture.Width(), 16);
        ASSERT_EQ(picture.Height(), 12);
        EXPECT_NEAR(picture.Row(1)[3 * 1 + 2], 200, 12);
        EXPECT_GT(fs::file_size(best), fs::file_size(poor));
        const fs::path again = dir / "again.png";
        // Reading each new file as an input shows the format loads as well as saves; again.png is
        // overwritten on each pass.
        EXPECT_EQ(Render({ "-c", correction, "-o", again.string(), best.string() }).status, 0);
        EXPECT_EQ(Load(again).Width(), 16);
    }
    // An unknown --raw-space value is a usage error (status 2), and the message quotes the value
    // given.
    const Outcome wrong = Render({ "-c", correction, "--raw-space", "prophoto", "-o", (dir / "x.png").string(),
        input.string() });
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--raw-space takes srgb or adobe, not 'prophoto'"), std::string::npos) << wrong.err;
}

TEST_F(RenderCli, MalformedCorrectionWritesNothing)
{
    const fs::path out = dir / "result.bmp";
    const Outcome run = Render({ "-c", Correction("# look\n" + Anchors + "pair 1 2 3 4 5\n"), "-o", out.string(),
        (dir / "photo.bmp").string() });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("look.kiv:7: expected 6 numbers after 'pair', got 5"), std::string::npos) << run.err;
    EXPECT_EQ(run.ErrLines(), 1);
    EXPECT_FALSE(fs::exists(out));

    // A missing correction file counts as a failed run (1), not a usage error (2), and still
    // writes nothing.
    EXPECT_EQ(
        Render({ "-c", (dir / "none.kiv").string(), "-o", out.string(), (dir / "photo.bmp").string() }).status, 1);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(RenderCli, EachFailedPictureIsReportedAndTheOthersWritten)
{
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "other");
    fs::copy_file(dir / "photo.bmp", dir / "other" / "photo.bmp");
    SavePictureBmp(TestPicture(), (dir / "second.BMP").string());
    WriteText(dir / "damaged.jpg", "not a JPEG at all");
    WriteText(dir / "notes.txt", "text");
    // A 2 x 1 BMP of 32 bits per pixel.
    std::string bmp32 = std::string("BM") + std::string(52, '\0') + std::string(8, '\x7f');
    // put stores v little-endian, lowest byte first, in bmp32[at] to bmp32[at + bytes - 1]. The
    // string is 2 + 52 + 8 = 62 bytes, the value put at offset 2, and the eight 0x7f bytes follow
    // the first 54 bytes, the value put at offset 10.
    auto put = [&bmp32](int at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp32[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(2, 62, 4), put(10, 54, 4), put(14, 40, 4), put(18, 2, 4), put(22, 1, 4), put(26, 1, 2), put(28, 32, 2);
    WriteText(dir / "deep.bmp", bmp32);

    // photo.bmp and second.BMP should be written. missing, damaged, deep and notes fail, and
    // other/photo.bmp fails because out/photo.bmp already belongs to the first photo.bmp: five
    // failures.
    const std::vector<std::string> inputs
        = { "photo.bmp", "missing.bmp", "damaged.jpg", "deep.bmp", "notes.txt", "second.BMP", "other/photo.bmp" };
    std::vector<std::string> args = { "-c", Correction(Anchors), "-o", (dir / "out").string() };
    for (const auto& name : inputs)
        args.push_back((dir / name).string());
    const Outcome run = Render(args);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.ErrLines(), 6) << run.err; // one per failed picture and the closing line
    for (const char* expected : { "missing.bmp: file not found", "damaged.jpg: cannot read", "deep.bmp: not supported: 32 bits per pixel; only 24-bit BMP files open",
             "notes.txt: not a picture file name", "other/photo.bmp: its result", "2 of 7 written; failed: " })
        EXPECT_NE(run.err.find(expected), std::string::npos) << expected << "\n" << run.err;
    // The folder result holds the first photo.bmp unchanged by the anchors, so the second copy did
    // not overwrite it.
    EXPECT_EQ(PixelsOf(Load(dir / "out" / "photo.bmp")), PixelsOf(TestPicture()));
    EXPECT_TRUE(fs::exists(dir / "out" / "second.BMP"));
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "out"))
        ++files;
    // Only the two successes are in out; the failures left no file there.
    EXPECT_EQ(files, 2);
}

TEST_F(RenderCli, RenderFailureAndSelfReplacementAreRefused)
{
    const fs::path input = dir / "photo.bmp";
    const std::string before = kivtest::ReadWhole(input);

    // Two pairs with one source color cannot be fitted.
    Outcome run = Render(
        { "-c", Correction(Anchors + "pair 0 0 0 10 10 10\n"), "-o", (dir / "r.bmp").string(), input.string() });
    // The flat lines are pairs 1 to 5 and the extra line is pair 6, whose source (0, 0, 0) repeats
    // flat 0 0 0. Two lines are expected, the general message and then the cause, both prefixed
    // with the program name and input path.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
        "kivcolor-render: " + input.string() + ": Error during rendering. Try to change some colors\n"
            + "kivcolor-render: " + input.string() + ": Pairs 1 and 6 have the same source color (0, 0, 0).\n");
    EXPECT_FALSE(fs::exists(dir / "r.bmp"));

    // A result never replaces its own picture, named directly or through the folder.
    run = Render({ "-c", Correction(Anchors), "-o", input.string(), input.string() });
    // The output names the input itself; the next run gives the folder, where the result would
    // again be dir/photo.bmp.
    EXPECT_EQ(run.status, 1);
    run = Render({ "-c", Correction(Anchors), "-o", dir.string(), input.string() });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.ErrLines(), 1);
    // Neither refused run touched the input's bytes.
    EXPECT_EQ(kivtest::ReadWhole(input), before);
}

// Past the file-size limit the write fails with a message instead of the program
// being killed; the old result stays and no temporary is left.
TEST_F(RenderCli, WritingPastTheFileSizeLimitFailsAndKeepsTheOldFile)
{
    // 300 x 200 pixels at 3 bytes each is 180000 bytes, far past the limit of 40 * 512 = 20480
    // bytes given below; both outputs are expected to cross it.
    KivPicture big(300, 200);
    for (int y = 0; y < big.Height(); ++y)
        for (int i = 0; i < big.Width() * 3; ++i)
            big.Row(y)[i] = static_cast<std::uint8_t>((i * 31 + y * 17) % 251);
    SavePictureBmp(big, (dir / "big.bmp").string());
    for (const char* name : { "old.bmp", "old.jpg" }) {
        SCOPED_TRACE(name);
        const fs::path out = dir / name;
        // Existing content that must survive the failed write.
        WriteText(out, "the old result");
        const Outcome run
            = Render({ "-c", Correction(Anchors), "-q", "100", "-o", out.string(), (dir / "big.bmp").string() }, 40);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(out.string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        EXPECT_EQ(kivtest::ReadWhole(out), "the old result");
        // Temporaries are recognized by .kivtmp in their name; none may remain in dir after a
        // failure.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".kivtmp"), std::string::npos) << entry.path();
    }
}

TEST_F(RenderCli, UsageAndHelp)
{
    const Outcome help = Render({ "--help" });
    EXPECT_EQ(help.status, 0);
    // Help goes to standard output with status 0, unlike the usage text of errors, which the loop
    // below finds in err.
    for (const char* part : { "Usage:", "-c CORRECTION", "-b 8|6", "-q QUALITY", "-o FOLDER", "gamma R G B",
             "pair SR SG SB DR DG DB", "flat R G B", "Exit status", "Example" })
        EXPECT_NE(help.out.find(part), std::string::npos) << part;

    const std::string c = Correction(Anchors);
    const std::string in = (dir / "photo.bmp").string(), out = (dir / "r.bmp").string();
    // Each list must give status 2 with the usage text, and none may create r.bmp, as checked
    // after the loop.
    const std::vector<std::vector<std::string>> bad = {
        {}, { "-c", c, "-o", out }, // no input
        { "-c", c, in }, // no output
        { "-o", out, in }, // no correction
        { "-c", c, "-b", "7", "-o", out, in }, // bits
        { "-c", c, "-q", "101", "-o", out, in }, // quality
        { "-c", c, "-q", "x", "-o", out, in }, //
        { "-c", c, "-x", "-o", out, in }, // unknown option
        { "-c", c, "-o", out, in, in }, // several pictures need a folder
        { "-c", c, "-o", (dir / "r.gif").string(), in }, // unknown output type
        { "-c", c, "-c", c, "-o", out, in }, // twice
        { "-c", c, "-o", out, in, "-q" }, // missing value
    };
    for (const auto& args : bad) {
        const Outcome run = Render(args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << ::testing::PrintToString(args);
    }
    EXPECT_FALSE(fs::exists(out));
}

} // namespace

// Several pictures run at once: each result is the one its picture gets alone, a clash
// of result names is settled in the pictures' order (a picture that fails claims no
// name), and the closing line counts the pictures and megapixels written.
TEST_F(RenderCli, ABatchWritesWhatEachPictureGetsAloneAndReportsItsThroughput)
{
    // With a gamma and a pair, the results differ from the inputs, so the comparison with single
    // runs is meaningful.
    const std::string look = Correction(Anchors + "gamma 1.2 1 0.9\npair 200 100 52 180 120 60\n");
    std::vector<std::string> names;
    for (int i = 0; i < 7; ++i) {
        // Sizes run from 40 x 30 to 88 x 36, each picture filled with a different byte pattern
        // through i.
        KivPicture picture(40 + 8 * i, 30 + i);
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width() * 3; ++x)
                picture.Row(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + i * 29) % 256);
        // Odd i gives a JPEG at quality 90 and even i a BMP: p0.bmp, p1.jpg, ..., p6.bmp.
        names.push_back("p" + std::to_string(i) + (i % 2 ? ".jpg" : ".bmp"));
        if (i % 2)
            SavePictureJpeg(picture, (dir / names.back()).string(), 90);
        else
            SavePictureBmp(picture, (dir / names.back()).string());
    }
    // p7.bmp in two folders: the first copy is damaged and fails; the second is refused before
    // anything is written, since its result would be the same file.
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    WriteText(dir / "a" / "p7.bmp", "BM damaged");
    fs::copy_file(dir / "photo.bmp", dir / "b" / "p7.bmp");
    fs::create_directories(dir / "alone");
    fs::create_directories(dir / "all");

    // The time in a result's history as SOURCE_DATE_EPOCH says, so that runs compare byte for byte.
    ::setenv("SOURCE_DATE_EPOCH", "1797540675", 1);
    long long pixels = 0;
    std::vector<std::string> args = { "-c", look, "-o", (dir / "all").string() };
    for (const std::string& name : names) {
        args.push_back((dir / name).string());
        // Each picture is rendered alone into alone/ as the reference; a single-picture run prints
        // nothing on standard output.
        const Outcome alone = Render({ "-c", look, "-o", (dir / "alone" / name).string(), (dir / name).string() });
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(alone.out, "");
        const KivPicture picture = Load(dir / name);
        // Sizes from the inputs: 1200 + 1488 + 1792 + 2112 + 2448 + 2800 + 3168 = 15008 pixels.
        pixels += static_cast<long long>(picture.Width()) * picture.Height();
    }
    args.push_back((dir / "a" / "p7.bmp").string());
    args.push_back((dir / "b" / "p7.bmp").string());
    const Outcome run = Render(args);

    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(dir / "all" / "p7.bmp"));
    EXPECT_NE(run.err.find("a/p7.bmp: cannot read"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("b/p7.bmp: "), std::string::npos) << run.err;
    // Nine inputs: the seven pictures and the two p7.bmp; seven are written.
    EXPECT_NE(run.err.find("7 of 9 written; failed: "), std::string::npos) << run.err;
    // Batch results must match single runs byte for byte, which needs the fixed SOURCE_DATE_EPOCH
    // set above.
    for (const std::string& name : names)
        EXPECT_EQ(kivtest::ReadWhole(dir / "all" / name), kivtest::ReadWhole(dir / "alone" / name)) << name;
    char expected[100];
    // 15008 pixels / 1e6 with %.1f prints 0.0, so output must begin "kivcolor-render: 7 pictures,
    // 0.0 megapixels in "; the count is of pictures written, not the nine given.
    std::snprintf(expected, sizeof expected, "kivcolor-render: 7 pictures, %.1f megapixels in ", pixels / 1e6);
    // rfind at position 0 matches only at the start, making this a prefix test.
    EXPECT_EQ(run.out.rfind(expected, 0), 0u) << run.out;
    EXPECT_NE(run.out.find(" pictures/s, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" megapixels/s\n"), std::string::npos) << run.out;
    ::unsetenv("SOURCE_DATE_EPOCH");
}
