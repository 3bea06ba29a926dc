// A result carries the correction that made it: read back from every format that keeps metadata.
#include <gtest/gtest.h>

#include <string>

#include "ExiftoolUtil.h"
#include "PictureTestUtil.h"
#include "base/KivError.h"
#include "document/KivCorrectionFile.h"
#include "document/KivRecipe.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureFormat.h"

namespace {

using kivtest::TempDir;

// Gammas, the five anchors with TwoColors false, then three more pairs, so every kind of pair
// field is written and read back.
KivCorrection Warm()
{
    KivCorrection c;
    c.Gammas[0] = 1.0L;
    c.Gammas[1] = 0.85L;
    c.Gammas[2] = 1.1L;
    const int anchors[5][3] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    for (const auto& a : anchors) {
        KivCorrectionPair p;
        p.TwoColors = false;
        for (int i = 0; i < 3; ++i)
            p.Source[i] = p.Dest[i] = a[i];
        c.Pairs.push_back(p);
    }
    // The braces fill Source, Dest and TwoColors in that order.
    c.Pairs.push_back({ { 180, 140, 120 }, { 200, 145, 110 }, true });
    c.Pairs.push_back({ { 40, -1, 60 }, { 30, 50, 70 }, true }); // a component not set travels too
    c.Pairs.push_back({ { 90, 90, 90 }, { 90, 90, 90 }, false });
    return c;
}

void ExpectSameCorrection(const KivCorrection& got, const KivCorrection& made)
{
    // ASSERT on the size first, so the indexed loop below stays inside both vectors.
    ASSERT_EQ(got.Pairs.size(), made.Pairs.size());
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(got.Gammas[c], made.Gammas[c]) << "gamma " << c;
    for (std::size_t i = 0; i < made.Pairs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.Pairs[i].TwoColors, made.Pairs[i].TwoColors);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(got.Pairs[i].Source[c], made.Pairs[i].Source[c]);
            EXPECT_EQ(got.Pairs[i].Dest[c], made.Pairs[i].Dest[c]);
        }
    }
}

TEST(Recipe, EveryFormatThatKeepsMetadataCarriesTheCorrection)
{
    TempDir dir;
    const KivPicture picture = kivtest::MakePhoto(24, 16);
    const KivCorrection made = Warm();
    // 6 is the cube bits value that the recipe must report back as CubeBits.
    const KivPictureMeta meta = KivMetaWithRecipe(KivPictureMeta(), made, 6);
    int formats = 0;
    for (KivPictureFormat format : KivPictureFormatsByName()) {
        const std::string file = dir / ("result" + format->Suffix());
        SCOPED_TRACE(file);
        KivSavePicture(format, picture, nullptr, file, 8, 90, &meta);
        // A format that keeps no metadata must refuse the read with a KivError rather than return
        // an empty correction.
        if (!format->Metadata) {
            EXPECT_THROW(KivReadRecipe(file), KivError);
            continue;
        }
        ++formats;
        const KivRecipe recipe = KivReadRecipe(file);
        ExpectSameCorrection(recipe.Correction, made);
        EXPECT_EQ(recipe.CubeBits, 6);
        EXPECT_EQ(recipe.Version, KIV_VERSION);
        // Open correction and -c take a picture where they take a correction file.
        ExpectSameCorrection(KivReadCorrectionSource(file).Correction, made);
    }
    EXPECT_EQ(formats, 7); // JPEG, PNG, TIFF, WebP, HEIC, AVIF, JPEG XL
}

TEST(Recipe, APictureWithoutOneIsRefusedWithTheReason)
{
    TempDir dir;
    SavePictureJpeg(kivtest::MakePhoto(24, 16), dir / "plain.jpg", 90);
    try {
        KivReadCorrectionSource(dir / "plain.jpg");
        FAIL() << "no correction, yet read";
    } catch (const KivError& error) {
        // The message must hold the file name and the reason; find allows for text around them.
        EXPECT_NE(std::string(error.what()).find("plain.jpg: holds no correction"), std::string::npos) << error.what();
    }
    // A file that does not exist is refused the same way.
    EXPECT_THROW(KivReadCorrectionSource(dir / "missing.png"), KivError);
    // Without the metadata the recipe stays out too.
    const KivPictureMeta stripped = KivMetaWithRecipe(KivPictureMeta(), Warm(), 8).Stripped(true, false);
    SavePictureJpeg(kivtest::MakePhoto(24, 16), dir / "stripped.jpg", 90, &stripped);
    EXPECT_THROW(KivReadRecipe(dir / "stripped.jpg"), KivError);
    // A correction file is still one.
    KivWriteCorrectionFile(Warm(), dir / "warm.kiv");
    ExpectSameCorrection(KivReadCorrectionSource(dir / "warm.kiv").Correction, Warm());
}

TEST(Recipe, ResultsOfResultsKeepTheHistoryAndTheLastCorrection)
{
    TempDir dir;
    KivCorrection second = Warm();
    // second keeps the anchors and Warm's first extra pair and changes the blue gamma, so it
    // differs from the first recipe.
    second.Pairs.resize(6);
    second.Gammas[2] = 2.5L;
    const KivPictureMeta once = KivMetaWithRecipe(KivPictureMeta(), Warm(), 8);
    SavePictureJpeg(kivtest::MakePhoto(24, 16), dir / "once.jpg", 90, &once);
    KivLoadedPicture loaded;
    ASSERT_EQ(LoadPicture(loaded, dir / "once.jpg"), KivLoadOk);
    // The second recipe is built on the loaded metadata, which already holds the first, so the
    // history keeps both edits.
    const KivPictureMeta twice = KivMetaWithRecipe(loaded.Meta, second, 8);
    SavePictureJpeg(loaded.Picture, dir / "twice.jpg", 90, &twice);
    // The recipe read back is the latest correction, not the first.
    ExpectSameCorrection(KivReadRecipe(dir / "twice.jpg").Correction, second);
    if (!kivtest::HaveExiftool())
        GTEST_SKIP() << "exiftool is not installed: the history it lists is not checked";
    EXPECT_EQ(kivtest::Exiftool("-XMP-xmpMM:HistoryAction -XMP-xmpMM:HistorySoftwareAgent", dir / "twice.jpg"),
        "edited, edited\nKiv Color " KIV_VERSION ", Kiv Color " KIV_VERSION "\n");
    const std::string when = kivtest::Exiftool("-XMP-xmpMM:HistoryWhen", dir / "twice.jpg");
    // Only the length is compared, because the times differ on each run; two entries are expected
    // in the format shown.
    EXPECT_EQ(when.size(), std::string("2026:12:17 20:51:15Z, 2026:12:17 20:51:17Z\n").size()) << when;
}

} // namespace
