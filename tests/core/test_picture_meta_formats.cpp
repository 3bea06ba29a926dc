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
#include <cstdio>

#include <jpeglib.h>
#include <tiffio.h>

#include "engine/KivPoints.h"
#include "engine/KivFit.h"
#include "engine/KivRenderMaster.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"

namespace {

using kivtest::TempDir;
// The three file types that each round trip runs between.
enum class Format { Jpeg, Png, Tiff };

const char* Extension(Format format)
{
    // Returns the extension with its leading dot, used both in file names and in trace labels.
    return format == Format::Jpeg ? ".jpg" : format == Format::Png ? ".png" : ".tif";
}

// The picture's layout in a TIFF file: written by whichever program writes the pixels,
// never carried over from the source. The profile, XMP and IPTC tags are TIFF's carriers
// of what is compared on its own.
bool IsStructureTag(const std::string& key)
{
    // Tags that describe a TIFF's own pixel layout and its carriers. ExpectCarried skips them in
    // the source and allows them in the result only when the target is a TIFF.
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

// The JFIF header's density unit and densities, as libjpeg reads them.
std::vector<int> JfifDensity(const std::string& path)
{
    // Returns empty when the file cannot be opened, which compares unequal to any expected
    // density.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    // This uses libjpeg's standard error manager, whose error exit ends the process instead of
    // returning.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    // Only the header is read and no scanlines are decoded, so destroying the decompressor right
    // after is enough.
    jpeg_read_header(&cinfo, TRUE);
    // In libjpeg a density_unit of 1 means dots per inch, and 0 means no unit, so the two
    // densities give only an aspect ratio.
    const std::vector<int> density = { cinfo.density_unit, cinfo.X_density, cinfo.Y_density };
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return density;
}

int Occurrences(const std::vector<std::uint8_t>& bytes, const std::string& text)
{
    int count = 0;
    // After each match the search resumes one byte later, so overlapping matches count: "aa"
    // occurs twice in "aaa".
    for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), text.begin(), text.end())) != bytes.end(); ++at)
        ++count;
    return count;
}

// The source picture, stored sideways (orientation 6): 40 x 30 in the file, 30 x 40 upright.
// A 16-bit one gets samples that are no byte times 257.
struct Source {
    // The 8-bit picture, in KivPicture's B, G, R layout.
    KivPicture Picture;
    // Stays empty for 8-bit sources and holds 16-bit R, G, B samples for 16-bit ones.
    KivPictureMaster Master;
};

Source MakeSource(int depth)
{
    Source s;
    s.Picture = kivtest::MakePhoto(40, 30, 4);
    if (depth == 16) {
        // Three channels at 16 bits, the same 40 x 30 size as the picture.
        s.Master.SetSize(40, 30, 3, 16);
        // Each sample is the 8-bit value times 256 plus (x * 7 + y * 13 + c) % 200, so the low
        // byte varies by pixel and channel; at x 1, y 2, red adds 33. The index 3 * x + 2 - c
        // reads the picture's B, G, R backwards to store R, G, B.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < 3; ++c)
                    s.Master.Row(y)[3 * x + c]
                        = static_cast<std::uint16_t>(s.Picture.Row(y)[3 * x + 2 - c] * 256 + (x * 7 + y * 13 + c) % 200);
        // Rebuilds the 8-bit picture from the master, so that it follows the 16-bit samples.
        KivMakeRendition(s.Master, s.Picture);
    }
    return s;
}

void WritePixels(const Source& s, Format format, int depth, const std::string& path)
{
    // A null master makes PNG and TIFF write from the 8-bit picture.
    const KivPictureMaster* master = s.Master.Empty() ? nullptr : &s.Master;
    // JPEG takes only the 8-bit picture, at quality 95, and ignores the master and depth.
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
    // Orientation 6 and size 40 x 30 describe the layout as stored in the file.
    kivtest::WriteCameraTags(path, 6, 40, 30, icc, thumbnail);
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    // Starts from the XMP read back from the file, so the tags WriteCameraTags added survive and
    // these four are added or replaced.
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
    // The Software value a save is expected to write, built from KIV_VERSION.
    const std::string software = std::string("Kiv Color ") + KIV_VERSION;
    // Tags whose value must follow the saved, upright pixels in both EXIF and XMP: orientation
    // reset to 1, dimensions set to the result's size, and Software set to this program. The
    // values are in ReadTags' "Type: value" form.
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
    // More than 30 source tags means the fixture really carries a full camera set, so the loop
    // below has something to check.
    ASSERT_GT(before.tags.size(), 30u);
    for (const auto& [key, value] : before.tags) {
        // Layout and offset tags belong to whichever program writes each file, so they are not
        // compared.
        if (IsStructureTag(key) || kivtest::IsOffsetTag(key))
            continue;
        const auto found = after.tags.find(key);
        // Thumbnail tags describe the old picture and must not reach the result.
        if (key.rfind("Exif.Thumbnail.", 0) == 0) {
            EXPECT_EQ(found, after.tags.end()) << key << " (the stale thumbnail)";
            continue;
        }
        // ASSERT stops here on a missing tag, because the comparison below dereferences found.
        ASSERT_NE(found, after.tags.end()) << key;
        const auto change = changed.find(key);
        EXPECT_EQ(found->second, change != changed.end() ? change->second : value) << key;
    }
    // The second pass checks that every result tag existed in the source and is not a layout tag.
    // The exception is a TIFF target, which writes its own layout.
    for (const auto& [key, value] : after.tags) {
        if (target == Format::Tiff && IsStructureTag(key))
            continue;
        EXPECT_TRUE(before.tags.count(key) && !IsStructureTag(key)) << "added: " << key << " = " << value;
    }
    // A TIFF result must state the upright size in its own width and length tags.
    if (target == Format::Tiff) {
        EXPECT_EQ(after.tags.at("Exif.Image.ImageWidth"), "Short: " + std::to_string(width));
        EXPECT_EQ(after.tags.at("Exif.Image.ImageLength"), "Short: " + std::to_string(height));
    }
    EXPECT_EQ(after.icc, before.icc);
}

TEST(PictureMetaFormats, TagsAndProfileSurviveOpenRenderSaveAcrossFormats)
{
    // Each case gives source and target format and depth. The 16-bit cases run between PNG and
    // TIFF, and from TIFF to an 8-bit JPEG.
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
    // Thumbnail bytes shared by every case.
    SavePictureJpeg(kivtest::MakePhoto(16, 12, 5), dir / "thumb.jpg", 70);
    const std::vector<std::uint8_t> thumbnail = kivtest::FileBytes(dir / "thumb.jpg");
    for (const auto& c : cases) {
        // For example, a 16-bit PNG source gives the name "from.png16" and the file
        // "from.png16.png", one per source kind.
        const std::string name = std::string("from") + Extension(c.from) + std::to_string(c.fromDepth);
        SCOPED_TRACE(testing::Message() << Extension(c.from) << " " << c.fromDepth << " -> " << Extension(c.to) << " "
                                        << c.toDepth);
        const std::string source = dir / (name + Extension(c.from));
        // The pixels are written first and the tags then go over them, so every format starts from
        // the same camera tags.
        WritePixels(MakeSource(c.fromDepth), c.from, c.fromDepth, source);
        WriteFixtureTags(source, icc, thumbnail);
        const kivtest::FileTags before = kivtest::ReadTags(source);
        // The profile must already be readable in the source; otherwise the carry checks would
        // compare empty with empty.
        ASSERT_EQ(before.icc, icc);

        KivLoadedPicture loaded;
        // Loading into a KivLoadedPicture fills the picture, the master and the meta together.
        ASSERT_EQ(LoadPicture(loaded, source), KivLoadOk);
        ASSERT_EQ(loaded.Picture.Width(), 30);
        ASSERT_EQ(loaded.Picture.Height(), 40);
        EXPECT_EQ(loaded.Meta.Orientation, 6);
        EXPECT_FALSE(loaded.Meta.Dropped);
        EXPECT_EQ(loaded.Meta.Icc, icc);
        // A master is loaded only from 16-bit sources.
        EXPECT_EQ(loaded.Master.Empty(), c.fromDepth == 8);

        KivPoints points;
        // Renders the loaded pixels through a fitted correction, passing the master only when
        // there is one. The 16-bit checks below expect a master back in the result.
        KivRenderedPicture result = KivRenderPictureAndMaster(*KivFit(KivCorrection::FromPoints(points, 1.2L, 1.0L, 0.9L)),
            loaded.Picture, loaded.Master.Empty() ? nullptr : &loaded.Master, 8);
        ASSERT_TRUE(result.Picture);
        const std::string saved = dir / ("saved" + std::string(Extension(c.to)));
        // Each save gets loaded.Meta, the metadata taken from the source file.
        if (c.to == Format::Jpeg)
            SavePictureJpeg(*result.Picture, saved, 90, &loaded.Meta);
        else if (c.to == Format::Png)
            SavePicturePng(*result.Picture, result.Master.get(), saved, c.toDepth, &loaded.Meta);
        else
            SavePictureTiff(*result.Picture, result.Master.get(), saved, c.toDepth, &loaded.Meta);

        // The expected size is the upright 30 x 40.
        ExpectCarried(before, kivtest::ReadTags(saved), c.to, 30, 40);
        // One profile, not one from the writer and another from exiv2.
        if (c.to != Format::Tiff) {
            // Profiles are counted by marker text: the "ICC_PROFILE" identifier in a JPEG, the
            // iCCP chunk type in a PNG.
            EXPECT_EQ(Occurrences(kivtest::FileBytes(saved), c.to == Format::Jpeg ? "ICC_PROFILE" : "iCCP"), 1);
        }
        // The JFIF header says the print resolution the EXIF gives (300 per inch; exiv2 leaves
        // a TIFF's resolution to the TIFF's writer, so the TIFF fixtures have none).
        if (c.to == Format::Jpeg) {
            // Records whether the source had a resolution tag; per the comment above, only the
            // TIFF fixtures lack it.
            const bool resolution = before.tags.count("Exif.Image.XResolution") > 0;
            EXPECT_EQ(resolution, c.from != Format::Tiff);
            // The expected header is {1, 300, 300}, that is 300 dots per inch, or {0, 1, 1}, that
            // is no unit and square pixels.
            const std::vector<int> density = resolution ? std::vector<int> { 1, 300, 300 } : std::vector<int> { 0, 1, 1 };
            EXPECT_EQ(JfifDensity(saved), density);
        }
        // Reloaded, the result must be upright with orientation 1 and carry the same profile.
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
            // Each row has 90 samples, 30 pixels times 3 channels. The reloaded 16-bit master must
            // equal the rendered master exactly.
            for (int y = 0; y < 40; ++y)
                ASSERT_TRUE(std::equal(again.Master.Row(y), again.Master.Row(y) + 90, result.Master->Row(y))) << y;
        }
    }
}

} // namespace

namespace {

// A bitwise CRC-32 with the reflected polynomial that PNG chunks use. It starts from all ones,
// shifts eight times per byte and XORs the polynomial whenever the low bit was set, then inverts
// the result. 0u - (crc & 1u) is either all ones or zero, the mask that selects the XOR.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// An EXIF block whose first directory's EXIF pointer and next pointer lead back to itself.
const std::vector<std::uint8_t> LoopingTiff = { 'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0,
    0, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0 };

// The looping EXIF as a JPEG APP1 segment right after the start of image.
void DamageJpeg(const std::string& path)
{
    // Uses the same APP1 layout as a JPEG EXIF segment. The length excludes the two marker bytes,
    // is stored high byte first, and the segment goes in just after FF D8.
    std::vector<std::uint8_t> jpeg = kivtest::FileBytes(path);
    std::vector<std::uint8_t> segment = { 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0 };
    segment.insert(segment.end(), LoopingTiff.begin(), LoopingTiff.end());
    segment[2] = static_cast<std::uint8_t>((segment.size() - 2) >> 8);
    segment[3] = static_cast<std::uint8_t>(segment.size() - 2);
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    kivtest::WriteBytes(path, jpeg);
}

// The looping EXIF as a PNG text chunk in ImageMagick's raw profile form, after the header.
void DamagePng(const std::string& path)
{
    std::vector<std::uint8_t> png = kivtest::FileBytes(path);
    // The tEXt keyword, followed by the null byte that separates it from the text.
    std::string text = "Raw profile type exif";
    text += '\0';
    std::vector<std::uint8_t> exif = { 'E', 'x', 'i', 'f', 0, 0 };
    exif.insert(exif.end(), LoopingTiff.begin(), LoopingTiff.end());
    // The text body is a newline, "exif", a newline, the payload's decimal byte count (including
    // the "Exif" prefix and its two zero bytes), and a newline. Then comes the payload as
    // lowercase hex and a final newline.
    text += "\nexif\n" + std::to_string(exif.size()) + "\n";
    for (std::uint8_t b : exif) {
        static const char hex[] = "0123456789abcdef";
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    text += "\n";
    // The chunk is a 4-byte big-endian length of the text alone, then the type, the data and the
    // CRC.
    std::vector<std::uint8_t> chunk(4, 0);
    const std::uint32_t length = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        chunk[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    chunk.insert(chunk.end(), { 't', 'E', 'X', 't' });
    chunk.insert(chunk.end(), text.begin(), text.end());
    // The CRC covers the type and the data but skips the 4 length bytes.
    const std::uint32_t crc = Crc32(chunk.data() + 4, chunk.size() - 4);
    for (int i = 0; i < 4; ++i)
        chunk.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
    // The header chunk's 25 bytes are 4 of length, 4 of type, 13 of data and 4 of CRC, so the new
    // chunk lands right after it.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end()); // signature 8, header chunk 25
    kivtest::WriteBytes(path, png);
}

// A TIFF written by libtiff with the profile and an EXIF directory pointer to the first
// pixel bytes, which claim 65535 entries.
void WriteDamagedTiff(const std::string& path, const KivPicture& picture, const std::vector<std::uint8_t>& icc)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // ASSERT_TRUE in a void helper returns from the helper on failure and marks the test failed.
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(picture.Width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(picture.Height()));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(picture.Height()));
    // The profile is stored as a TIFF tag of its own, apart from the EXIF directory.
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    // The EXIF directory pointer is offset 8, just past the 8-byte TIFF header.
    TIFFSetField(t, TIFFTAG_EXIFIFD, static_cast<std::uint64_t>(8));
    std::vector<std::uint8_t> strip;
    // A single strip holds every row, with bytes in R, G, B order taken from the picture's B, G,
    // R.
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            for (int c = 2; c >= 0; --c)
                strip.push_back(picture.Row(y)[3 * x + c]);
    // The first two pixel bytes become 0xFF, so an entry count read at that spot is 65535 in
    // either byte order.
    strip[0] = strip[1] = 0xFF;
    TIFFWriteEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(t);
}

bool IsPhotoTag(const std::string& key)
{
    // A key counts as photo metadata if it starts with any of these prefixes: XMP, IPTC, or the
    // EXIF photo, GPS, thumbnail and interoperability groups.
    for (const char* prefix : { "Xmp.", "Iptc.", "Exif.Photo.", "Exif.GPSInfo.", "Exif.Thumbnail.", "Exif.Iop." })
        if (key.rfind(prefix, 0) == 0)
            return true;
    return false;
}

void SaveAs(const KivLoadedPicture& loaded, Format format, const std::string& path, const KivPictureMeta& meta)
{
    // Saves at 8 bits with the given meta; JPEG uses quality 90, and PNG and TIFF get the master
    // only when one was loaded.
    const KivPictureMaster* master = loaded.Master.Empty() ? nullptr : &loaded.Master;
    if (format == Format::Jpeg)
        SavePictureJpeg(loaded.Picture, path, 90, &meta);
    else if (format == Format::Png)
        SavePicturePng(loaded.Picture, master, path, 8, &meta);
    else
        SavePictureTiff(loaded.Picture, master, path, 8, &meta);
}

} // namespace

// Metadata exiv2 cannot parse costs neither the picture nor its profile: it is shown through
// the profile and every saved file carries the profile.
TEST(PictureMetaFormats, DamagedMetadataKeepsTheProfile)
{
    TempDir dir;
    const std::vector<std::uint8_t> icc = kivtest::AdobeRgbIcc();
    const KivPicture photo = kivtest::MakePhoto(40, 30, 6);
    KivPictureMeta withProfile;
    withProfile.Icc = icc;
    // Each source is damaged in its own way. The JPEG's APP1 and the PNG's text chunk carry the
    // looping EXIF, and the TIFF's EXIF pointer leads into the pixel bytes.
    for (const Format from : { Format::Jpeg, Format::Png, Format::Tiff }) {
        SCOPED_TRACE(Extension(from));
        const std::string source = dir / (std::string("damaged") + Extension(from));
        if (from == Format::Jpeg) {
            SavePictureJpeg(photo, source, 95, &withProfile);
            DamageJpeg(source);
        } else if (from == Format::Png) {
            SavePicturePng(photo, nullptr, source, 8, &withProfile);
            DamagePng(source);
        } else {
            WriteDamagedTiff(source, photo, icc);
        }
        KivLoadedPicture loaded;
        // The damage must be absorbed with nothing written to stderr.
        testing::internal::CaptureStderr();
        const int code = LoadPicture(loaded, source);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(code, KivLoadOk);
        // The damaged block's first directory says orientation 6 (turned): it still counts
        // where it can be found without exiv2 (a JPEG's APP1).
        EXPECT_EQ(loaded.Picture.Width(), from == Format::Jpeg ? 30 : 40);
        EXPECT_TRUE(loaded.Meta.Dropped);
        // A JPEG's EXIF block is kept as it came, for JPEG results.
        EXPECT_EQ(loaded.Meta.HasMetadata(), from == Format::Jpeg);
        EXPECT_EQ(loaded.Meta.Icc, icc);
        // A transform exists because the profile survived the damage.
        EXPECT_TRUE(KivDisplayTransform::Create(loaded.Meta)); // shown converted, not as sRGB

        for (const Format to : { Format::Jpeg, Format::Png, Format::Tiff }) {
            SCOPED_TRACE(Extension(to));
            const std::string saved = dir / (std::string("saved") + Extension(to));
            testing::internal::CaptureStderr();
            SaveAs(loaded, to, saved, loaded.Meta);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            const kivtest::FileTags tags = kivtest::ReadTags(saved);
            EXPECT_EQ(tags.icc, icc);
            // No saved file, in any format, may carry a photo tag taken from the damaged metadata.
            for (const auto& [key, value] : tags.tags)
                EXPECT_FALSE(IsPhotoTag(key)) << key << " = " << value;
            KivLoadedPicture again;
            ASSERT_EQ(LoadPicture(again, saved), KivLoadOk);
            EXPECT_EQ(again.Meta.Icc, icc);
            // Dropped shows up again only from JPEG to JPEG, where the raw block was kept and
            // still cannot be parsed.
            EXPECT_EQ(again.Meta.Dropped, from == Format::Jpeg && to == Format::Jpeg);
        }
    }
}

// Colorant of a profile, for telling two profiles of the same color space apart.
cmsCIEXYZ RedColorant(const std::vector<std::uint8_t>& icc)
{
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // It stays at -1 in each component when the profile cannot be parsed or has no red colorant,
    // which no real colorant matches.
    cmsCIEXYZ red = { -1, -1, -1 };
    if (profile) {
        // The tag memory belongs to the profile, so it is copied out before cmsCloseProfile.
        if (const auto* tag = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag)))
            red = *tag;
        cmsCloseProfile(profile);
    }
    return red;
}

// Stripping the metadata keeps the profile and stripping the profile keeps the metadata, in
// every format; Adobe RGB said only in the EXIF becomes an embedded profile when the EXIF goes.
TEST(PictureMetaFormats, StripChoicesInEveryFormat)
{
    TempDir dir;
    const std::vector<std::uint8_t> icc = kivtest::AdobeRgbIcc();
    const std::string camera = dir / "camera.jpg";
    SavePictureJpeg(kivtest::MakePhoto(24, 16), camera, 90);
    kivtest::WriteCameraTags(camera, 1, 24, 16, icc, {});
    KivLoadedPicture loaded;
    // This source carries the full camera tags and an embedded Adobe RGB profile.
    ASSERT_EQ(LoadPicture(loaded, camera), KivLoadOk);

    const std::string declared = dir / "declared.jpg";
    SavePictureJpeg(kivtest::MakePhoto(24, 16), declared, 90);
    {
        auto image = Exiv2::ImageFactory::open(declared);
        image->readMetadata();
        // A fresh ExifData holding Make plus the Adobe RGB declaration, with no ICC bytes.
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "KivTest Optics";
        exif["Exif.Photo.ColorSpace"] = static_cast<std::uint16_t>(0xFFFF);
        exif["Exif.Iop.InteroperabilityIndex"] = "R03";
        image->setExifData(exif);
        image->writeMetadata();
    }
    KivLoadedPicture byExif;
    ASSERT_EQ(LoadPicture(byExif, declared), KivLoadOk);
    ASSERT_TRUE(byExif.Meta.AdobeRgbByExif);

    for (const Format to : { Format::Jpeg, Format::Png, Format::Tiff }) {
        SCOPED_TRACE(Extension(to));
        const std::string saved = dir / (std::string("saved") + Extension(to));
        // Stripping only the metadata keeps the profile and leaves neither Make nor any photo tag.
        SaveAs(loaded, to, saved, loaded.Meta.Stripped(true, false));
        kivtest::FileTags tags = kivtest::ReadTags(saved);
        EXPECT_EQ(tags.icc, icc);
        EXPECT_EQ(tags.tags.count("Exif.Image.Make"), 0u);
        for (const auto& [key, value] : tags.tags)
            EXPECT_FALSE(IsPhotoTag(key)) << key;

        // Stripping only the profile removes the ICC bytes but keeps Make and the XMP rating from
        // the camera tags.
        SaveAs(loaded, to, saved, loaded.Meta.Stripped(false, true));
        tags = kivtest::ReadTags(saved);
        EXPECT_TRUE(tags.icc.empty());
        EXPECT_EQ(tags.tags.count("Exif.Image.Make"), 1u);
        EXPECT_EQ(tags.tags.count("Xmp.xmp.Rating"), 1u);

        // When the declaring EXIF is stripped, the color space must not be lost. The ColorSpace
        // tag goes, and the file gets an embedded profile instead.
        SaveAs(byExif, to, saved, byExif.Meta.Stripped(true, false));
        tags = kivtest::ReadTags(saved);
        EXPECT_EQ(tags.tags.count("Exif.Photo.ColorSpace"), 0u);
        ASSERT_FALSE(tags.icc.empty());
        // The profiles are compared by their red primaries, within 2e-3, rather than byte for
        // byte.
        const cmsCIEXYZ red = RedColorant(tags.icc), adobeRed = RedColorant(icc);
        EXPECT_NEAR(red.X, adobeRed.X, 2e-3);
        EXPECT_NEAR(red.Y, adobeRed.Y, 2e-3);
        EXPECT_NEAR(red.Z, adobeRed.Z, 2e-3);
    }
}
