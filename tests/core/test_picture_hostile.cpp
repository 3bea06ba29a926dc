// Crafted pictures: claims a file cannot back, short or misread image data, and refusals
// that say why. Built byte by byte here, so that each shows one fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <lcms2.h>

#include "MetaTestUtil.h"
#include "PictureTestUtil.h"
#include "picture/KivPictureFile.h"

using namespace kivtest;

namespace {

struct ChildLoad {
    int code = -1;
    long peakKilobytes = 0;
    std::string reason;
};

// Loads in a child process, so that its peak memory can be told apart from the test's, and
// under an address-space limit, so that a loader gone wrong fails instead of taking the
// machine's memory. Sanitizers reserve far more address space than any limit allows.
ChildLoad LoadInChild(const std::string& path)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const rlimit limit { 3ULL << 30, 3ULL << 30 };
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        KivLoadedPicture loaded;
        const int code = LoadPicture(loaded, path);
        rusage usage {};
        ::getrusage(RUSAGE_SELF, &usage);
        const std::string out = std::to_string(code) + "\n" + std::to_string(usage.ru_maxrss) + "\n" + loaded.Reason;
        if (::write(fds[1], out.data(), out.size()) < 0)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildLoad result;
    const std::size_t first = text.find('\n'), second = text.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return result;
    result.code = std::stoi(text.substr(0, first));
    result.peakKilobytes = std::stol(text.substr(first + 1, second - first - 1));
    result.reason = text.substr(second + 1);
    return result;
}

void PutBig32(Bytes& b, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// One PNG chunk; length given apart to let it claim more than it holds.
void PngChunk(Bytes& png, const char* type, const Bytes& data, std::uint32_t length)
{
    PutBig32(png, length);
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBig32(png, std::uint32_t(crc32(0, png.data() + start, unsigned(png.size() - start))));
}

Bytes PngHead(std::uint32_t width, std::uint32_t height, int bits, int colorType)
{
    Bytes png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    Bytes ihdr;
    PutBig32(ihdr, width);
    PutBig32(ihdr, height);
    ihdr.insert(ihdr.end(), { std::uint8_t(bits), std::uint8_t(colorType), 0, 0, 0 });
    PngChunk(png, "IHDR", ihdr, 13);
    return png;
}

// A little-endian TIFF: the image data right after the header, then the first directory.
struct TiffEntry {
    std::uint16_t tag, type; // 3 SHORT, 4 LONG, 2 ASCII
    std::vector<std::uint32_t> values; // or the text of an ASCII entry
    std::string text {};
};

Bytes HandTiff(const Bytes& data, std::vector<TiffEntry> entries)
{
    Bytes b = { 'I', 'I', 42, 0, 0, 0, 0, 0 };
    b.insert(b.end(), data.begin(), data.end());
    if (b.size() % 2)
        b.push_back(0);
    Put32(b, 4, std::uint32_t(b.size()));
    const std::size_t ifd = b.size();
    const std::size_t count = entries.size();
    b.resize(ifd + 2 + count * 12 + 4, 0);
    Put16(b, ifd, unsigned(count));
    for (std::size_t i = 0; i < count; ++i) {
        const TiffEntry& e = entries[i];
        Bytes value;
        if (e.type == 2) {
            value.assign(e.text.begin(), e.text.end());
            value.push_back(0);
        } else {
            for (std::uint32_t v : e.values) {
                const std::size_t at = value.size();
                value.resize(at + (e.type == 3 ? 2 : 4));
                if (e.type == 3)
                    Put16(value, at, v);
                else
                    Put32(value, at, v);
            }
        }
        const std::size_t at = ifd + 2 + i * 12;
        Put16(b, at, e.tag);
        Put16(b, at + 2, e.type);
        Put32(b, at + 4, std::uint32_t(e.type == 2 ? value.size() : e.values.size()));
        if (value.size() <= 4) {
            std::copy(value.begin(), value.end(), b.begin() + std::ptrdiff_t(at + 8));
        } else {
            Put32(b, at + 8, std::uint32_t(b.size()));
            b.insert(b.end(), value.begin(), value.end());
            if (b.size() % 2)
                b.push_back(0);
        }
    }
    return b;
}

// Gray 8-bit, uncompressed, in strips of the given byte counts, all starting at offset 8
// one after the other.
Bytes GrayTiff(std::uint32_t width, std::uint32_t height, std::uint32_t rowsPerStrip,
    const std::vector<std::uint32_t>& counts, const Bytes& data)
{
    std::vector<std::uint32_t> offsets;
    std::uint32_t at = 8;
    for (std::uint32_t c : counts) {
        offsets.push_back(at);
        at += c;
    }
    return HandTiff(data,
        { { 256, 4, { width } }, { 257, 4, { height } }, { 258, 3, { 8 } }, { 259, 3, { 1 } }, { 262, 3, { 1 } },
            { 273, 4, offsets }, { 277, 3, { 1 } }, { 278, 4, { rowsPerStrip } }, { 279, 4, counts } });
}

} // namespace

// A chunk that claims far more than the file holds costs no memory (libpng takes and
// clears what a chunk claims before reading it).
TEST(HostilePicture, PngChunkClaimingGigabytesTakesNoMemory)
{
    TempDir dir;
    Bytes png = PngHead(1, 1, 8, 2);
    PutBig32(png, 0x7FFFFFF0u);
    png.insert(png.end(), { 't', 'E', 'X', 't', 'a', 0, 'b' });
    ASSERT_EQ(png.size(), 44u);
    const std::string path = dir / "claim.png";
    WriteBytes(path, png);
    const ChildLoad load = LoadInChild(path);
    EXPECT_EQ(load.code, KivLoadFailed);
    EXPECT_LT(load.peakKilobytes, 256 * 1024) << load.reason;
    EXPECT_EQ(load.reason, "tEXt chunk of 2147483632 bytes, more than the file holds");
}

// A picture's size is weighed against its compressed image data alone: a padding chunk or a
// long tag does not make room for gigabytes.
TEST(HostilePicture, SizeIsWeighedAgainstTheImageDataOnly)
{
    TempDir dir;
    const std::uint32_t side = 23170; // just under the pixel limit
    Bytes png = PngHead(side, side, 16, 6);
    PngChunk(png, "paDd", Bytes(1 << 20, 0), 1 << 20);
    PngChunk(png, "IDAT", { 0x78, 0x9c }, 2);
    PngChunk(png, "IEND", {}, 0);
    const Bytes padding(1200000, 'x');
    const Bytes tiff = HandTiff({ 0x78, 0x9c },
        { { 256, 4, { side } }, { 257, 4, { side } }, { 258, 3, { 16, 16, 16, 16 } }, { 259, 3, { 8 } },
            { 262, 3, { 2 } }, { 270, 2, {}, std::string(padding.begin(), padding.end()) }, { 273, 4, { 8 } },
            { 277, 3, { 4 } }, { 278, 4, { side } }, { 279, 4, { 2 } }, { 338, 3, { 2 } } });
    for (const auto& [name, bytes] : { std::pair<const char*, const Bytes&> { "padded.png", png },
             std::pair<const char*, const Bytes&> { "padded.tif", tiff } }) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        WriteBytes(path, bytes);
        const ChildLoad load = LoadInChild(path);
        EXPECT_EQ(load.code, KivLoadFailed);
        EXPECT_EQ(load.reason.rfind("too large for its file size (23170 x 23170 pixels in ", 0), 0u) << load.reason;
        EXPECT_LT(load.peakKilobytes, 256 * 1024);
    }
}

// Uncompressed strips shorter than their rows are refused: what follows them in the file
// (here the directory, or a marked band) must never be read as pixels.
TEST(HostilePicture, ShortUncompressedStripsAreRefused)
{
    TempDir dir;
    Bytes rows(8 * 8, 0x40);
    struct Case {
        const char* name;
        std::uint32_t rowsPerStrip;
        std::vector<std::uint32_t> counts;
        const char* reason;
    };
    const Case cases[] = {
        { "second strip short", 4, { 32, 20 }, "strip 1 holds 20 bytes of the 32 its pixels need" },
        { "single strip short", 8, { 40 }, "image data shorter than the picture needs" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "short.tif";
        // The bytes after the strips are white: read as pixels they would show.
        Bytes data(rows.begin(), rows.begin() + 40);
        data.insert(data.end(), 64, 0xFF);
        WriteBytes(path, GrayTiff(8, 8, c.rowsPerStrip, c.counts, data));
        KivLoadedPicture loaded;
        EXPECT_EQ(LoadPicture(loaded, path), KivLoadFailed);
        EXPECT_NE(loaded.Reason.find(c.reason), std::string::npos) << loaded.Reason;
    }
    // Whole strips still open.
    const std::string whole = dir / "whole.tif";
    WriteBytes(whole, GrayTiff(8, 8, 4, { 32, 32 }, rows));
    KivLoadedPicture loaded;
    ASSERT_EQ(LoadPicture(loaded, whole), KivLoadOk) << loaded.Reason;
    EXPECT_EQ(loaded.Picture.Row(7)[0], 0x40);
}

// libtiff's JPEG codec turns YCbCr into RGB only for samples stored together.
TEST(HostilePicture, JpegYCbCrInSeparatePlanesIsRefusedWithTheReason)
{
    TempDir dir;
    const std::string path = dir / "planes.tif";
    WriteBytes(path,
        HandTiff(Bytes(48, 0),
            { { 256, 4, { 8 } }, { 257, 4, { 8 } }, { 258, 3, { 8, 8, 8 } }, { 259, 3, { 7 } }, { 262, 3, { 6 } },
                { 273, 4, { 8, 24, 40 } }, { 277, 3, { 3 } }, { 278, 4, { 8 } }, { 279, 4, { 16, 16, 16 } },
                { 284, 3, { 2 } }, { 530, 3, { 1, 1 } } }));
    KivLoadedPicture loaded;
    EXPECT_EQ(LoadPicture(loaded, path), KivLoadNot24Bit);
    EXPECT_EQ(loaded.Reason, "JPEG-compressed YCbCr colors in separate planes");
}

// A damaged PNG or TIFF says what its library found, not just that it failed.
TEST(HostilePicture, FailuresCarryTheLibrarysWords)
{
    TempDir dir;
    KivPictureMaster master(40, 30, 3, 16);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40 * 3; ++x)
            master.Row(y)[x] = std::uint16_t((x * 2311 + y * 977) * 41);
    KivPicture picture;
    KivMakeRendition(master, picture);
    for (const char* name : { "cut.png", "cut.tif" }) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        KivSavePicture(KivPictureFormatOf(path), picture, &master, path, 16, 0);
        Bytes bytes = ReadBytes(path);
        bytes.resize(bytes.size() / 2);
        WriteBytes(path, bytes);
        KivLoadedPicture loaded;
        EXPECT_EQ(LoadPicture(loaded, path), KivLoadFailed);
        // libpng's and libtiff's own words.
        EXPECT_NE(loaded.Reason.find(name == std::string("cut.png") ? "Read Error" : "TIFF directory"),
            std::string::npos)
            << loaded.Reason;
    }
}

// Kinds of file that are refused say which kind and why, not "not a 24-bit picture".
TEST(HostilePicture, RefusedKindsSayWhichKind)
{
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    std::vector<Case> cases = {
        { "gray.bmp", MakeBmp(4, 2, 8, 0, Bytes(8, 7), 1024), "8 bits per pixel (palette colors); only 24-bit BMP files open" },
        { "high.bmp", MakeBmp(4, 2, 16, 0, Bytes(16, 7)), "16 bits per pixel; only 24-bit BMP files open" },
        { "alpha.bmp", MakeBmp(4, 2, 32, 0, Bytes(32, 7)), "32 bits per pixel; only 24-bit BMP files open" },
    };
    // A CMYK JPEG, written by libjpeg.
    {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr error;
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = 8;
        cinfo.image_height = 8;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        unsigned char row[8 * 4];
        std::memset(row, 90, sizeof row);
        for (int y = 0; y < 8; ++y) {
            JSAMPROW rows[1] = { row };
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        cases.push_back({ "cmyk.jpg", Bytes(buffer, buffer + size), "CMYK colors" });
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        WriteBytes(path, c.bytes);
        KivLoadedPicture loaded;
        EXPECT_EQ(LoadPicture(loaded, path), KivLoadNot24Bit);
        EXPECT_EQ(loaded.Reason, c.reason);
    }
}

// A profile that is invalid, or made for gray, CMYK or Lab colors, stays out of RGB results;
// the picture and its EXIF are still saved (exiv2 refused to write beside an invalid one).
TEST(HostilePicture, UnfitProfilesStayOutOfResults)
{
    TempDir dir;
    const std::string source = dir / "source.png";
    SavePicturePng(MakePhoto(16, 8), nullptr, source, 8);
    kivtest::WriteCameraTags(source, 1, 16, 8, {}, {});
    KivLoadedPicture loaded;
    ASSERT_EQ(LoadPicture(loaded, source), KivLoadOk);
    ASSERT_TRUE(loaded.Meta.HasMetadata());
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> icc;
    };
    const Case cases[] = {
        { "invalid", std::vector<std::uint8_t>(300, 0x41) },
        { "gray", kivtest::ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma)) },
        { "lab", kivtest::ProfileBytes(cmsCreateLab4Profile(nullptr)) },
    };
    cmsFreeToneCurve(gamma);
    for (const Case& c : cases)
        for (const char* extension : { ".jpg", ".tif" }) {
            SCOPED_TRACE(std::string(c.name) + extension);
            KivPictureMeta meta = loaded.Meta;
            meta.Icc = c.icc;
            const std::string path = dir / (std::string("result") + extension);
            ASSERT_NO_THROW(KivSavePicture(KivPictureFormatOf(path), loaded.Picture, nullptr, path, 8, 90, &meta));
            KivLoadedPicture back;
            ASSERT_EQ(LoadPicture(back, path), KivLoadOk) << back.Reason;
            EXPECT_TRUE(back.Meta.Icc.empty());
            EXPECT_TRUE(back.Meta.HasMetadata());
        }
}
