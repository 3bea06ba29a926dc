#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "PictureTestUtil.h"
#include "ToolTestUtil.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureFormat.h"
#include "picture/KivPictureMeta.h"

using namespace kivtest;

namespace {

// A 16-bit RGB(A) photo: smooth, so that lossy codecs keep it close.
KivPictureMaster MakeDeepPhoto(int width, int height, bool alpha)
{
    const KivPicture photo = MakePhoto(width, height, 9);
    KivPictureMaster master(width, height, alpha ? 4 : 3, 16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint16_t* out = master.Row(y) + x * master.Channels();
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<std::uint16_t>(photo.Row(y)[x * 3 + 2 - k] * 257 + (x * 37 + y * 11) % 200);
            if (alpha)
                out[3] = static_cast<std::uint16_t>(65535 * y / (height - 1));
        }
    return master;
}

// Source PNGs: rgb.png, rgba.png (8 bits) and rgb16.png, rgba16.png.
void WriteSources(const TempDir& dir, int width, int height)
{
    for (bool alpha : { false, true }) {
        const KivPictureMaster deep = MakeDeepPhoto(width, height, alpha);
        KivPicture rendition;
        KivMakeRendition(deep, rendition);
        const std::string name = alpha ? "rgba" : "rgb";
        SavePicturePng(rendition, &deep, dir / (name + "16.png"), 16);
        SavePicturePng(rendition, &deep, dir / (name + ".png"), 8);
    }
}

KivPictureMaster Decoded(const std::string& png)
{
    KivLoadedPicture loaded;
    EXPECT_EQ(LoadPicture(loaded, png), KivLoadOk) << png;
    return SamplesOf(loaded);
}

// What a reference decoder makes of a file, through a PNG it writes.
KivPictureMaster HeifConvert(const TempDir& dir, const std::string& file)
{
    const std::string png = dir / "heif-convert.png";
    EXPECT_TRUE(RunTool("heif-convert " + Quoted(file) + " " + Quoted(png)));
    return Decoded(png);
}

KivPictureMaster Avifdec(const TempDir& dir, const std::string& file)
{
    const std::string png = dir / "avifdec.png";
    EXPECT_TRUE(RunTool("avifdec " + Quoted(file) + " " + Quoted(png)));
    return Decoded(png);
}

constexpr int Level = 257; // one 8-bit level in 16-bit samples

} // namespace

// Each layout heif-enc and avifenc write opens as heif-convert decodes it (the same library)
// and, for AVIF, close to libavif's own decoder.
TEST(HeifLoad, EveryLayoutMatchesTheReferenceDecoders)
{
    KIV_NEED_TOOL("heif-enc");
    KIV_NEED_TOOL("heif-convert");
    KIV_NEED_TOOL("avifenc");
    KIV_NEED_TOOL("avifdec");
    TempDir dir;
    const int w = 128, h = 128; // a grid's cells are at least 64 x 64
    WriteSources(dir, w, h);
    struct Case {
        const char* name;
        const char* command; // {in} and {out} are replaced
        const char* file;
        bool alpha;
        int depth; // of the master: 16 for more than 8 bits
    };
    const Case cases[] = {
        { "heic 8-bit", "heif-enc -q 90 {in}rgb.png -o {out}", "a.heic", false, 0 },
        { "heic alpha", "heif-enc -q 90 {in}rgba.png -o {out}", "a.heic", true, 8 },
        { "heic 10-bit", "heif-enc -q 90 -b 10 {in}rgb16.png -o {out}", "a.heic", false, 16 },
        { "avif 8-bit by heif-enc", "heif-enc -A -q 90 {in}rgb.png -o {out}", "a.avif", false, 0 },
        { "avif 10-bit alpha", "avifenc -s 8 -d 10 {in}rgba16.png {out}", "a.avif", true, 16 },
        { "avif 12-bit 444", "avifenc -s 8 -d 12 -y 444 {in}rgb16.png {out}", "a.avif", false, 16 },
        { "avif grid 2x2", "avifenc -s 8 -g 2x2 {in}rgb.png {out}", "a.avif", false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string command = c.command;
        command.replace(command.find("{in}"), 4, Quoted(dir.Path().string()) + "/");
        const std::string file = dir / c.file;
        command.replace(command.find("{out}"), 5, Quoted(file));
        ASSERT_TRUE(RunTool(command)) << command;
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, file), KivLoadOk) << loaded.Reason;
        EXPECT_EQ(loaded.Picture.Width(), w);
        EXPECT_EQ(loaded.Picture.Height(), h);
        EXPECT_EQ(loaded.Master.Empty(), c.depth == 0);
        if (c.depth) {
            EXPECT_EQ(loaded.Master.Depth(), c.depth);
        }
        EXPECT_EQ(loaded.Master.HasAlpha(), c.alpha);
        const KivPictureMaster ours = SamplesOf(loaded);
        const SampleDifference same = CompareSamples(ours, HeifConvert(dir, file), c.alpha);
        EXPECT_LE(same.mean, 0.5 * Level) << same.mean;
        if (std::string(c.file) == "a.avif") {
            // Another decoder and another YCbCr conversion: close, not equal.
            const SampleDifference other = CompareSamples(ours, Avifdec(dir, file), c.alpha);
            EXPECT_LE(other.mean, 2 * Level) << other.mean;
        }
        // And near what was encoded (lossy at the encoders' default settings).
        const SampleDifference source = CompareSamples(ours, Decoded(dir / (c.alpha ? "rgba16.png" : "rgb16.png")), c.alpha);
        EXPECT_LE(source.mean, 6 * Level) << source.mean;
    }
}

// irot and imir turn the picture and clap crops it; an EXIF orientation inside the file does not
// turn it again.
TEST(HeifLoad, ContainerTransformationsAreTheOrientation)
{
    KIV_NEED_TOOL("avifenc");
    KIV_NEED_TOOL("heif-convert");
    KIV_NEED_TOOL("exiftool");
    KIV_NEED_TOOL("/usr/bin/convert");
    TempDir dir;
    const int w = 40, h = 24;
    WriteSources(dir, w, h);
    // An EXIF block that says "turn 90 degrees clockwise", as exiftool writes it.
    ASSERT_TRUE(RunTool("/usr/bin/convert -size 8x8 xc:gray " + Quoted(dir / "tagged.jpg")));
    ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -n -Orientation=6 -Artist=Kiv " + Quoted(dir / "tagged.jpg")));
    ASSERT_TRUE(RunTool("(exiftool -b -EXIF " + Quoted(dir / "tagged.jpg") + " > " + Quoted(dir / "turn.exif") + ")"));
    struct Case {
        const char* name;
        const char* options;
        const char* turn; // ImageMagick's turn (or crop) of the plain decode
        int width, height;
    };
    const Case cases[] = {
        { "irot 1 (90 anticlockwise)", "--irot 1", "-rotate 270", h, w },
        { "irot 2", "--irot 2", "-rotate 180", w, h },
        { "imir 0 (top and bottom)", "--imir 0", "-flip", w, h },
        // avifenc turns an EXIF orientation into irot and imir and keeps the tag: turned once.
        { "exif 6, made irot 3", "--exif {exif}", "-rotate 90", h, w },
        { "clap (a crop)", "--crop 8,8,24,16", "-crop 24x16+8+8 +repage", 24, 16 },
    };
    ASSERT_TRUE(RunTool("avifenc -s 8 -l " + Quoted(dir / "rgb.png") + " " + Quoted(dir / "plain.avif")));
    ASSERT_TRUE(RunTool("heif-convert " + Quoted(dir / "plain.avif") + " " + Quoted(dir / "plain.png")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string options = c.options;
        if (const std::size_t at = options.find("{exif}"); at != std::string::npos)
            options.replace(at, 6, Quoted(dir / "turn.exif"));
        const std::string file = dir / "turned.avif";
        ASSERT_TRUE(RunTool("avifenc -s 8 -l " + options + " " + Quoted(dir / "rgb.png") + " " + Quoted(file)));
        ASSERT_TRUE(RunTool("/usr/bin/convert " + Quoted(dir / "plain.png") + " " + c.turn + " "
            + Quoted(dir / "upright.png")));
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, file), KivLoadOk) << loaded.Reason;
        EXPECT_EQ(loaded.Picture.Width(), c.width);
        EXPECT_EQ(loaded.Picture.Height(), c.height);
        const SampleDifference d = CompareSamples(SamplesOf(loaded), Decoded(dir / "upright.png"), false);
        EXPECT_LE(d.mean, 0.5 * Level) << d.mean;
        EXPECT_EQ(loaded.Meta.Orientation, 1);
        if (options.find("exif") != std::string::npos) {
            EXPECT_TRUE(loaded.Meta.HasMetadata());
        }
    }
}

// Several pictures: the primary one opens, and the loader says the others were left out.
TEST(HeifLoad, SeveralPicturesOpenThePrimary)
{
    KIV_NEED_TOOL("heif-enc");
    TempDir dir;
    WriteSources(dir, 32, 32);
    const KivPicture other = MakeNoise(48, 16);
    SavePicturePng(other, nullptr, dir / "other.png", 8);
    const std::string file = dir / "two.heic";
    ASSERT_TRUE(RunTool("heif-enc -q 90 " + Quoted(dir / "rgb.png") + " " + Quoted(dir / "other.png") + " -o "
        + Quoted(file)));
    KivLoadedPicture loaded;
    ASSERT_EQ(LoadPicture(loaded, file), KivLoadOk) << loaded.Reason;
    EXPECT_EQ(loaded.Picture.Width(), 32); // heif-enc makes the first picture the primary one
    EXPECT_EQ(loaded.Notice, "holds 2 pictures: only the primary one is opened");
}

// A color description without a profile (nclx) becomes a profile; sRGB's stays none.
TEST(HeifLoad, NclxColorDescriptionIsAProfile)
{
    KIV_NEED_TOOL("avifenc");
    TempDir dir;
    WriteSources(dir, 16, 16);
    struct Case {
        const char* cicp;
        const char* name; // empty: no profile
    };
    const Case cases[] = { { "1/13/6", "" }, { "12/13/6", "Display P3" }, { "9/1/9", "Rec. 2020" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cicp);
        const std::string file = dir / "nclx.avif";
        ASSERT_TRUE(RunTool("avifenc -s 8 --cicp " + std::string(c.cicp) + " " + Quoted(dir / "rgb.png") + " "
            + Quoted(file)));
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, file), KivLoadOk) << loaded.Reason;
        EXPECT_EQ(loaded.Meta.Icc.empty(), *c.name == 0);
        EXPECT_EQ(KivProfileName(loaded.Meta), c.name);
    }
}

// HEIC and AVIF we write keep EXIF, XMP and the profile (as exiftool reads them), alpha, 8 or
// 10 bits (HEIC; AVIF only 8), and read back in heif-convert and avifdec.
TEST(HeifSave, MetadataProfileAndDepthRoundTrip)
{
    KIV_NEED_TOOL("heif-convert");
    KIV_NEED_TOOL("avifdec");
    KIV_NEED_TOOL("exiftool");
    KIV_NEED_TOOL("/usr/bin/convert");
    TempDir dir;
    const int w = 48, h = 32;
    WriteSources(dir, w, h);
    // A TIFF carrying the metadata and an Adobe RGB profile, read by our own loader.
    KivPictureMeta profiled;
    profiled.Icc = KivAdobeRgbProfile();
    const KivPictureMaster deep = MakeDeepPhoto(w, h, true);
    KivPicture rendition;
    KivMakeRendition(deep, rendition);
    SavePictureTiff(rendition, &deep, dir / "source.tif", 16, &profiled);
    ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -Artist='Kiv Tester' -XMP-dc:Title='Lake' "
        + Quoted(dir / "source.tif")));
    KivLoadedPicture source;
    ASSERT_EQ(LoadPicture(source, dir / "source.tif"), KivLoadOk);
    ASSERT_TRUE(source.Meta.HasMetadata());
    struct Case {
        const char* format;
        const char* file;
        int depth;
        int bits; // bits per sample of the file
    };
    const Case cases[] = {
        { "HEIC", "out.heic", 8, 8 },
        { "HEIC", "out10.heic", 16, 10 },
        { "AVIF", "out.avif", 8, 8 },
        { "AVIF", "out16.avif", 16, 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = dir / c.file;
        KivSavePicture(KivPictureFormatNamed(c.format), source.Picture, &source.Master, out, c.depth, 92, &source.Meta);
        EXPECT_EQ(Output("exiftool -s3 -Artist " + Quoted(out)), "Kiv Tester");
        EXPECT_EQ(Output("exiftool -s3 -XMP-dc:Title " + Quoted(out)), "Lake");
        EXPECT_EQ(Output("exiftool -s3 -ICC_Profile:ProfileDescription " + Quoted(out)), "Adobe RGB (1998)");
        KivLoadedPicture back;
        ASSERT_EQ(LoadPicture(back, out), KivLoadOk) << back.Reason;
        EXPECT_EQ(back.Meta.Icc, source.Meta.Icc);
        EXPECT_TRUE(back.Meta.HasMetadata());
        EXPECT_EQ(back.Master.Depth(), c.bits > 8 ? 16 : 8);
        const SampleDifference reference = CompareSamples(SamplesOf(back), HeifConvert(dir, out), true);
        EXPECT_LE(reference.mean, 0.5 * Level) << reference.mean;
        if (std::string(c.format) == "AVIF") {
            EXPECT_LE(CompareSamples(SamplesOf(back), Avifdec(dir, out), true).mean, 2 * Level);
        }
        const SampleDifference kept = CompareSamples(SamplesOf(back), deep, true);
        EXPECT_LE(kept.mean, 2 * Level) << kept.mean;
    }
}

// Damaged files are refused with a reason; a header claiming 17000 x 17000 pixels is refused
// before anything is decoded.
TEST(HeifLoad, DamagedAndHugeFilesAreRefused)
{
    KIV_NEED_TOOL("heif-enc");
    TempDir dir;
    WriteSources(dir, 64, 64);
    ASSERT_TRUE(RunTool("heif-enc -q 80 " + Quoted(dir / "rgb.png") + " -o " + Quoted(dir / "whole.heic")));
    ASSERT_TRUE(RunTool("heif-enc -A -q 80 " + Quoted(dir / "rgba.png") + " -o " + Quoted(dir / "whole.avif")));
    for (const char* name : { "whole.heic", "whole.avif" }) {
        const Bytes whole = ReadBytes(dir / name);
        for (std::size_t cut : { std::size_t(16), std::size_t(200), whole.size() / 2, whole.size() - 20 }) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            const std::string path = dir / (std::string("cut") + (name + 5));
            WriteBytes(path, Bytes(whole.begin(), whole.begin() + cut));
            KivLoadedPicture loaded;
            EXPECT_EQ(LoadPicture(loaded, path), KivLoadFailed);
            EXPECT_FALSE(loaded.Reason.empty());
            EXPECT_TRUE(loaded.Picture.Empty());
        }
        // Every image spatial extent (ispe) claims 17000 x 17000.
        Bytes bomb = whole;
        for (std::size_t at = 0; at + 16 <= bomb.size(); ++at)
            if (std::memcmp(bomb.data() + at, "ispe", 4) == 0)
                for (std::size_t k : { at + 8, at + 12 }) {
                    bomb[k] = 0;
                    bomb[k + 1] = 0;
                    bomb[k + 2] = 17000 >> 8;
                    bomb[k + 3] = 17000 & 0xFF;
                }
        const std::string path = dir / (std::string("bomb") + (name + 5));
        WriteBytes(path, bomb);
        KivLoadedPicture loaded;
        EXPECT_EQ(LoadPicture(loaded, path), KivLoadFailed);
        EXPECT_EQ(loaded.Reason, "too large (17000 x 17000 pixels)");
    }
}
