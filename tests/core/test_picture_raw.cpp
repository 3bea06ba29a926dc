#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <tiffio.h>

#include "PictureTestUtil.h"
#include "ToolTestUtil.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureFormat.h"
#include "picture/KivPictureMeta.h"
#include "base/KivError.h"

using namespace kivtest;

namespace {

// A DNG as a camera writes one, through libtiff: a 16-bit RGGB Bayer mosaic of a smooth scene,
// with the camera's color matrix, its white balance as shot and an orientation.
void WriteDng(const std::string& path, int width, int height, int orientation, bool truncate = false)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803); // CFA
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_MAKE, "Kiv");
    TIFFSetField(t, TIFFTAG_MODEL, "Test Camera");
    const std::uint8_t version[4] = { 1, 4, 0, 0 };
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, version);
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Kiv Test Camera");
    const std::uint16_t repeat[2] = { 2, 2 };
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    const std::uint8_t pattern[4] = { 0, 1, 1, 2 }; // red, green / green, blue
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    // XYZ (D65) to camera: sRGB's own matrix, so the camera "is" linear sRGB.
    const float matrix[9] = { 3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f };
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21); // D65
    const float neutral[3] = { 0.8f, 1.0f, 0.7f };
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    const std::uint32_t white[1] = { 65535 };
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, white);
    std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int channel = (y % 2) + (x % 2); // 0 red, 1 green, 2 blue
            const double scene[3] = { 0.2 + 0.6 * x / width, 0.3 + 0.4 * y / height,
                0.5 + 0.3 * std::sin(x / 7.0) * std::cos(y / 5.0) };
            mosaic[static_cast<std::size_t>(y) * width + x]
                = static_cast<std::uint16_t>(std::lround(scene[channel] * neutral[channel] * 40000));
        }
    const std::size_t bytes = mosaic.size() * 2 / (truncate ? 3 : 1);
    TIFFWriteEncodedStrip(t, 0, mosaic.data(), static_cast<tmsize_t>(bytes));
    TIFFClose(t);
}

// dcraw_emu's development of the same file with the same choices: camera white balance, 16
// bits, the working space and its tone curve.
KivPictureMaster DcrawEmu(const std::string& dng, bool adobe)
{
    const std::string options = adobe ? "-o 2 -g 2.19921875 0" : "-o 1 -g 2.4 12.92";
    EXPECT_TRUE(RunTool("dcraw_emu -w -6 -T " + options + " " + Quoted(dng)));
    KivLoadedPicture loaded;
    EXPECT_EQ(LoadPicture(loaded, dng + ".tiff"), KivLoadOk);
    return SamplesOf(loaded);
}

class Quiet : public ::testing::Environment {
public:
    void SetUp() override { TIFFSetWarningHandler(nullptr); }
};
const auto* const quiet = ::testing::AddGlobalTestEnvironment(new Quiet);

} // namespace

// A DNG develops as dcraw_emu develops it, in either working space, turned upright once, with
// its EXIF kept and the working space's profile.
TEST(RawLoad, DngDevelopsAsDcrawEmu)
{
    KIV_NEED_TOOL("dcraw_emu");
    TempDir dir;
    const int w = 64, h = 40;
    struct Case {
        const char* name;
        int orientation;
        bool adobe;
    };
    const Case cases[] = {
        { "srgb upright", 1, false },
        { "srgb turned 6", 6, false },
        { "adobe turned 3", 3, true },
        { "adobe turned 8", 8, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dng = dir / "camera.dng";
        WriteDng(dng, w, h, c.orientation);
        KivSetRawSpace(c.adobe ? KivRawSpace::AdobeRgb : KivRawSpace::Srgb);
        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, dng), KivLoadOk) << loaded.Reason;
        KivSetRawSpace(KivRawSpace::Srgb);
        const bool swapped = c.orientation >= 5;
        EXPECT_EQ(loaded.Picture.Width(), swapped ? h : w);
        EXPECT_EQ(loaded.Master.Depth(), 16);
        EXPECT_EQ(KivProfileName(loaded.Meta), c.adobe ? "Adobe RGB (1998)" : "");
        EXPECT_EQ(loaded.Meta.Orientation, c.orientation);
        const SampleDifference d = CompareSamples(loaded.Master, DcrawEmu(dng, c.adobe), false);
        EXPECT_LE(d.mean, 0.5 * 257) << d.mean;
    }
}

// EXIF travels from the DNG to what is saved; the raw file itself is never written.
TEST(RawLoad, ExifIsKeptAndRawIsReadOnly)
{
    KIV_NEED_TOOL("exiftool");
    TempDir dir;
    const std::string dng = dir / "camera.dng";
    WriteDng(dng, 32, 24, 1);
    ASSERT_TRUE(RunTool("exiftool -q -overwrite_original -Artist='Kiv Tester' -ExposureTime=0.01 " + Quoted(dng)));
    KivLoadedPicture loaded;
    ASSERT_EQ(LoadPicture(loaded, dng), KivLoadOk) << loaded.Reason;
    ASSERT_TRUE(loaded.Meta.HasMetadata());
    const std::string tif = dir / "developed.tif";
    SavePictureTiff(loaded.Picture, &loaded.Master, tif, 16, &loaded.Meta);
    EXPECT_EQ(Output("exiftool -s3 -Artist " + Quoted(tif)), "Kiv Tester");
    EXPECT_EQ(Output("exiftool -s3 -ExposureTime " + Quoted(tif)), "1/100");
    EXPECT_EQ(KivWritableFormatOf(dng), nullptr);
    for (KivPictureFormat format : KivPictureFormatsByName())
        EXPECT_NE(format->Write, nullptr) << format->Name;
    EXPECT_THROW(KivSavePicture(KivPictureFormatOf(dng), loaded.Picture, &loaded.Master, dir / "out.dng", 16, 0, nullptr),
        KivError);
}

// What libraw cannot decode is refused with a reason, quietly; a TIFF stays a TIFF.
TEST(RawLoad, UndecodableFilesAreRefused)
{
    TempDir dir;
    const std::string cut = dir / "cut.dng";
    WriteDng(cut, 64, 40, 1, true);
    const Bytes whole = ReadBytes(cut);
    WriteBytes(dir / "short.dng", Bytes(whole.begin(), whole.begin() + whole.size() / 3));
    WriteBytes(dir / "noise.nef", Bytes(5000, 0x5A));
    for (const char* name : { "cut.dng", "short.dng", "noise.nef" }) {
        SCOPED_TRACE(name);
        KivLoadedPicture loaded;
        EXPECT_EQ(LoadPicture(loaded, dir / name), KivLoadFailed);
        EXPECT_FALSE(loaded.Reason.empty());
        EXPECT_TRUE(loaded.Picture.Empty());
    }
    // A DNG named .tif opens as the TIFF it also is (its mosaic is refused as a TIFF layout).
    WriteDng(dir / "mosaic.tif", 16, 16, 1);
    KivLoadedPicture tiff;
    EXPECT_EQ(LoadPicture(tiff, dir / "mosaic.tif"), KivLoadNot24Bit);
}
