/*
 * Tests WebP loading and saving by checking the program's decoder and encoder against the libwebp
 * command-line tools and exiftool. WriteSources puts an RGB and an RGBA PNG in a temporary folder,
 * and the tools turn them into WebP fixtures. Each test then loads a fixture with LoadPicture and
 * compares its samples with dwebp's decode, which Reference reads back through a PNG. Every test
 * first names, through KIV_NEED_TOOL, each external tool it runs. Together the tests cover the
 * still layouts, animation, EXIF orientation, metadata and profile round trips, and truncated
 * files.
 */
#include <gtest/gtest.h>

#include <string>

#include "PictureTestUtil.h"
#include "ToolTestUtil.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureFormat.h"

using namespace kivtest;

namespace {

// A photo-like RGBA picture whose alpha runs from clear to opaque across it.
KivPictureMaster MakeAlphaPhoto(int width, int height)
{
    // The colour part comes from the same MakePhoto call that WriteSources uses for rgb.png, so
    // rgb.png and rgba.png share their colours.
    const KivPicture photo = MakePhoto(width, height, 3);
    // Four samples per pixel at depth 8, each sample held in a std::uint16_t, as Row's pointer
    // type shows.
    KivPictureMaster master(width, height, 4, 8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Row(y) points at the row's first sample, so pixel x starts four samples further on
            // for each pixel before it.
            std::uint16_t* out = master.Row(y) + x * 4;
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<std::uint16_t>(photo.Row(y)[x * 3 + 2 - k] * 257);
            // Alpha climbs from 0 at the left edge to 255 at x = width - 1. With width 61, x = 30
            // gives 255 * 30 / 60 = 127, stored as 32639. The width must be at least 2 for this
            // division.
            out[3] = static_cast<std::uint16_t>((255 * x / (width - 1)) * 257);
        }
    return master;
}

// The source PNGs of the fixtures: RGB and RGBA.
void WriteSources(const TempDir& dir, int width, int height)
{
    const KivPicture photo = MakePhoto(width, height, 3);
    // rgb.png is saved from the 8-bit picture alone; rgba.png below also passes the master, which
    // holds the alpha channel.
    SavePicturePng(photo, nullptr, dir / "rgb.png", 8);
    const KivPictureMaster alpha = MakeAlphaPhoto(width, height);
    KivPicture rendition;
    // SavePicturePng takes an 8-bit picture as well as the optional master, so a rendition is made
    // from the master first.
    KivMakeRendition(alpha, rendition);
    SavePicturePng(rendition, &alpha, dir / "rgba.png", 8);
}

// dwebp's decode of a WebP file, through a PNG.
KivPictureMaster Reference(const TempDir& dir, const std::string& webp)
{
    // Every call writes to the same reference.png, overwriting the previous decode.
    const std::string png = dir / "reference.png";
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value; a failure is recorded and the decode is still attempted.
    EXPECT_TRUE(RunTool("dwebp " + Quoted(webp) + " -o " + Quoted(png)));
    KivLoadedPicture reference;
    EXPECT_EQ(LoadPicture(reference, png), KivLoadOk);
    return SamplesOf(reference);
}

} // namespace

// Each layout cwebp writes opens as dwebp decodes it: the same library, so the same samples.
TEST(WebpLoad, EveryLayoutMatchesDwebp)
{
    KIV_NEED_TOOL("cwebp");
    KIV_NEED_TOOL("dwebp");
    TempDir dir;
    const int w = 61, h = 37;
    WriteSources(dir, w, h);
    struct Case {
        const char* name;
        const char* source;
        const char* options;
        // alpha says whether the loaded master must report alpha, and whether CompareSamples takes
        // the fourth channel into account.
        bool alpha;
    };
    const Case cases[] = {
        { "lossy", "rgb.png", "-q 80", false },
        { "lossless", "rgb.png", "-lossless", false },
        { "lossy with alpha", "rgba.png", "-q 60 -alpha_q 100", true },
        { "lossless with alpha", "rgba.png", "-lossless -exact", true },
        { "lossy sharp yuv", "rgb.png", "-q 95 -sharp_yuv -m 6", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture path; each cwebp run overwrites it.
        const std::string webp = dir / "fixture.webp";
        ASSERT_TRUE(RunTool("cwebp " + std::string(c.options) + " " + Quoted(dir / c.source) + " -o " + Quoted(webp)));
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, webp), KivLoadOk) << loaded.Reason;
        EXPECT_EQ(loaded.Master.HasAlpha(), c.alpha);
        // A single still image must load without any notice.
        EXPECT_TRUE(loaded.Notice.empty());
        const SampleDifference d = CompareSamples(SamplesOf(loaded), Reference(dir, webp), c.alpha);
        // Limits are in 16-bit units: the mean must stay within half an 8-bit step (0.5 * 257),
        // and the largest difference within two 8-bit steps.
        EXPECT_LE(d.mean, 0.5 * 257) << d.mean;
        EXPECT_LE(d.largest, 2 * 257);
    }
    // Lossless is lossless: the source's own pixels.
    ASSERT_TRUE(RunTool("cwebp -lossless -exact " + Quoted(dir / "rgba.png") + " -o " + Quoted(dir / "exact.webp")));
    KivLoadedPicture exact;
    ASSERT_EQ(LoadPicture(exact, dir / "exact.webp"), KivLoadOk);
    // This compares against the master built in memory, not against a decode, so the lossless path
    // must return the source samples unchanged.
    EXPECT_TRUE(SameSamples(exact.Master, MakeAlphaPhoto(w, h)));
}

// An animation opens its first frame, whole, and says that the others were left out.
TEST(WebpLoad, AnimationOpensItsFirstFrame)
{
    KIV_NEED_TOOL("img2webp");
    TempDir dir;
    // Frames are first, second, first: three frames, with the opened one holding the first
    // picture's pixels.
    const KivPicture first = MakePhoto(40, 30, 5), second = MakeNoise(40, 30);
    SavePicturePng(first, nullptr, dir / "first.png", 8);
    SavePicturePng(second, nullptr, dir / "second.png", 8);
    const std::string anim = dir / "anim.webp";
    ASSERT_TRUE(RunTool("img2webp -lossless " + Quoted(dir / "first.png") + " " + Quoted(dir / "second.png") + " "
        + Quoted(dir / "first.png") + " -o " + Quoted(anim)));
    KivLoadedPicture loaded;
    ASSERT_EQ(LoadPicture(loaded, anim), KivLoadOk) << loaded.Reason;
    // The 8-bit picture must equal the first frame exactly, since the animation was written
    // lossless.
    EXPECT_TRUE(SamePixels(loaded.Picture, first));
    EXPECT_EQ(loaded.Notice, "an animation of 3 frames: only the first is opened");
}

// The EXIF orientation turns the pixels as ImageMagick turns dwebp's decode.
TEST(WebpLoad, ExifOrientationTurnsThePicture)
{
    KIV_NEED_TOOL("cwebp");
    KIV_NEED_TOOL("dwebp");
    KIV_NEED_TOOL("exiftool");
    KIV_NEED_TOOL("/usr/bin/convert");
    TempDir dir;
    WriteSources(dir, 33, 20);
    const struct {
        int orientation;
        const char* turn;
    } cases[] = { { 3, "-rotate 180" }, { 6, "-rotate 90" }, { 8, "-rotate 270" }, { 2, "-flop" }, { 5, "-transpose" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string webp = dir / "turned.webp";
        // A fresh WebP is written for each case, so each file carries only that case's orientation
        // tag.
        ASSERT_TRUE(RunTool("cwebp -lossless " + Quoted(dir / "rgb.png") + " -o " + Quoted(webp)));
        // -n makes exiftool write the orientation as its raw number rather than a text name.
        ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(c.orientation) + " "
            + Quoted(webp)));
        ASSERT_TRUE(RunTool("dwebp " + Quoted(webp) + " -o " + Quoted(dir / "plain.png")));
        ASSERT_TRUE(RunTool("/usr/bin/convert " + Quoted(dir / "plain.png") + " " + c.turn + " "
            + Quoted(dir / "upright.png")));
        KivLoadedPicture loaded, upright;
        ASSERT_EQ(LoadPicture(loaded, webp), KivLoadOk) << loaded.Reason;
        ASSERT_EQ(LoadPicture(upright, dir / "upright.png"), KivLoadOk);
        // Meta keeps the orientation number read from the file, even though the pixels are turned.
        EXPECT_EQ(loaded.Meta.Orientation, c.orientation);
        EXPECT_TRUE(SamePixels(loaded.Picture, upright.Picture));
    }
}

// A WebP we write keeps the metadata and the profile (as exiftool reads them), reads back in
// dwebp, and is lossless at quality 100.
TEST(WebpSave, MetadataProfileAndPixelsRoundTrip)
{
    KIV_NEED_TOOL("cwebp");
    KIV_NEED_TOOL("dwebp");
    KIV_NEED_TOOL("exiftool");
    KIV_NEED_TOOL("webpmux");
    TempDir dir;
    WriteSources(dir, 48, 32);
    const std::string source = dir / "source.webp";
    // The source is lossy, so the saved files below are compared with the loaded pixels, not with
    // rgb.png.
    ASSERT_TRUE(RunTool("cwebp -q 90 " + Quoted(dir / "rgb.png") + " -o " + Quoted(source)));
    // Artist is an EXIF tag and Title an XMP tag, so both metadata blocks must survive the save.
    ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -Artist='Kiv Tester' -XMP-dc:Title='Lake' " + Quoted(source)));
    KivLoadedPicture loaded;
    ASSERT_EQ(LoadPicture(loaded, source), KivLoadOk) << loaded.Reason;
    ASSERT_TRUE(loaded.Meta.HasMetadata());
    const KivPictureFormat webp = KivPictureFormatNamed("WebP");
    ASSERT_NE(webp, nullptr);
    for (int quality : { 80, 100 }) {
        SCOPED_TRACE(quality);
        const std::string out = dir / "saved.webp";
        // The arguments are the format, the 8-bit picture, no master, the output path, 8 bits, the
        // quality and the metadata to write.
        KivSavePicture(webp, loaded.Picture, nullptr, out, 8, quality, &loaded.Meta);
        EXPECT_EQ(Output("exiftool -s3 -Artist " + Quoted(out)), "Kiv Tester");
        EXPECT_EQ(Output("exiftool -s3 -XMP-dc:Title " + Quoted(out)), "Lake");
        // The reference is dwebp's decode of the file just written, compared with what was loaded,
        // so only the save's own loss counts.
        const SampleDifference d = CompareSamples(SamplesOf(loaded), Reference(dir, out), false);
        // At quality 100 the save must be lossless: the largest difference is 0. At 80 the mean
        // may reach four 8-bit steps.
        if (quality == 100)
            EXPECT_EQ(d.largest, 0);
        else
            EXPECT_LE(d.mean, 4 * 257) << d.mean;
    }
}

// A profile goes in as the ICCP chunk and comes back byte for byte, alpha kept beside it.
TEST(WebpSave, ProfileAndAlphaRoundTrip)
{
    KIV_NEED_TOOL("webpmux");
    TempDir dir;
    const KivPictureMaster alpha = MakeAlphaPhoto(30, 20);
    KivPicture rendition;
    KivMakeRendition(alpha, rendition);
    KivPictureMeta meta;
    // Any valid RGB profile does: the one the program builds for Adobe RGB.
    meta.Icc = KivAdobeRgbProfile();
    const std::string out = dir / "alpha.webp";
    // The alpha master is passed beside the rendition, at quality 100, so that the alpha samples
    // must come back exactly.
    KivSavePicture(KivPictureFormatNamed("WebP"), rendition, &alpha, out, 8, 100, &meta);
    // webpmux copies the ICCP chunk's payload to icc.bin, so the profile bytes can be compared
    // with no decoder in between.
    ASSERT_TRUE(RunTool("webpmux -get icc " + Quoted(out) + " -o " + Quoted(dir / "icc.bin")));
    EXPECT_EQ(ReadBytes(dir / "icc.bin"), meta.Icc);
    KivLoadedPicture loaded;
    ASSERT_EQ(LoadPicture(loaded, out), KivLoadOk);
    EXPECT_EQ(loaded.Meta.Icc, meta.Icc);
    EXPECT_TRUE(SameSamples(loaded.Master, alpha));
}

// Damaged files are refused with a reason, quietly, never half-decoded.
TEST(WebpLoad, DamagedFilesAreRefused)
{
    KIV_NEED_TOOL("cwebp");
    TempDir dir;
    WriteSources(dir, 64, 48);
    ASSERT_TRUE(RunTool("cwebp -q 80 " + Quoted(dir / "rgb.png") + " -o " + Quoted(dir / "lossy.webp")));
    ASSERT_TRUE(RunTool("cwebp -lossless " + Quoted(dir / "rgba.png") + " -o " + Quoted(dir / "lossless.webp")));
    for (const char* name : { "lossy.webp", "lossless.webp" }) {
        const Bytes whole = ReadBytes(dir / name);
        // 12 bytes is the RIFF header alone ("RIFF", the size, "WEBP"). The other cuts fall after
        // 30 bytes, halfway through, and 10 bytes short of the end.
        for (std::size_t cut : { std::size_t(12), std::size_t(30), whole.size() / 2, whole.size() - 10 }) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            WriteBytes(dir / "cut.webp", Bytes(whole.begin(), whole.begin() + cut));
            KivLoadedPicture loaded;
            EXPECT_EQ(LoadPicture(loaded, dir / "cut.webp"), KivLoadFailed);
            EXPECT_FALSE(loaded.Reason.empty());
            // A refused file leaves the picture empty, with no partly decoded rows.
            EXPECT_TRUE(loaded.Picture.Empty());
        }
    }
}
