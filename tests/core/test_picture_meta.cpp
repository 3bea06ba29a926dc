/*
 * Tests that a photo's EXIF tags, ICC profile and orientation follow it through loading and JPEG
 * saving. Fixtures are saved with SavePictureJpeg, then tagged through kivtest helpers or exiv2
 * directly. LoadPicture fills a KivPictureMeta and turns the pixels upright, and that meta is then
 * passed back into SavePictureJpeg. Other cases splice hand-built damaged EXIF segments into a
 * JPEG to check that loading and saving stay silent and keep the pixels. The last case compares
 * KivDisplayTransform with a direct lcms2 conversion to sRGB.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MetaExpect.h"
#include "PictureTestUtil.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMeta.h"

namespace {

using kivtest::FileBytes;
using kivtest::MakePhoto;
using kivtest::TempDir;

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any later line reads the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Encodes a 16 x 12 photo at quality 70 and returns its bytes for use as an EXIF thumbnail. It
// leaves thumb.jpg in the directory, which counts toward the file total checked in the first test.
std::vector<std::uint8_t> Thumbnail(const TempDir& dir)
{
    SavePictureJpeg(MakePhoto(16, 12, 5), dir / "thumb.jpg", 70);
    return FileBytes(dir / "thumb.jpg");
}

TEST(PictureMeta, SavedJpegKeepsTagsAndProfileWithUprightPixels)
{
    TempDir dir;
    const std::string original = dir / "camera.jpg";
    SavePictureJpeg(MakePhoto(40, 30), original, 92);
    const std::vector<std::uint8_t> icc = kivtest::AdobeRgbIcc();
    // Orientation 6 on a file stored 40 x 30 means it opens turned, so the loaded picture is
    // expected to be 30 x 40.
    kivtest::WriteCameraTags(original, 6, 40, 30, icc, Thumbnail(dir));

    KivPicture picture;
    KivPictureMeta meta;
    // Passing meta makes the loader report orientation, profile and tags alongside the already
    // upright pixels.
    ASSERT_EQ(LoadPicture(picture, original, &meta), KivLoadOk);
    EXPECT_EQ(picture.Width(), 30);
    EXPECT_EQ(picture.Height(), 40);
    EXPECT_EQ(meta.Orientation, 6);
    // These tags were written cleanly by exiv2, so nothing is expected to be dropped while parsing
    // them.
    EXPECT_FALSE(meta.Dropped);
    EXPECT_TRUE(meta.HasMetadata());
    EXPECT_EQ(meta.Icc, icc);

    const std::string saved = dir / "saved.jpg";
    // The pixels are already upright, so ExpectKeptTags checks the saved tags against the upright
    // 30 x 40 size.
    SavePictureJpeg(picture, saved, 90, &meta);
    kivtest::ExpectKeptTags(original, saved, 30, 40);

    // Opened again, it is already upright and still carries everything.
    KivPicture again;
    KivPictureMeta againMeta;
    ASSERT_EQ(LoadPicture(again, saved, &againMeta), KivLoadOk);
    EXPECT_EQ(again.Width(), 30);
    // After the save the orientation is 1, because the pixels themselves were turned.
    EXPECT_EQ(againMeta.Orientation, 1);
    EXPECT_EQ(againMeta.Icc, icc);
    // Saving over it again (the temporary file and rename) still keeps every tag.
    SavePictureJpeg(again, saved, 90, &againMeta);
    kivtest::ExpectKeptTags(original, saved, 30, 40);
    // The three names are camera.jpg, thumb.jpg and saved.jpg.
    EXPECT_EQ(dir.Names().size(), 3u); // no temporary file left
}

TEST(PictureMeta, StrippedMetadataOrProfileIsLeftOut)
{
    TempDir dir;
    const std::string original = dir / "camera.jpg";
    SavePictureJpeg(MakePhoto(24, 16), original, 90);
    const std::vector<std::uint8_t> icc = kivtest::AdobeRgbIcc();
    kivtest::WriteCameraTags(original, 1, 24, 16, icc, Thumbnail(dir));
    KivPicture picture;
    KivPictureMeta meta;
    ASSERT_EQ(LoadPicture(picture, original, &meta), KivLoadOk);

    // A true flag tells Stripped to remove that part. So the saved tags are empty exactly when
    // metadata is true, and the saved profile is empty exactly when profile is true.
    const struct {
        bool metadata, profile;
    } cases[] = { { true, false }, { false, true }, { true, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "metadata " << c.metadata << " profile " << c.profile);
        const KivPictureMeta kept = meta.Stripped(c.metadata, c.profile);
        // Each case overwrites out.jpg, so the tags read back come only from this save.
        SavePictureJpeg(picture, dir / "out.jpg", 90, &kept);
        const kivtest::FileTags tags = kivtest::ReadTags(dir / "out.jpg");
        EXPECT_EQ(tags.tags.empty(), c.metadata);
        EXPECT_EQ(tags.icc.empty(), c.profile);
        // A kept profile must be the same bytes that were loaded from the camera file.
        if (!c.profile) {
            EXPECT_EQ(tags.icc, icc);
        }
    }
    // Without meta, or BMP: nothing but pixels, as before.
    SavePictureJpeg(picture, dir / "plain.jpg", 90);
    EXPECT_TRUE(kivtest::ReadTags(dir / "plain.jpg").tags.empty());
}

// A 3 x 2 picture of six blocks A..F (upright: "ABC/DEF"), stored as each orientation
// lays it out, rows separated by '/': the EXIF table of the 0th row and column.
TEST(PictureMeta, EveryOrientationOpensUpright)
{
    // Six distinct colors, indexed by letter minus 'A'. They are written blue first below because
    // KivPicture rows hold B, G, R, as the stores and the later checks show.
    const std::uint8_t colors[6][3]
        = { { 230, 20, 20 }, { 20, 200, 20 }, { 20, 20, 230 }, { 230, 230, 20 }, { 20, 220, 220 }, { 230, 20, 230 } };
    const struct {
        int orientation;
        const char* stored;
    } cases[] = {
        { 1, "ABC/DEF" },
        { 2, "CBA/FED" },
        { 3, "FED/CBA" },
        { 4, "DEF/ABC" },
        { 5, "AD/BE/CF" },
        { 6, "CF/BE/AD" },
        { 7, "FC/EB/DA" },
        { 8, "DA/EB/FC" },
    };
    // Blocks are 16 pixels square, and the check samples each one at its center, pixel 8 in both
    // directions.
    constexpr int Block = 16;
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation);
        std::vector<std::string> rows;
        // Splits the layout on '/'. For example, "AD/BE/CF" gives rows "AD", "BE" and "CF", which
        // is 2 blocks wide and 3 high, so 32 x 48 pixels.
        for (std::string s = c.stored, row; !s.empty();) {
            const std::size_t slash = s.find('/');
            rows.push_back(s.substr(0, slash));
            s = slash == std::string::npos ? "" : s.substr(slash + 1);
        }
        // The width is the first row's length in blocks and the height is the row count, each
        // times 16.
        KivPicture stored(static_cast<int>(rows[0].size()) * Block, static_cast<int>(rows.size()) * Block);
        for (int y = 0; y < stored.Height(); ++y)
            for (int x = 0; x < stored.Width(); ++x) {
                // Pixel (x, y) takes the color of the letter at block row y / 16 and block column
                // x / 16.
                const std::uint8_t* rgb = colors[rows[y / Block][x / Block] - 'A'];
                std::uint8_t* p = stored.Row(y) + 3 * x;
                p[0] = rgb[2];
                p[1] = rgb[1];
                p[2] = rgb[0];
            }
        const std::string path = dir / ("o" + std::to_string(c.orientation) + ".jpg");
        // Saved at quality 100; the check below still allows 8 levels per channel.
        SavePictureJpeg(stored, path, 100);
        {
            // Writes a fresh ExifData that holds only the orientation tag. The block scope
            // releases the exiv2 image before LoadPicture opens the same file.
            auto image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            Exiv2::ExifData exif;
            exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(c.orientation);
            image->setExifData(exif);
            image->writeMetadata();
        }
        KivPicture upright;
        // Loaded without meta, the picture must still come out upright at 48 x 32 for every one of
        // the eight orientations.
        ASSERT_EQ(LoadPicture(upright, path), KivLoadOk);
        ASSERT_EQ(upright.Width(), 3 * Block);
        ASSERT_EQ(upright.Height(), 2 * Block);
        // Checks the center pixel of each upright block against "ABC/DEF"; the color index is 3 *
        // by + bx.
        for (int by = 0; by < 2; ++by)
            for (int bx = 0; bx < 3; ++bx) {
                const std::uint8_t* rgb = colors[3 * by + bx];
                const std::uint8_t* p = upright.Row(by * Block + Block / 2) + 3 * (bx * Block + Block / 2);
                // In B, G, R order p[2] is red, so it is compared with rgb[0].
                EXPECT_NEAR(p[2], rgb[0], 8) << "block " << bx << "," << by;
                EXPECT_NEAR(p[1], rgb[1], 8) << "block " << bx << "," << by;
                EXPECT_NEAR(p[0], rgb[2], 8) << "block " << bx << "," << by;
            }
    }
}

// An APP1 EXIF segment put in right after the start of image.
std::vector<std::uint8_t> WithExifSegment(std::vector<std::uint8_t> jpeg, const std::vector<std::uint8_t>& tiff)
{
    // The segment starts with the FF E1 marker, then two length bytes filled in below, then "Exif"
    // and two zero bytes before the TIFF data.
    std::vector<std::uint8_t> segment = { 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0 };
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // The length field counts itself and the payload but not the two marker bytes. For example, a
    // 4-byte TIFF gives a 14-byte segment and a length of 12, stored high byte first.
    const std::size_t length = segment.size() - 2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length);
    // Offset 2 is just past the FF D8 start-of-image marker, so the segment comes before any
    // segment the save wrote.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

TEST(PictureMeta, DamagedExifNeverCostsThePicture)
{
    TempDir dir;
    SavePictureJpeg(MakePhoto(40, 30), dir / "intact.jpg", 90);
    KivPicture intact;
    // The undamaged decode is the reference pixels for every damaged case.
    ASSERT_EQ(LoadPicture(intact, dir / "intact.jpg"), KivLoadOk);
    const std::vector<std::uint8_t> jpeg = FileBytes(dir / "intact.jpg");
    // Little-endian TIFF headers: an IFD whose EXIF pointer and next pointer lead back to
    // itself, one that claims 40 entries and holds one, one that points past the end.
    const struct {
        const char* name;
        std::vector<std::uint8_t> tiff;
    } cases[] = {
        { "looping",
            { 'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0,
                8, 0, 0, 0, 8, 0, 0, 0 } },
        { "truncated", { 'I', 'I', 42, 0, 8, 0, 0, 0, 40, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0 } },
        { "out of bounds", { 'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F } },
        { "no TIFF header", { 'X', 'X', 1, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "damaged.jpg";
        WriteBytes(path, WithExifSegment(jpeg, c.tiff));
        KivPicture picture;
        KivPictureMeta meta;
        // Stderr is captured so that any warning printed while parsing the damaged block fails the
        // test.
        testing::internal::CaptureStderr();
        const int code = LoadPicture(picture, path, &meta);
        const std::string noise = testing::internal::GetCapturedStderr();
        ASSERT_EQ(code, KivLoadOk);
        EXPECT_EQ(noise, "");
        // Whatever exiv2 made of it, the pixels are the file's, turned as the meta says.
        KivPicture expected = intact;
        KivOrientPicture(expected, meta.Orientation);
        EXPECT_TRUE(kivtest::SamePixels(picture, expected));
        EXPECT_TRUE(meta.Dropped);
        // A TIFF structure is kept as it came for results; bytes without its header are not.
        const bool tiff = c.tiff[0] == 'I';
        EXPECT_EQ(meta.RawExif != nullptr, tiff);
        EXPECT_EQ(meta.HasMetadata(), tiff);

        // Saving the damaged meta must be silent too, and the result must load at the same width.
        testing::internal::CaptureStderr();
        SavePictureJpeg(picture, dir / "saved.jpg", 90, &meta);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        KivPicture saved;
        EXPECT_EQ(LoadPicture(saved, dir / "saved.jpg"), KivLoadOk);
        EXPECT_EQ(saved.Width(), picture.Width());
        // With no TIFF header nothing was kept, so the saved file carries no tags.
        if (!tiff) {
            EXPECT_TRUE(kivtest::ReadTags(dir / "saved.jpg").tags.empty());
        }
    }
}

// lcms2's own conversion of the file's decoded pixels to sRGB, in RGB order.
std::vector<std::uint8_t> LcmsToSrgb(const std::vector<std::uint8_t>& icc, const KivPicture& picture)
{
    // Builds one transform from the profile in memory to the built-in sRGB profile, 8-bit RGB on
    // both sides with perceptual intent. It is applied once to all pixels, and then every handle
    // is freed.
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const std::uint8_t* p = picture.Row(y) + 3 * x;
            // Reorders each pixel from the picture's B, G, R to the R, G, B order lcms2 is given.
            rgb.insert(rgb.end(), { p[2], p[1], p[0] });
        }
    std::vector<std::uint8_t> out(rgb.size());
    // The pixel count is the byte count divided by 3.
    cmsDoTransform(transform, rgb.data(), out.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return out;
}

// Returns the largest absolute channel difference between a B, G, R picture and an R, G, B buffer.
// p[2 - c] pairs each picture channel with rgb[i + c], and i advances 3 per pixel in the same
// row-major order LcmsToSrgb wrote.
int MaxDifference(const KivPicture& picture, const std::vector<std::uint8_t>& rgb)
{
    int worst = 0;
    std::size_t i = 0;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x, i += 3) {
            const std::uint8_t* p = picture.Row(y) + 3 * x;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(p[2 - c]) - int(rgb[i + c])));
        }
    return worst;
}

TEST(PictureMeta, AdobeRgbIsShownConvertedLikeLcms2Does)
{
    TempDir dir;
    const std::vector<std::uint8_t> adobe = kivtest::AdobeRgbIcc();
    const KivPicture photo = MakePhoto(64, 48);

    // Embedded profile.
    SavePictureJpeg(photo, dir / "embedded.jpg", 95);
    kivtest::WriteCameraTags(dir / "embedded.jpg", 1, 64, 48, adobe, {});
    KivPicture picture;
    KivPictureMeta meta;
    ASSERT_EQ(LoadPicture(picture, dir / "embedded.jpg", &meta), KivLoadOk);
    // Create gives a transform when the meta calls for conversion, and an empty result otherwise,
    // as the sRGB and no-profile cases below show.
    const auto transform = KivDisplayTransform::Create(meta);
    ASSERT_TRUE(transform);
    const std::vector<std::uint8_t> expected = LcmsToSrgb(adobe, picture);
    KivPicture shown = picture;
    transform->Convert(shown);
    EXPECT_EQ(MaxDifference(shown, expected), 0);
    EXPECT_GT(MaxDifference(picture, expected), 10); // the conversion does something
    EXPECT_NE(KivProfileName(meta), "");
    // Reads pixel (7, 5) of the unconverted picture as R, G, B from its B, G, R bytes, so the
    // single-pixel ConvertRgb can be checked against Convert.
    int r = picture.Row(5)[3 * 7 + 2], g = picture.Row(5)[3 * 7 + 1], b = picture.Row(5)[3 * 7];
    transform->ConvertRgb(r, g, b);
    EXPECT_EQ(r, shown.Row(5)[3 * 7 + 2]);
    EXPECT_EQ(g, shown.Row(5)[3 * 7 + 1]);
    EXPECT_EQ(b, shown.Row(5)[3 * 7]);

    // Adobe RGB said only through EXIF: color space uncalibrated, interoperability R03.
    SavePictureJpeg(photo, dir / "exif.jpg", 95);
    {
        auto image = Exiv2::ImageFactory::open(dir / "exif.jpg");
        image->readMetadata();
        // The fresh ExifData replaces the tags the save left, so only these two tags say anything
        // about color.
        Exiv2::ExifData exif;
        exif["Exif.Photo.ColorSpace"] = static_cast<std::uint16_t>(0xFFFF);
        exif["Exif.Iop.InteroperabilityIndex"] = "R03";
        image->setExifData(exif);
        image->writeMetadata();
    }
    KivPicture declared;
    KivPictureMeta declaredMeta;
    ASSERT_EQ(LoadPicture(declared, dir / "exif.jpg", &declaredMeta), KivLoadOk);
    // The loader detects Adobe RGB from the EXIF alone, with no ICC bytes present.
    EXPECT_TRUE(declaredMeta.AdobeRgbByExif);
    EXPECT_TRUE(declaredMeta.Icc.empty());
    const auto byExif = KivDisplayTransform::Create(declaredMeta);
    ASSERT_TRUE(byExif);
    EXPECT_EQ(KivProfileName(declaredMeta), "Adobe RGB (1998)");
    byExif->Convert(declared);
    // This allows one level of difference, not the exact match the embedded profile gave.
    EXPECT_LE(MaxDifference(declared, LcmsToSrgb(adobe, picture)), 1);

    // sRGB, embedded or not, and no profile at all: shown as they are.
    KivPictureMeta srgb;
    srgb.Icc = kivtest::SrgbIcc();
    // An embedded sRGB profile needs no transform and gets no name.
    EXPECT_FALSE(KivDisplayTransform::Create(srgb));
    EXPECT_EQ(KivProfileName(srgb), "");
    EXPECT_FALSE(KivDisplayTransform::Create(KivPictureMeta()));
    EXPECT_EQ(KivProfileName(KivPictureMeta()), "");
    KivPictureMeta garbage;
    // Bytes that are not a profile give no transform rather than a failure.
    garbage.Icc = { 1, 2, 3, 4 };
    EXPECT_FALSE(KivDisplayTransform::Create(garbage));

    // A display profile other than sRGB is the target when given.
    const auto toAdobe = KivDisplayTransform::Create(meta, adobe);
    ASSERT_TRUE(toAdobe);
    KivPicture same = picture;
    toAdobe->Convert(same);
    EXPECT_LE(MaxDifference(same, LcmsToSrgb(kivtest::SrgbIcc(), picture)), 1);
}

} // namespace
