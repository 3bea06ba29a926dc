#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <jxl/encode.h>

#include "PictureTestUtil.h"
#include "ToolTestUtil.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureFormat.h"
#include "picture/KivPictureMeta.h"

using namespace kivtest;

namespace {

constexpr int Level = 257; // one 8-bit level in 16-bit samples

KivPictureMaster MakeDeepPhoto(int width, int height, bool alpha)
{
    const KivPicture photo = MakePhoto(width, height, 4);
    KivPictureMaster master(width, height, alpha ? 4 : 3, 16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint16_t* out = master.Row(y) + x * master.Channels();
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<std::uint16_t>(photo.Row(y)[x * 3 + 2 - k] * 257 + (x * 53 + y * 7) % 250);
            if (alpha)
                out[3] = static_cast<std::uint16_t>(65535 * x / (width - 1));
        }
    return master;
}

// rgb.png, rgba.png (8 bits), rgb16.png, rgba16.png.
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

KivPictureMaster Decoded(const std::string& file)
{
    KivLoadedPicture loaded;
    EXPECT_EQ(LoadPicture(loaded, file), KivLoadOk) << file << ": " << loaded.Reason;
    return SamplesOf(loaded);
}

KivPictureMaster Djxl(const TempDir& dir, const std::string& file)
{
    const std::string png = dir / "djxl.png";
    EXPECT_TRUE(RunTool("djxl " + Quoted(file) + " " + Quoted(png)));
    return Decoded(png);
}

// A small JPEG XL with one extra channel of the given type, through libjxl's own encoder:
// cjxl 0.7 has no way to write CMYK or spot colors.
void WriteWithExtraChannel(const std::string& path, JxlExtraChannelType type)
{
    const int w = 16, h = 8;
    JxlEncoder* e = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = w;
    info.ysize = h;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.num_extra_channels = 1;
    info.uses_original_profile = JXL_TRUE;
    ASSERT_EQ(JxlEncoderSetBasicInfo(e, &info), JXL_ENC_SUCCESS);
    JxlExtraChannelInfo extra;
    JxlEncoderInitExtraChannelInfo(type, &extra);
    extra.bits_per_sample = 8;
    if (type == JXL_CHANNEL_SPOT_COLOR) {
        extra.spot_color[0] = extra.spot_color[3] = 1.0f;
    }
    ASSERT_EQ(JxlEncoderSetExtraChannelInfo(e, 0, &extra), JXL_ENC_SUCCESS);
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    ASSERT_EQ(JxlEncoderSetColorEncoding(e, &srgb), JXL_ENC_SUCCESS);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(e, nullptr);
    JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    std::vector<std::uint8_t> rgb(w * h * 3, 128), channel(w * h, 40);
    const JxlPixelFormat color { 3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
    const JxlPixelFormat one { 1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
    ASSERT_EQ(JxlEncoderAddImageFrame(settings, &color, rgb.data(), rgb.size()), JXL_ENC_SUCCESS);
    ASSERT_EQ(JxlEncoderSetExtraChannelBuffer(settings, &one, channel.data(), channel.size(), 0), JXL_ENC_SUCCESS);
    JxlEncoderCloseInput(e);
    std::vector<std::uint8_t> out(1 << 16);
    std::uint8_t* next = out.data();
    std::size_t available = out.size();
    ASSERT_EQ(JxlEncoderProcessOutput(e, &next, &available), JXL_ENC_SUCCESS);
    out.resize(static_cast<std::size_t>(next - out.data()));
    JxlEncoderDestroy(e);
    WriteBytes(path, out);
}

} // namespace

// Each layout cjxl writes opens as djxl decodes it.
TEST(JxlLoad, EveryLayoutMatchesDjxl)
{
    KIV_NEED_TOOL("cjxl");
    KIV_NEED_TOOL("djxl");
    KIV_NEED_TOOL("/usr/bin/convert");
    TempDir dir;
    const int w = 67, h = 45;
    WriteSources(dir, w, h);
    ASSERT_TRUE(RunTool("/usr/bin/convert " + Quoted(dir / "rgb.png") + " -colorspace gray " + Quoted(dir / "gray.png")));
    ASSERT_TRUE(RunTool("/usr/bin/convert " + Quoted(dir / "rgb.png") + " -quality 90 " + Quoted(dir / "photo.jpg")));
    struct Case {
        const char* name;
        const char* source;
        const char* options;
        bool alpha;
        int depth; // of the master, 0 for none
    };
    const Case cases[] = {
        { "lossy 8-bit", "rgb.png", "-d 1", false, 0 },
        { "lossless 8-bit", "rgb.png", "-d 0", false, 0 },
        { "lossless 16-bit", "rgb16.png", "-d 0", false, 16 },
        { "lossy 8-bit alpha", "rgba.png", "-d 1.5", true, 8 },
        { "lossless 8-bit alpha", "rgba.png", "-d 0", true, 8 },
        { "gray", "gray.png", "-d 0", false, 0 },
        { "recompressed JPEG", "photo.jpg", "", false, 0 },
        { "bare codestream", "rgb.png", "-d 2 --container=0", false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / "fixture.jxl";
        ASSERT_TRUE(RunTool("cjxl " + Quoted(dir / c.source) + " " + Quoted(file) + " " + c.options));
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, file), KivLoadOk) << loaded.Reason;
        EXPECT_EQ(loaded.Picture.Width(), w);
        EXPECT_EQ(loaded.Master.Empty(), c.depth == 0);
        if (c.depth) {
            EXPECT_EQ(loaded.Master.Depth(), c.depth);
        }
        EXPECT_EQ(loaded.Master.HasAlpha(), c.alpha);
        const SampleDifference d = CompareSamples(SamplesOf(loaded), Djxl(dir, file), c.alpha);
        EXPECT_LE(d.mean, 0.5 * Level) << d.mean;
        if (std::string(c.options) == "-d 0") {
            EXPECT_TRUE(SameSamples(SamplesOf(loaded), Decoded(dir / c.source)));
        }
    }
}

// The codestream's orientation turns the picture once; the EXIF block beside it, saying the
// same, does not turn it again.
TEST(JxlLoad, OrientationTurnsThePictureOnce)
{
    KIV_NEED_TOOL("cjxl");
    KIV_NEED_TOOL("exiftool");
    KIV_NEED_TOOL("/usr/bin/convert");
    TempDir dir;
    WriteSources(dir, 40, 24);
    for (int orientation : { 3, 6, 8 }) {
        SCOPED_TRACE(orientation);
        const std::string jpg = dir / "turned.jpg", jxl = dir / "turned.jxl";
        ASSERT_TRUE(RunTool("/usr/bin/convert " + Quoted(dir / "rgb.png") + " -quality 95 " + Quoted(jpg)));
        ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation)
            + " -Artist=Kiv " + Quoted(jpg)));
        ASSERT_TRUE(RunTool("cjxl " + Quoted(jpg) + " " + Quoted(jxl)));
        ASSERT_TRUE(RunTool("/usr/bin/convert " + Quoted(jpg) + " -auto-orient " + Quoted(dir / "upright.png")));
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, jxl), KivLoadOk) << loaded.Reason;
        EXPECT_EQ(loaded.Picture.Width(), orientation == 3 ? 40 : 24);
        EXPECT_TRUE(loaded.Meta.HasMetadata());
        EXPECT_EQ(loaded.Meta.Orientation, 1);
        // libjxl and ImageMagick decode the JPEG's coefficients each their own way: close, not equal.
        const SampleDifference d = CompareSamples(SamplesOf(loaded), Decoded(dir / "upright.png"), false);
        EXPECT_LE(d.mean, 2 * Level) << d.mean;
    }
}

// Layouts we do not open say why, as float TIFFs do; an animation opens its first frame.
TEST(JxlLoad, RefusedLayoutsAndAnimations)
{
    KIV_NEED_TOOL("cjxl");
    KIV_NEED_TOOL("/usr/bin/convert");
    TempDir dir;
    WriteSources(dir, 20, 10);
    ASSERT_TRUE(RunTool("/usr/bin/convert " + Quoted(dir / "rgb.png") + " -define quantum:format=floating-point "
        + "-depth 32 " + Quoted(dir / "float.pfm")));
    ASSERT_TRUE(RunTool("cjxl " + Quoted(dir / "float.pfm") + " " + Quoted(dir / "float.jxl") + " -d 0"));
    WriteWithExtraChannel(dir / "cmyk.jxl", JXL_CHANNEL_BLACK);
    WriteWithExtraChannel(dir / "spot.jxl", JXL_CHANNEL_SPOT_COLOR);
    const struct {
        const char* file;
        const char* reason;
    } cases[] = { { "float.jxl", "32-bit floating-point samples" }, { "cmyk.jxl", "CMYK colors" },
        { "spot.jxl", "spot colors" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        KivLoadedPicture loaded;
        EXPECT_EQ(LoadPicture(loaded, dir / c.file), KivLoadNot24Bit);
        EXPECT_EQ(loaded.Reason, c.reason);
        EXPECT_TRUE(loaded.Picture.Empty());
    }

    const KivPicture first = MakePhoto(20, 10, 2);
    SavePicturePng(first, nullptr, dir / "first.png", 8);
    ASSERT_TRUE(RunTool("/usr/bin/convert -delay 10 " + Quoted(dir / "first.png") + " " + Quoted(dir / "rgb.png") + " "
        + Quoted(dir / "anim.gif")));
    ASSERT_TRUE(RunTool("cjxl " + Quoted(dir / "anim.gif") + " " + Quoted(dir / "anim.jxl") + " -d 0"));
    ASSERT_TRUE(RunTool("/usr/bin/convert " + Quoted(dir / "anim.gif") + "[0] " + Quoted(dir / "frame0.png")));
    KivLoadedPicture anim;
    ASSERT_EQ(LoadPicture(anim, dir / "anim.jxl"), KivLoadOk) << anim.Reason;
    EXPECT_EQ(anim.Notice, "an animation: only its first frame is opened");
    EXPECT_EQ(CompareSamples(SamplesOf(anim), Decoded(dir / "frame0.png"), false).largest, 0);
}

// What we write: lossless at quality 100 (16 bits and alpha exact), close at lower qualities,
// with EXIF, XMP and the profile as exiftool reads them, and readable by djxl.
TEST(JxlSave, PixelsMetadataAndProfileRoundTrip)
{
    KIV_NEED_TOOL("djxl");
    KIV_NEED_TOOL("exiftool");
    TempDir dir;
    const int w = 50, h = 30;
    const KivPictureMaster deep = MakeDeepPhoto(w, h, true);
    KivPicture rendition;
    KivMakeRendition(deep, rendition);
    KivPictureMeta profiled;
    profiled.Icc = KivAdobeRgbProfile();
    SavePictureTiff(rendition, &deep, dir / "source.tif", 16, &profiled);
    ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -Artist='Kiv Tester' -XMP-dc:Title='Lake' "
        + Quoted(dir / "source.tif")));
    KivLoadedPicture source;
    ASSERT_EQ(LoadPicture(source, dir / "source.tif"), KivLoadOk);
    const struct {
        int depth, quality;
        double mean; // largest mean difference from the source, in 8-bit levels
    } cases[] = { { 16, 100, 0 }, { 8, 100, 0.5 }, { 16, 90, 2 }, { 8, 60, 4 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits, quality " + std::to_string(c.quality));
        const std::string out = dir / "out.jxl";
        KivSavePicture(KivPictureFormatNamed("JPEG XL"), source.Picture, &source.Master, out, c.depth, c.quality,
            &source.Meta);
        EXPECT_EQ(Output("exiftool -s3 -Artist " + Quoted(out)), "Kiv Tester");
        EXPECT_EQ(Output("exiftool -s3 -XMP-dc:Title " + Quoted(out)), "Lake");
        KivLoadedPicture back;
        ASSERT_EQ(LoadPicture(back, out), KivLoadOk) << back.Reason;
        EXPECT_TRUE(back.Meta.HasMetadata());
        EXPECT_EQ(KivProfileName(back.Meta), "Adobe RGB (1998)");
        if (c.quality == 100 && c.depth == 16) {
            EXPECT_TRUE(SameSamples(back.Master, deep));
            EXPECT_EQ(back.Meta.Icc, source.Meta.Icc);
        }
        EXPECT_LE(CompareSamples(SamplesOf(back), deep, true).mean, c.mean * Level + 1);
        EXPECT_LE(CompareSamples(SamplesOf(back), Djxl(dir, out), true).mean, 0.5 * Level);
    }
}

TEST(JxlLoad, DamagedFilesAreRefused)
{
    KIV_NEED_TOOL("cjxl");
    TempDir dir;
    WriteSources(dir, 64, 48);
    ASSERT_TRUE(RunTool("cjxl " + Quoted(dir / "rgb.png") + " " + Quoted(dir / "lossy.jxl") + " -d 1"));
    ASSERT_TRUE(RunTool("cjxl " + Quoted(dir / "rgba16.png") + " " + Quoted(dir / "lossless.jxl") + " -d 0"));
    for (const char* name : { "lossy.jxl", "lossless.jxl" }) {
        const Bytes whole = ReadBytes(dir / name);
        for (std::size_t cut : { std::size_t(2), std::size_t(20), whole.size() / 2, whole.size() - 5 }) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            WriteBytes(dir / "cut.jxl", Bytes(whole.begin(), whole.begin() + cut));
            KivLoadedPicture loaded;
            EXPECT_EQ(LoadPicture(loaded, dir / "cut.jxl"), KivLoadFailed);
            EXPECT_FALSE(loaded.Reason.empty());
            EXPECT_TRUE(loaded.Picture.Empty());
        }
    }
}
