// What a camera wrote survives a JPEG result: segments the program need not change byte for
// byte, EXIF that exiv2 cannot parse as it came (turned no more than once).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ExiftoolUtil.h"
#include "MetaTestUtil.h"
#include "PictureTestUtil.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureFormat.h"
#include "picture/KivPictureMeta.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using kivtest::TempDir;

Bytes Segment(int marker, const Bytes& payload)
{
    Bytes segment = { 0xFF, static_cast<std::uint8_t>(marker), static_cast<std::uint8_t>((payload.size() + 2) >> 8),
        static_cast<std::uint8_t>(payload.size() + 2) };
    segment.insert(segment.end(), payload.begin(), payload.end());
    return segment;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Segments put in right after the start of image, in order.
Bytes WithSegments(Bytes jpeg, const std::vector<Bytes>& segments)
{
    std::size_t at = 2;
    for (const Bytes& segment : segments) {
        jpeg.insert(jpeg.begin() + static_cast<long>(at), segment.begin(), segment.end());
        at += segment.size();
    }
    return jpeg;
}

bool Contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

void Append16(Bytes& b, unsigned v) { b.insert(b.end(), { std::uint8_t(v >> 8), std::uint8_t(v) }); }
void Append32(Bytes& b, std::uint32_t v)
{
    b.insert(b.end(), { std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v) });
}

// One Photoshop image resource: signature, id, empty name, size, data padded to even.
Bytes Resource(unsigned id, const Bytes& data)
{
    Bytes r = Text("8BIM");
    Append16(r, id);
    r.insert(r.end(), { 0, 0 });
    Append32(r, static_cast<std::uint32_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    if (data.size() % 2)
        r.push_back(0);
    return r;
}

// APP13: IPTC (caption and keyword) and a resolution resource, which exiv2 does not keep.
Bytes PhotoshopSegment()
{
    Bytes iptc;
    for (const auto& [dataset, text] : { std::pair<int, std::string> { 120, "A harbour at dawn" }, { 25, "harbour" } }) {
        iptc.insert(iptc.end(), { 0x1C, 2, std::uint8_t(dataset) });
        Append16(iptc, static_cast<unsigned>(text.size()));
        iptc.insert(iptc.end(), text.begin(), text.end());
    }
    Bytes resolution; // 300 dpi each way, shown in inches
    for (int axis = 0; axis < 2; ++axis) {
        Append32(resolution, 300u << 16);
        Append16(resolution, 1);
        Append16(resolution, 1);
    }
    Bytes payload = Text(std::string("Photoshop 3.0") + '\0');
    for (const Bytes& r : { Resource(0x0404, iptc), Resource(0x03ED, resolution) })
        payload.insert(payload.end(), r.begin(), r.end());
    return Segment(0xED, payload);
}

// A big-endian EXIF structure: Make, Model and Orientation in the first directory, exposure
// and date in the EXIF directory, whose interoperability pointer leads far past the end (as
// broken maker or preview directories do): exiv2 gives up on it, exiftool warns and reads on.
Bytes BrokenExif(int orientation)
{
    struct Entry {
        unsigned tag, type;
        std::uint32_t count;
        Bytes data; // inline when at most 4 bytes
    };
    const auto ascii = [](const std::string& s) { Bytes b(s.begin(), s.end()); b.push_back(0); return b; };
    Bytes tiff = { 'M', 'M', 0, 42, 0, 0, 0, 8 };
    // Directories laid out one after the other, their data after both.
    const std::vector<Entry> ifd0 = { { 0x010F, 2, 12, ascii("KivTest Cam") }, { 0x0110, 2, 6, ascii("KT-9x") },
        { 0x0112, 3, 1, { 0, std::uint8_t(orientation), 0, 0 } }, { 0x8769, 4, 1, {} } };
    const std::vector<Entry> exif = { { 0x829A, 5, 1, { 0, 0, 0, 1, 0, 0, 0, 250 } },
        { 0x9003, 2, 20, ascii("2026:05:06 07:08:09") }, { 0xA005, 4, 1, { 0x7F, 0xFF, 0xFF, 0xF0 } } };
    const std::uint32_t exifAt = 8 + 2 + 12 * 4 + 4;
    std::uint32_t dataAt = exifAt + 2 + 12 * 3 + 4;
    Bytes data;
    const auto directory = [&](const std::vector<Entry>& entries) {
        Append16(tiff, static_cast<unsigned>(entries.size()));
        for (const Entry& e : entries) {
            Append16(tiff, e.tag);
            Append16(tiff, e.type);
            Append32(tiff, e.count);
            if (e.tag == 0x8769) {
                Append32(tiff, exifAt);
            } else if (e.data.size() <= 4) {
                Bytes value = e.data;
                value.resize(4);
                tiff.insert(tiff.end(), value.begin(), value.end());
            } else {
                Append32(tiff, dataAt + static_cast<std::uint32_t>(data.size()));
                data.insert(data.end(), e.data.begin(), e.data.end());
                if (data.size() % 2)
                    data.push_back(0);
            }
        }
        Append32(tiff, 0);
    };
    directory(ifd0);
    directory(exif);
    tiff.insert(tiff.end(), data.begin(), data.end());
    return tiff;
}

Bytes ExifSegment(const Bytes& tiff)
{
    Bytes payload = { 'E', 'x', 'i', 'f', 0, 0 };
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return Segment(0xE1, payload);
}

class KeepSegments : public ::testing::Test {
protected:
    void SetUp() override
    {
        SavePictureJpeg(kivtest::MakePhoto(40, 30), dir / "plain.jpg", 90);
        plain = kivtest::ReadBytes(dir / "plain.jpg");
    }

    // Loads a source and saves it as a JPEG result with what it carried.
    KivLoadedPicture Resave(const std::string& source, const std::string& result)
    {
        KivLoadedPicture loaded;
        EXPECT_EQ(LoadPicture(loaded, source), KivLoadOk);
        SavePictureJpeg(loaded.Picture, result, 90, &loaded.Meta);
        return loaded;
    }

    TempDir dir;
    Bytes plain;
};

TEST_F(KeepSegments, SegmentsWithNoReasonToChangeStayByteForByte)
{
    // An old camera's CIFF block, Photoshop resources beyond IPTC, a maker's own segment, a comment,
    // and two that describe the source's coding, which must not travel: Adobe's color transform and
    // a JFIF thumbnail extension.
    Bytes ciff = Text("II");
    ciff.insert(ciff.end(), { 0x1A, 0, 0, 0 });
    ciff.insert(ciff.end(), { 'H', 'E', 'A', 'P', 'J', 'P', 'G', 'M', 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    ciff.insert(ciff.end(), { 'C', 'a', 'n', 'o', 'n', 0, 0, 0, 0, 0 });
    const Bytes kept[] = { Segment(0xE0, ciff), PhotoshopSegment(), Segment(0xEB, Text("KIVMAKER borders+effects IFD")),
        Segment(0xFE, Text("scanned at the harbour office")) };
    const Bytes adobe = Segment(0xEE, { 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1 });
    const Bytes jfxx = Segment(0xE0, { 'J', 'F', 'X', 'X', 0, 0x13, 0xFF, 0xD8, 0xFF, 0xD9 });
    std::vector<Bytes> all(std::begin(kept), std::end(kept));
    all.push_back(adobe);
    all.push_back(jfxx);
    kivtest::WriteBytes(dir / "camera.jpg", plain);
    kivtest::WriteCameraTags(dir / "camera.jpg", 1, 40, 30, {}, {});
    const Bytes camera = kivtest::ReadBytes(dir / "camera.jpg");

    for (const bool metadataToo : { false, true }) {
        SCOPED_TRACE(metadataToo ? "with EXIF and XMP written by exiv2" : "segments only");
        kivtest::WriteBytes(dir / "source.jpg", WithSegments(metadataToo ? camera : plain, all));
        Resave(dir / "source.jpg", dir / "result.jpg");
        const Bytes result = kivtest::ReadBytes(dir / "result.jpg");
        for (const Bytes& segment : kept)
            EXPECT_TRUE(Contains(result, segment)) << "segment " << std::hex << int(segment[1]) << " lost or changed";
        EXPECT_FALSE(Contains(result, adobe));
        EXPECT_FALSE(Contains(result, jfxx));
        // Results of results keep them too, once.
        Resave(dir / "result.jpg", dir / "again.jpg");
        const Bytes again = kivtest::ReadBytes(dir / "again.jpg");
        for (const Bytes& segment : kept)
            EXPECT_EQ(std::search(again.begin(), again.end(), segment.begin(), segment.end()) - again.begin(),
                std::find_end(again.begin(), again.end(), segment.begin(), segment.end()) - again.begin());
        if (!kivtest::HaveExiftool()) {
            GTEST_LOG_(INFO) << "exiftool is not installed: the tags it reads are not checked";
            continue;
        }
        if (!metadataToo)
            EXPECT_EQ(kivtest::Exiftool("-Photoshop:XResolution -IPTC:Caption-Abstract -IPTC:Keywords -File:Comment",
                          dir / "result.jpg"),
                "300\nA harbour at dawn\nharbour\nscanned at the harbour office\n");
        else
            EXPECT_EQ(kivtest::Exiftool("-EXIF:Make -XMP:Rating", dir / "result.jpg"), "KivTest Optics\n4\n");
    }

    // Left out with the metadata.
    KivLoadedPicture loaded;
    ASSERT_EQ(LoadPicture(loaded, dir / "source.jpg"), KivLoadOk);
    const KivPictureMeta stripped = loaded.Meta.Stripped(true, false);
    SavePictureJpeg(loaded.Picture, dir / "stripped.jpg", 90, &stripped);
    const Bytes bare = kivtest::ReadBytes(dir / "stripped.jpg");
    for (const Bytes& segment : kept)
        EXPECT_FALSE(Contains(bare, segment));
}

TEST_F(KeepSegments, ExifExiv2CannotParseIsKeptAndTurnedOnce)
{
    for (const int orientation : { 6, 1 }) {
        SCOPED_TRACE(orientation);
        kivtest::WriteBytes(dir / "broken.jpg", WithSegments(plain, { ExifSegment(BrokenExif(orientation)) }));
        testing::internal::CaptureStderr();
        const KivLoadedPicture loaded = Resave(dir / "broken.jpg", dir / "result.jpg");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(loaded.Meta.Dropped);
        // Turned by the orientation read from the first directory, and said so.
        EXPECT_EQ(loaded.Picture.Width(), orientation == 6 ? 30 : 40);
        EXPECT_NE(loaded.Notice.find("EXIF unreadable, kept as it is"), std::string::npos) << loaded.Notice;
        EXPECT_EQ(loaded.Notice.find("turned upright by its orientation 6") != std::string::npos, orientation == 6);

        // The block as it came, its orientation saying the pixels are upright now.
        const Bytes result = kivtest::ReadBytes(dir / "result.jpg");
        EXPECT_TRUE(Contains(result, ExifSegment(BrokenExif(1))));
        KivPicture again;
        ASSERT_EQ(LoadPicture(again, dir / "result.jpg"), KivLoadOk);
        EXPECT_EQ(again.Width(), loaded.Picture.Width()); // not turned a second time
        if (!kivtest::HaveExiftool()) {
            GTEST_LOG_(INFO) << "exiftool is not installed: the tags it reads are not checked";
            continue;
        }
        EXPECT_EQ(kivtest::Exiftool("-n -Make -Model -Orientation -ExposureTime -DateTimeOriginal", dir / "result.jpg"),
            "KivTest Cam\nKT-9x\n1\n0.004\n2026:05:06 07:08:09\n");
        // The containers that take an EXIF block keep it too.
        for (const char* name : { "result.heic", "result.jxl" }) {
            SCOPED_TRACE(name);
            KivSavePicture(KivWritableFormatOf(name), loaded.Picture, nullptr, dir / name, 8, 90, &loaded.Meta);
            EXPECT_EQ(kivtest::Exiftool("-n -EXIF:Make -EXIF:Orientation -EXIF:DateTimeOriginal", dir / name),
                "KivTest Cam\n1\n2026:05:06 07:08:09\n");
        }
    }
}

TEST_F(KeepSegments, BrokenExifOfAnOrientationNotFoundLeavesThePixelsAsStored)
{
    // Orientation stored as a LONG, which no reader of the first directory takes: nothing is turned
    // and the tag stays for viewers to apply.
    Bytes tiff = BrokenExif(6);
    const Bytes entry = { 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0 };
    const auto at = std::search(tiff.begin(), tiff.end(), entry.begin(), entry.end());
    ASSERT_NE(at, tiff.end());
    at[3] = 4;
    at[8] = 0;
    at[9] = 0;
    at[10] = 0;
    at[11] = 6;
    kivtest::WriteBytes(dir / "broken.jpg", WithSegments(plain, { ExifSegment(tiff) }));
    const KivLoadedPicture loaded = Resave(dir / "broken.jpg", dir / "result.jpg");
    EXPECT_EQ(loaded.Picture.Width(), 40);
    EXPECT_NE(loaded.Notice.find("its orientation could not be read, so the picture is not turned"), std::string::npos)
        << loaded.Notice;
    EXPECT_TRUE(Contains(kivtest::ReadBytes(dir / "result.jpg"), ExifSegment(tiff)));
}

} // namespace
