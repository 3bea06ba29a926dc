// kivcolor-render's results carry the correction that made them, and it reads and writes it back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CliTestUtil.h"
#include "ExiftoolUtil.h"
#include "PictureTestUtil.h"
#include "base/KivError.h"
#include "document/KivCorrectionFile.h"
#include "document/KivRecipe.h"
#include "picture/KivPictureFile.h"

namespace {

using kivtest::Outcome;

// The correction of warm.kiv, as its lines say it.
const char* const WarmText = "gamma 1 0.85 1.1\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\n"
                             "flat 255 255 255\npair 180 140 120  200 145 110\npair 40 -1 60  30 50 70\nflat 90 90 90\n";

// Checks a parsed correction against WarmText line by line: first the three gammas, then eight
// pairs in the order their lines appear.
void ExpectWarm(const KivCorrection& c)
{
    // Exact equality: reading the correction back from a result must give the same numbers, not
    // merely close ones.
    EXPECT_EQ(c.Gammas[0], 1.0L);
    EXPECT_EQ(c.Gammas[1], 0.85L);
    EXPECT_EQ(c.Gammas[2], 1.1L);
    ASSERT_EQ(c.Pairs.size(), 8u);
    // The five flat lines come first and the two pair lines take indexes 5 and 6. The last flat
    // line stays at index 7, after them, with equal source and destination. The -1 in pair 6 is
    // kept exactly as written.
    const int sources[8][3] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 },
        { 180, 140, 120 }, { 40, -1, 60 }, { 90, 90, 90 } };
    const int dests[8][3] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 },
        { 200, 145, 110 }, { 30, 50, 70 }, { 90, 90, 90 } };
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // Only lines written as "pair" are two-color pairs.
        EXPECT_EQ(c.Pairs[i].TwoColors, i == 5 || i == 6);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(c.Pairs[i].Source[k], sources[i][k]);
            EXPECT_EQ(c.Pairs[i].Dest[k], dests[i][k]);
        }
    }
}

// Each test gets a folder with a small PNG photo and warm.kiv holding WarmText.
class RenderCliRecipe : public ::testing::Test {
protected:
    Outcome Render(const std::vector<std::string>& args) { return kivtest::RunRender(args, dir.Path().string()); }

    void SetUp() override
    {
        photo = dir / "photo.png";
        SavePicturePng(kivtest::MakePhoto(24, 16), nullptr, photo, 8);
        warm = dir / "warm.kiv";
        std::ofstream(warm) << WarmText;
    }

    kivtest::TempDir dir;
    std::string photo, warm;
};

// Each of the seven formats keeps metadata. Every result must hold the full correction, its cube
// bits and a version, and --extract-correction must write it back out as a correction file.
TEST_F(RenderCliRecipe, EveryResultCarriesItsCorrectionAndItsCubeBits)
{
    for (const char* extension : { ".jpg", ".png", ".tif", ".webp", ".heic", ".avif", ".jxl" }) {
        SCOPED_TRACE(extension);
        const std::string result = dir / (std::string("result") + extension);
        const Outcome run = Render({ "-c", warm, "-b", "6", "-o", result, photo });
        ASSERT_EQ(run.status, 0) << run.err;
        const KivRecipe recipe = KivReadRecipe(result);
        ExpectWarm(recipe.Correction);
        EXPECT_EQ(recipe.CubeBits, 6);
        EXPECT_FALSE(recipe.Version.empty());

        // Written out as a correction file, it is that correction.
        const std::string extracted = dir / "extracted.kiv";
        const Outcome extract = Render({ "--extract-correction", result, extracted });
        ASSERT_EQ(extract.status, 0) << extract.err;
        ExpectWarm(KivReadCorrectionFile(extracted));
    }
    // A BMP keeps no metadata, so no recipe either.
    ASSERT_EQ(Render({ "-c", warm, "-o", dir / "result.bmp", photo }).status, 0);
    // A BMP result carries no metadata, so reading its recipe throws.
    EXPECT_THROW(KivReadRecipe(dir / "result.bmp"), KivError);
}

TEST_F(RenderCliRecipe, AResultServesAsTheCorrectionWithItsBits)
{
    ASSERT_EQ(Render({ "-c", warm, "-b", "6", "-o", dir / "result.jpg", photo }).status, 0);
    // The same pixels as the correction file with the same cube, and the same cube without -b.
    ASSERT_EQ(Render({ "-c", warm, "-b", "6", "-o", dir / "by-file.png", photo }).status, 0);
    // Given without -b, the result's recorded cube bits, 6, are used. The pixels therefore equal
    // those of by-file.png, which was rendered with -b 6.
    const Outcome run = Render({ "-c", dir / "result.jpg", "-o", dir / "by-picture.png", photo });
    ASSERT_EQ(run.status, 0) << run.err;
    KivPicture byFile, byPicture;
    ASSERT_EQ(LoadPicture(byFile, dir / "by-file.png"), KivLoadOk);
    ASSERT_EQ(LoadPicture(byPicture, dir / "by-picture.png"), KivLoadOk);
    EXPECT_TRUE(kivtest::SamePixels(byFile, byPicture));
    // -b still chooses.
    ASSERT_EQ(Render({ "-c", dir / "result.jpg", "-b", "8", "-o", dir / "eight.png", photo }).status, 0);
    EXPECT_EQ(KivReadRecipe(dir / "eight.png").CubeBits, 8);

    // The skip comes after the pixel checks, so only the history checks depend on exiftool.
    if (!kivtest::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed: the history it lists is not checked";
    // The result of a result keeps the first entry of its history and adds its own.
    ASSERT_EQ(Render({ "-c", warm, "-o", dir / "again.jpg", dir / "result.jpg" }).status, 0);
    // again.jpg renders result.jpg as its picture, so its history lists two actions: the inherited
    // one and its own.
    EXPECT_EQ(kivtest::Exiftool("-XMP-xmpMM:HistoryAction", dir / "result.jpg"), "edited\n");
    EXPECT_EQ(kivtest::Exiftool("-XMP-xmpMM:HistoryAction", dir / "again.jpg"), "edited, edited\n");
    // rfind with position 0 can only match at the start, so this is a starts-with check.
    EXPECT_EQ(kivtest::Exiftool("-XMP-xmpMM:HistorySoftwareAgent", dir / "result.jpg").rfind("Kiv Color ", 0), 0u);
}

TEST_F(RenderCliRecipe, APictureWithoutOneAndStrippedResultsAreRefusedWithTheReason)
{
    // photo.png was never rendered and holds no recipe, so using it as -c fails with status 1, and
    // the reason names the file.
    const Outcome none = Render({ "-c", photo, "-o", dir / "out.jpg", photo });
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("photo.png: holds no correction"), std::string::npos) << none.err;

    // Stripping metadata drops the recipe as well. Extraction then fails and creates no output
    // file.
    ASSERT_EQ(Render({ "--strip-metadata", "-c", warm, "-o", dir / "stripped.jpg", photo }).status, 0);
    const Outcome stripped = Render({ "--extract-correction", dir / "stripped.jpg", dir / "x.kiv" });
    EXPECT_EQ(stripped.status, 1);
    EXPECT_NE(stripped.err.find("stripped.jpg: holds no correction"), std::string::npos) << stripped.err;
    EXPECT_FALSE(std::ifstream(dir / "x.kiv").good());

    // The names the wrong way round would write text over the picture: refused as usage.
    ASSERT_EQ(Render({ "-c", warm, "-o", dir / "result.jpg", photo }).status, 0);
    const auto before = kivtest::ReadBytes(dir / "result.jpg");
    // A swapped pair of names and a missing second name are both usage errors with status 2. In
    // neither case may the result's bytes change.
    EXPECT_EQ(Render({ "--extract-correction", dir / "x.kiv", dir / "result.jpg" }).status, 2);
    EXPECT_EQ(Render({ "--extract-correction", dir / "result.jpg" }).status, 2);
    EXPECT_EQ(kivtest::ReadBytes(dir / "result.jpg"), before);
    const Outcome help = Render({ "--help" });
    EXPECT_NE(help.out.find("--extract-correction RESULT OUT.kiv"), std::string::npos);
}

TEST_F(RenderCliRecipe, ExifThatCannotBeParsedIsSaidOnStandardError)
{
    // A first directory with the orientation 6 and an EXIF pointer that leads back to itself.
    SavePictureJpeg(kivtest::MakePhoto(24, 16), dir / "plain.jpg", 90);
    auto jpeg = kivtest::ReadBytes(dir / "plain.jpg");
    std::vector<std::uint8_t> segment = { 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
        2, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0 };
    // The length counts every byte after the two-byte marker. Only the low byte is set, so the
    // table must stay under 256 bytes.
    segment[3] = static_cast<std::uint8_t>(segment.size() - 2);
    // Inserted right after the JPEG's two-byte start marker, making it the first segment.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    kivtest::WriteBytes(dir / "broken.jpg", jpeg);
    // Unreadable EXIF is not fatal: the run ends with status 0 and a message on standard error.
    const Outcome run = Render({ "-c", warm, "-o", dir / "out.jpg", dir / "broken.jpg" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("broken.jpg: EXIF unreadable, kept as it is in saved files; turned upright by its "
                           "orientation 6"),
        std::string::npos)
        << run.err;
    KivPicture out;
    ASSERT_EQ(LoadPicture(out, dir / "out.jpg"), KivLoadOk);
    // The 24 by 16 photo is turned by orientation 6, so it comes out 16 wide.
    EXPECT_EQ(out.Width(), 16);
}

} // namespace
