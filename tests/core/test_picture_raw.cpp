#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <tiffio.h>

#include "PictureTestUtil.h"
#include "RawTestUtil.h"
#include "ToolTestUtil.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureFormat.h"
#include "picture/KivPictureMeta.h"
#include "base/KivError.h"

using namespace kivtest;

namespace {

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
