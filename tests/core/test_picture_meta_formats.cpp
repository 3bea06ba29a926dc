// A camera photo's metadata and profile carried through open, render and save between
// JPEG, PNG and TIFF, at 8 and 16 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "MetaTestUtil.h"
#include "PictureTestUtil.h"
#include "engine/KivPoints.h"
#include "engine/KivRender.h"
#include "engine/KivRenderMaster.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"

namespace {

using kivtest::TempDir;
using Format = KivPictureFormat;

const char* Extension(Format format)
{
    return format == Format::Jpeg ? ".jpg" : format == Format::Png ? ".png" : ".tif";
}

// The picture's layout in a TIFF file: written by whichever program writes the pixels,
// never carried over from the source. The profile, XMP and IPTC tags are TIFF's carriers
// of what is compared on its own.
bool IsStructureTag(const std::string& key)
{
    static const std::set<std::string> structure = {
        "Exif.Image.NewSubfileType",
        "Exif.Image.ImageWidth",
        "Exif.Image.ImageLength",
        "Exif.Image.BitsPerSample",
        "Exif.Image.Compression",
        "Exif.Image.PhotometricInterpretation",
        "Exif.Image.StripOffsets",
        "Exif.Image.SamplesPerPixel",
        "Exif.Image.RowsPerStrip",
        "Exif.Image.StripByteCounts",
        "Exif.Image.PlanarConfiguration",
        "Exif.Image.Predictor",
        "Exif.Image.TileWidth",
        "Exif.Image.TileLength",
        "Exif.Image.TileOffsets",
        "Exif.Image.TileByteCounts",
        "Exif.Image.ExtraSamples",
        "Exif.Image.SampleFormat",
        "Exif.Image.InterColorProfile",
        "Exif.Image.XMLPacket",
        "Exif.Image.IPTCNAA",
    };
    return structure.count(key) > 0;
}

int Occurrences(const std::vector<std::uint8_t>& bytes, const std::string& text)
{
    int count = 0;
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), text.begin(), text.end())) != bytes.end(); ++at)
        ++count;
    return count;
}

// The source picture, stored sideways (orientation 6): 40 x 30 in the file, 30 x 40 upright.
// A 16-bit one gets samples that are no byte times 257.
struct Source {
    KivPicture Picture;
    KivPictureMaster Master;
};

Source MakeSource(int depth)
{
    Source s;
    s.Picture = kivtest::MakePhoto(40, 30, 4);
    if (depth == 16) {
        s.Master.SetSize(40, 30, 3, 16);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < 3; ++c)
                    s.Master.Row(y)[3 * x + c]
                        = static_cast<std::uint16_t>(s.Picture.Row(y)[3 * x + 2 - c] * 256 + (x * 7 + y * 13 + c) % 200);
        KivMakeRendition(s.Master, s.Picture);
    }
    return s;
}

void WritePixels(const Source& s, Format format, int depth, const std::string& path)
{
    const KivPictureMaster* master = s.Master.Empty() ? nullptr : &s.Master;
    if (format == Format::Jpeg)
        SavePictureJpeg(s.Picture, path, 95);
    else if (format == Format::Png)
        SavePicturePng(s.Picture, master, path, depth);
    else
        SavePictureTiff(s.Picture, master, path, depth);
}

// Camera tags as WriteCameraTags gives them, plus the XMP copies of orientation and size
// that photo managers add.
void WriteFixtureTags(const std::string& path, const std::vector<std::uint8_t>& icc,
    const std::vector<std::uint8_t>& thumbnail)
{
    kivtest::WriteCameraTags(path, 6, 40, 30, icc, thumbnail);
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::XmpData xmp = image->xmpData();
    xmp["Xmp.tiff.Orientation"] = "6";
    xmp["Xmp.exif.PixelXDimension"] = "40";
    xmp["Xmp.exif.PixelYDimension"] = "30";
    xmp["Xmp.tiff.Software"] = "KT-100 Firmware 1.02";
    image->setXmpData(xmp);
    image->writeMetadata();
}

// Every tag of the source in the result, apart from those that follow the new pixels; the
// profile byte for byte.
void ExpectCarried(const kivtest::FileTags& before, const kivtest::FileTags& after, Format target, int width,
    int height)
{
    const std::string software = std::string("Kiv Color ") + KIV_VERSION;
    const std::map<std::string, std::string> changed = {
        { "Exif.Image.Orientation", "Short: 1" },
        { "Exif.Photo.PixelXDimension", "Long: " + std::to_string(width) },
        { "Exif.Photo.PixelYDimension", "Long: " + std::to_string(height) },
        { "Exif.Image.Software", "Ascii: " + software },
        { "Xmp.tiff.Orientation", "XmpText: 1" },
        { "Xmp.exif.PixelXDimension", "XmpText: " + std::to_string(width) },
        { "Xmp.exif.PixelYDimension", "XmpText: " + std::to_string(height) },
        { "Xmp.tiff.Software", "XmpText: " + software },
    };
    ASSERT_GT(before.tags.size(), 30u);
    for (const auto& [key, value] : before.tags) {
        if (IsStructureTag(key) || kivtest::IsOffsetTag(key))
            continue;
        const auto found = after.tags.find(key);
        if (key.rfind("Exif.Thumbnail.", 0) == 0) {
            EXPECT_EQ(found, after.tags.end()) << key << " (the stale thumbnail)";
            continue;
        }
        ASSERT_NE(found, after.tags.end()) << key;
        const auto change = changed.find(key);
        EXPECT_EQ(found->second, change != changed.end() ? change->second : value) << key;
    }
    for (const auto& [key, value] : after.tags) {
        if (target == Format::Tiff && IsStructureTag(key))
            continue;
        EXPECT_TRUE(before.tags.count(key) && !IsStructureTag(key)) << "added: " << key << " = " << value;
    }
    if (target == Format::Tiff) {
        EXPECT_EQ(after.tags.at("Exif.Image.ImageWidth"), "Short: " + std::to_string(width));
        EXPECT_EQ(after.tags.at("Exif.Image.ImageLength"), "Short: " + std::to_string(height));
    }
    EXPECT_EQ(after.icc, before.icc);
}

TEST(PictureMetaFormats, TagsAndProfileSurviveOpenRenderSaveAcrossFormats)
{
    const struct {
        Format from;
        int fromDepth;
        Format to;
        int toDepth;
    } cases[] = {
        { Format::Jpeg, 8, Format::Jpeg, 8 },
        { Format::Jpeg, 8, Format::Png, 8 },
        { Format::Jpeg, 8, Format::Tiff, 8 },
        { Format::Png, 8, Format::Png, 8 },
        { Format::Png, 8, Format::Jpeg, 8 },
        { Format::Tiff, 8, Format::Tiff, 8 },
        { Format::Tiff, 8, Format::Jpeg, 8 },
        { Format::Png, 16, Format::Tiff, 16 },
        { Format::Tiff, 16, Format::Png, 16 },
        { Format::Tiff, 16, Format::Jpeg, 8 },
    };
    TempDir dir;
    const std::vector<std::uint8_t> icc = kivtest::AdobeRgbIcc();
    SavePictureJpeg(kivtest::MakePhoto(16, 12, 5), dir / "thumb.jpg", 70);
    const std::vector<std::uint8_t> thumbnail = kivtest::FileBytes(dir / "thumb.jpg");
    for (const auto& c : cases) {
        const std::string name = std::string("from") + Extension(c.from) + std::to_string(c.fromDepth);
        SCOPED_TRACE(testing::Message() << Extension(c.from) << " " << c.fromDepth << " -> " << Extension(c.to) << " "
                                        << c.toDepth);
        const std::string source = dir / (name + Extension(c.from));
        WritePixels(MakeSource(c.fromDepth), c.from, c.fromDepth, source);
        WriteFixtureTags(source, icc, thumbnail);
        const kivtest::FileTags before = kivtest::ReadTags(source);
        ASSERT_EQ(before.icc, icc);

        KivLoadedPicture loaded;
        ASSERT_EQ(LoadPicture(loaded, source), KivLoadOk);
        ASSERT_EQ(loaded.Picture.Width(), 30);
        ASSERT_EQ(loaded.Picture.Height(), 40);
        EXPECT_EQ(loaded.Meta.Orientation, 6);
        EXPECT_FALSE(loaded.Meta.Dropped);
        EXPECT_EQ(loaded.Meta.Icc, icc);
        EXPECT_EQ(loaded.Master.Empty(), c.fromDepth == 8);

        KivPoints points;
        KivRender engine;
        KivRenderedPicture result = KivRenderPictureAndMaster(engine, loaded.Picture,
            loaded.Master.Empty() ? nullptr : &loaded.Master, &points, 1.2L, 1.0L, 0.9L, 8);
        ASSERT_TRUE(result.Picture);
        const std::string saved = dir / ("saved" + std::string(Extension(c.to)));
        if (c.to == Format::Jpeg)
            SavePictureJpeg(*result.Picture, saved, 90, &loaded.Meta);
        else if (c.to == Format::Png)
            SavePicturePng(*result.Picture, result.Master.get(), saved, c.toDepth, &loaded.Meta);
        else
            SavePictureTiff(*result.Picture, result.Master.get(), saved, c.toDepth, &loaded.Meta);

        ExpectCarried(before, kivtest::ReadTags(saved), c.to, 30, 40);
        // One profile, not one from the writer and another from exiv2.
        if (c.to != Format::Tiff) {
            EXPECT_EQ(Occurrences(kivtest::FileBytes(saved), c.to == Format::Jpeg ? "ICC_PROFILE" : "iCCP"), 1);
        }
        KivLoadedPicture again;
        ASSERT_EQ(LoadPicture(again, saved), KivLoadOk);
        EXPECT_EQ(again.Picture.Width(), 30);
        EXPECT_EQ(again.Picture.Height(), 40);
        EXPECT_EQ(again.Meta.Orientation, 1);
        EXPECT_EQ(again.Meta.Icc, icc);
        EXPECT_EQ(again.Master.Empty(), c.toDepth == 8);
        if (c.toDepth == 16) {
            ASSERT_TRUE(result.Master);
            ASSERT_EQ(again.Master.Depth(), 16);
            for (int y = 0; y < 40; ++y)
                ASSERT_TRUE(std::equal(again.Master.Row(y), again.Master.Row(y) + 90, result.Master->Row(y))) << y;
        }
    }
}

} // namespace
