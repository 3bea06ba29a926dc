/*
 * Tests loading and saving pictures as BMP and JPEG through LoadPicture, KivReadBmp,
 * SavePictureBmp and SavePictureJpeg. Test files come from the savers, from libjpeg directly for
 * layouts the savers never write, or are built and patched byte by byte, and are then loaded back.
 * The checks cover extension handling, exact and lossy round trips, refusal codes and time bounds
 * for broken or lying files, and how much memory a false size claim makes the loader request. They
 * also cover progress reports to a recording display, and save failures that must throw a message
 * naming the file and leave an existing one unchanged. Allocation sizes are recorded by a
 * replacement of the global operator new[].
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "PictureTestUtil.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureIo.h"
#include "base/KivError.h"
#include "base/KivProgress.h"
#include "RecordingDisplay.h"

using namespace kivtest;

// Pictures allocate with new[]; the largest request shows whether a refusal allocated
// for what a header claimed.
static std::size_t largestArrayNew = 0;
// Replaces array new for the whole test program. It records the largest request, then allocates
// with malloc; a zero-byte request asks for one byte, so a distinct non-null pointer still comes
// back.
void* operator new[](std::size_t size)
{
    largestArrayNew = std::max(largestArrayNew, size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Memory comes from malloc, so both the unsized and sized array deletes must release it with free.
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kivtest::RecordingDisplay;

// Writes a JPEG straight through libjpeg, for layouts our writer never makes.
void WriteRawJpeg(
    const std::string& path, int width, int height, int components, J_COLOR_SPACE space, bool progressive = false)
{
    // libjpeg's standard error manager ends the program on a fatal error, so this writer relies on
    // its settings being valid.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // jpeg_set_defaults reads in_color_space to choose the file's color space, so it must come
    // after that field is set and before the progression is chosen.
    jpeg_set_defaults(&cinfo);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Sample i of row y is (7i + 3y) mod 256: a ramp that varies along and across rows, which the
    // gray test relies on.
    std::vector<JSAMPLE> row(std::size_t(width) * components);
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = JSAMPLE((i * 7 + y * 3) % 256);
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

// A valid progressive JPEG with 1 + 3 * 63 * (bits + 1) scans: every AC coefficient of
// every component in its own scan, first at reduced precision, then refined bit by bit.
void WriteManyScanJpeg(const std::string& path, int bits)
{
    std::vector<jpeg_scan_info> scans;
    // jpeg_scan_info fields: component count, component indexes, Ss, Se, Ah, Al. The first scan
    // holds the DC coefficients of all three components at full precision.
    scans.push_back({ 3, { 0, 1, 2, 0 }, 0, 0, 0, 0 });
    for (int component = 0; component < 3; ++component)
        for (int k = 1; k < 64; ++k) {
            // Coefficient k first comes with its lowest `bits` bits dropped (Al = bits). Each
            // refinement scan then adds one bit (Ah = al + 1, Al = al) down to Al = 0. With bits =
            // 1 this makes 1 + 189 * 2 = 379 scans, and with bits = 2 it makes 568.
            scans.push_back({ 1, { component, 0, 0, 0 }, k, k, 0, bits });
            for (int al = bits - 1; al >= 0; --al)
                scans.push_back({ 1, { component, 0, 0, 0 }, k, k, al + 1, al });
        }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = cinfo.image_height = 32;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.scan_info = scans.data();
    cinfo.num_scans = int(scans.size());
    jpeg_start_compress(&cinfo, TRUE);
    const KivPicture photo = MakePhoto(32, 32);
    for (int y = 0; y < 32; ++y) {
        // libjpeg's row type is non-const; the compressor only reads the rows.
        JSAMPROW rows[1] = { const_cast<JSAMPROW>(photo.Row(y)) };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

// Position of the start-of-frame segment's height field.
std::size_t SofSizeOffset(const Bytes& jpeg)
{
    // The search starts after the 2-byte start marker, so 0 can mean "not found". It looks for FF
    // C0 (baseline) or FF C2 (progressive). After the marker come a 2-byte length and a precision
    // byte, so the height is at i + 5 and the width at i + 7; i + 9 < size keeps both fields
    // inside the file.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2))
            return i + 5;
    return 0;
}

void PatchJpegSize(Bytes& jpeg, unsigned width, unsigned height)
{
    const std::size_t at = SofSizeOffset(jpeg);
    ASSERT_NE(at, 0u);
    // Both fields are big-endian, height first.
    jpeg[at] = std::uint8_t(height >> 8);
    jpeg[at + 1] = std::uint8_t(height);
    jpeg[at + 2] = std::uint8_t(width >> 8);
    jpeg[at + 3] = std::uint8_t(width);
}

// Returns only the load code; the picture is moved out only when the caller asks for it.
int Load(const std::string& path, KivPicture* out = nullptr)
{
    KivPicture picture;
    const int code = LoadPicture(picture, path);
    if (out)
        *out = std::move(picture);
    return code;
}

} // namespace

TEST(PictureLoad, ExtensionsInAnyCaseAndUnknownOnes)
{
    TempDir dir;
    const KivPicture photo = MakePhoto(21, 13);
    struct Case {
        std::string name;
        bool jpeg;
        bool read;
    };
    // jpeg chooses the saver and read says whether a picture comes back. Every case expects
    // KivLoadOk: an unknown extension is no error and only leaves the picture empty. The last
    // extension alone decides, case-insensitively and in full, so i.jpg.txt, k.jp and l.bmpx are
    // not read although their contents are valid.
    const std::vector<Case> cases = {
        { "a.jpg", true, true },
        { "b.Jpeg", true, true },
        { "c.JPG", true, true },
        { "d.jPeG", true, true },
        { "e.BMP", false, true },
        { "f.bmp", false, true },
        { "g.Bmp", false, true },
        { "h.png", false, true }, // a picture's extension; the decoder goes by the content
        { "h.TIFF", true, true },
        { "h.gif", false, false },
        { "i.jpg.txt", true, false },
        { "j", false, false },
        { "k.jp", true, false },
        { "l.bmpx", false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        if (c.jpeg)
            SavePictureJpeg(photo, path, 90);
        else
            SavePictureBmp(photo, path);
        KivPicture picture;
        EXPECT_EQ(LoadPicture(picture, path), KivLoadOk);
        EXPECT_EQ(picture.Empty(), !c.read);
        if (c.read) {
            EXPECT_EQ(picture.Width(), 21);
            EXPECT_EQ(picture.Height(), 13);
        }
    }
    // The extension belongs to the file name, not to a folder on its path.
    std::filesystem::create_directory(dir / "pictures.jpg");
    SavePictureBmp(photo, dir / "pictures.jpg/plain");
    KivPicture picture;
    EXPECT_EQ(LoadPicture(picture, dir / "pictures.jpg/plain"), KivLoadOk);
    EXPECT_TRUE(picture.Empty());
}

TEST(PictureLoad, MissingFileAndUnreadablePaths)
{
    TempDir dir;
    // A missing file is reported for any extension, even .txt, and for a missing parent folder.
    EXPECT_EQ(Load(dir / "none.jpg"), KivLoadMissing);
    EXPECT_EQ(Load(dir / "none.bmp"), KivLoadMissing);
    EXPECT_EQ(Load(dir / "none.txt"), KivLoadMissing);
    EXPECT_EQ(Load(dir / "none/deeper.bmp"), KivLoadMissing);
    // Exists but is no regular file: a folder, and a FIFO that must not block the open.
    std::filesystem::create_directory(dir / "folder.jpg");
    EXPECT_EQ(Load(dir / "folder.jpg"), KivLoadFailed);
    ASSERT_EQ(mkfifo((dir / "pipe.bmp").c_str(), 0600), 0);
    EXPECT_EQ(Load(dir / "pipe.bmp"), KivLoadFailed);
}

TEST(PictureBmp, WrittenFileLayoutAndExactRoundTrip)
{
    TempDir dir;
    // Width 5: 15 bytes of pixels and one byte of padding per row. Padding in memory
    // is dirty on purpose; the file must get zeros.
    KivPicture photo = MakeNoise(5, 3);
    for (int y = 0; y < 3; ++y)
        photo.Row(y)[15] = 0xAB;
    const std::string path = dir / "out.bmp";
    SavePictureBmp(photo, path);

    const Bytes file = ReadBytes(path);
    // 54 bytes of headers (14 for the file, 40 for the info header) plus 3 rows of 16 bytes.
    ASSERT_EQ(file.size(), 54u + 16u * 3u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    // The header fields are little-endian 32-bit values and all fit in their low byte here: file
    // size at 2, pixel offset at 10, height at 22, bits per pixel at 28, compression at 30.
    EXPECT_EQ(file[2], 54 + 48); // file size
    EXPECT_EQ(file[10], 54); // pixel offset
    EXPECT_EQ(file[22], 3); // positive height: bottom-up
    EXPECT_EQ(file[28], 24);
    EXPECT_EQ(file[30], 0); // no compression
    for (int i = 0; i < 3; ++i) {
        const std::size_t row = 54 + std::size_t(i) * 16;
        // File row i is picture row 2 - i.
        EXPECT_TRUE(std::equal(photo.Row(2 - i), photo.Row(2 - i) + 15, file.begin() + long(row)));
        EXPECT_EQ(file[row + 15], 0);
    }

    KivPicture back;
    ASSERT_EQ(LoadPicture(back, path), KivLoadOk);
    EXPECT_TRUE(SamePixels(back, photo));

    // Larger, every padding width.
    for (int width : { 1, 2, 3, 4, 97 }) {
        const KivPicture noise = MakeNoise(width, 31, unsigned(width));
        SavePictureBmp(noise, path);
        // back is reset to an empty picture before each load.
        ASSERT_EQ(LoadPicture(back = KivPicture(), path), KivLoadOk);
        EXPECT_TRUE(SamePixels(back, noise)) << width;
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string> { "out.bmp" }); // no temporary left behind
}

TEST(PictureBmp, ReadsTopDownCoreHeaderAndMissingLastPadding)
{
    TempDir dir;
    // 2 x 2: rows of 6 bytes and 2 of padding.
    const Bytes top = { 1, 2, 3, 4, 5, 6, 0, 0 };
    const Bytes bottom = { 7, 8, 9, 10, 11, 12, 0, 0 };
    auto check = [](const KivPicture& p) {
        ASSERT_EQ(p.Width(), 2);
        ASSERT_EQ(p.Height(), 2);
        EXPECT_EQ(p.Row(0)[0], 1);
        EXPECT_EQ(p.Row(0)[5], 6);
        EXPECT_EQ(p.Row(1)[0], 7);
        EXPECT_EQ(p.Row(1)[5], 12);
    };

    Bytes pixels = top;
    pixels.insert(pixels.end(), bottom.begin(), bottom.end());
    // A negative height means top-down, so the file's first row is picture row 0.
    WriteBytes(dir / "top.bmp", MakeBmp(2, -2, 24, 0, pixels));
    KivPicture picture;
    ASSERT_EQ(LoadPicture(picture, dir / "top.bmp"), KivLoadOk);
    check(picture);

    pixels = bottom;
    // Bottom-up, with the top row last and its 2 padding bytes cut, so the file ends right after
    // the last pixel.
    pixels.insert(pixels.end(), top.begin(), top.end() - 2);
    WriteBytes(dir / "short.bmp", MakeBmp(2, 2, 24, 0, pixels));
    ASSERT_EQ(LoadPicture(picture = KivPicture(), dir / "short.bmp"), KivLoadOk);
    check(picture);

    // OS/2 core header: 12 bytes, 16-bit sizes.
    Bytes core(26, 0);
    // Pixel offset 26 is 14 + 12. The 12-byte header holds 16-bit width and height at 18 and 20,
    // planes at 22 and bits per pixel at 24.
    core[0] = 'B';
    core[1] = 'M';
    Put32(core, 10, 26);
    Put32(core, 14, 12);
    Put16(core, 18, 2);
    Put16(core, 20, 2);
    Put16(core, 22, 1);
    Put16(core, 24, 24);
    core.insert(core.end(), bottom.begin(), bottom.end());
    core.insert(core.end(), top.begin(), top.end());
    WriteBytes(dir / "core.bmp", core);
    ASSERT_EQ(LoadPicture(picture = KivPicture(), dir / "core.bmp"), KivLoadOk);
    check(picture);
}

// Large enough to be read in two halves at once: every row must land in its place, in
// both row orders, with the last row's padding missing, and the progress must climb to 100.
TEST(PictureBmp, LargePicturesReadEveryRowInPlace)
{
    TempDir dir;
    const int width = 2731, height = 2101; // rows of 8193 bytes and 3 of padding, 17 MB
    // 8193 bytes of pixels rounded up to a multiple of 4.
    const int stride = 8196;
    // y * 13 repeats every 256 rows modulo 256, so the y >> 8 term is what makes rows 256 apart
    // differ and a misplaced half visible.
    const auto sample = [](int x, int y, int c) { return std::uint8_t((x * 7 + y * 13 + c * 101) ^ (y >> 8)); };
    for (const bool topDown : { false, true }) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        // The buffer ends 3 bytes early, leaving out the last row's padding.
        Bytes pixels(std::size_t(stride) * height - 3, 0);
        for (int fileRow = 0; fileRow < height; ++fileRow) {
            const int y = topDown ? fileRow : height - 1 - fileRow;
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[std::size_t(fileRow) * stride + 3 * x + c] = sample(x, y, c);
        }
        WriteBytes(dir / "large.bmp", MakeBmp(width, topDown ? -height : height, 24, 0, pixels));
        KivPicture picture;
        std::vector<int> percents;
        const std::string path = dir / "large.bmp";
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // Calls the reader directly with the file's size (54 bytes of headers plus the pixels) and
        // a callback that collects each percentage.
        const int read = KivReadBmp(file, 54 + static_cast<long long>(pixels.size()), picture, [&](int p) { percents.push_back(p); });
        std::fclose(file);
        ASSERT_EQ(read, KivLoadOk);
        ASSERT_EQ(picture.Width(), width);
        ASSERT_EQ(picture.Height(), height);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    wrong += picture.Row(y)[3 * x + c] != sample(x, y, c);
        EXPECT_EQ(wrong, 0);
        ASSERT_FALSE(percents.empty());
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
    }
}

TEST(PictureBmp, RefusesOtherDepthsAndBrokenFilesPromptly)
{
    TempDir dir;
    const Bytes pixels4x2(24, 0x55); // a 24-bit 4 x 2 picture: 12-byte rows
    // Claims 100000 x 100000 x 3 bytes, about 30 GB, with 24 bytes of pixels behind it.
    Bytes hugeClaim = MakeBmp(100000, 100000, 24, 0, pixels4x2);
    Bytes offsetPastEnd = MakeBmp(4, 2, 24, 0, pixels4x2);
    // An offset of 5000 lies past the end of this 78-byte file.
    Put32(offsetPastEnd, 10, 5000);
    Bytes offsetInHeader = MakeBmp(4, 2, 24, 0, pixels4x2);
    // An offset of 20 falls inside the 54 bytes of headers.
    Put32(offsetInHeader, 10, 20);
    Bytes badSignature = MakeBmp(4, 2, 24, 0, pixels4x2);
    badSignature[0] = 'X';
    Bytes badHeaderSize = MakeBmp(4, 2, 24, 0, pixels4x2);
    // 39 is no info header size the reader knows.
    Put32(badHeaderSize, 14, 39);
    Bytes truncated = MakeBmp(4, 2, 24, 0, pixels4x2);
    // Cuts 13 bytes, more than one whole 12-byte row, so no allowance for missing padding can
    // cover it.
    truncated.resize(truncated.size() - 13);
    // A whole file whose info header claims the given size, the pixels right behind it.
    const auto withInfoSize = [&pixels4x2](std::uint32_t size) {
        Bytes b = MakeBmp(4, 2, 24, 0, pixels4x2);
        // Zeros are inserted after the 40-byte header to make it `size` bytes long, then the file
        // size, pixel offset and header size are patched to match.
        b.insert(b.begin() + 54, size - 40, 0);
        Put32(b, 2, std::uint32_t(b.size()));
        Put32(b, 10, 14 + size);
        Put32(b, 14, size);
        return b;
    };
    // The largest header there is (BITMAPV5HEADER) is read; past it a header would overrun the reader.
    WriteBytes(dir / "v5.bmp", withInfoSize(124));
    KivPicture v5;
    ASSERT_EQ(LoadPicture(v5, dir / "v5.bmp"), KivLoadOk);

    struct Case {
        const char* name;
        Bytes file;
        int expected;
    };
    // Paletted, 16-bit and 32-bit files give KivLoadNot24Bit. 24-bit with any compression, an odd
    // depth or a broken structure gives KivLoadFailed.
    const std::vector<Case> cases = {
        { "palette 8-bit", MakeBmp(4, 2, 8, 0, Bytes(8, 0), 1024), KivLoadNot24Bit },
        { "palette 1-bit", MakeBmp(4, 2, 1, 0, Bytes(8, 0), 8), KivLoadNot24Bit },
        { "palette 4-bit RLE", MakeBmp(4, 2, 4, 2, Bytes(8, 0), 64), KivLoadNot24Bit },
        { "16-bit", MakeBmp(4, 2, 16, 0, Bytes(16, 0)), KivLoadNot24Bit },
        { "32-bit", MakeBmp(4, 2, 32, 0, Bytes(32, 0)), KivLoadNot24Bit },
        { "32-bit bitfields", MakeBmp(4, 2, 32, 3, Bytes(32, 0), 12), KivLoadNot24Bit },
        { "24-bit compressed", MakeBmp(4, 2, 24, 1, pixels4x2), KivLoadFailed },
        { "24-bit bitfields", MakeBmp(4, 2, 24, 3, pixels4x2), KivLoadFailed },
        { "odd depth", MakeBmp(4, 2, 7, 0, pixels4x2), KivLoadFailed },
        { "100000 x 100000 claimed", hugeClaim, KivLoadFailed },
        { "width 0", MakeBmp(0, 2, 24, 0, pixels4x2), KivLoadFailed },
        { "negative width", MakeBmp(-4, 2, 24, 0, pixels4x2), KivLoadFailed },
        { "height 0", MakeBmp(4, 0, 24, 0, pixels4x2), KivLoadFailed },
        { "most negative height", MakeBmp(4, int(0x80000000u), 24, 0, pixels4x2), KivLoadFailed },
        { "pixel offset past the end", offsetPastEnd, KivLoadFailed },
        { "pixel offset inside the header", offsetInHeader, KivLoadFailed },
        { "bad signature", badSignature, KivLoadFailed },
        { "bad info header size", badHeaderSize, KivLoadFailed },
        { "info header of 125 bytes", withInfoSize(125), KivLoadFailed },
        { "info header of 1000 bytes", withInfoSize(1000), KivLoadFailed },
        { "pixels cut short", truncated, KivLoadFailed },
        { "header cut short", Bytes(hugeClaim.begin(), hugeClaim.begin() + 30), KivLoadFailed },
        { "empty file", Bytes(), KivLoadFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / "case.bmp", c.file);
        const auto start = std::chrono::steady_clock::now();
        KivPicture picture;
        EXPECT_EQ(LoadPicture(picture, dir / "case.bmp"), c.expected);
        // Every refusal must also leave the picture empty.
        EXPECT_TRUE(picture.Empty());
        // Generous bound: a refusal that reads or allocates 30 GB takes minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// A decoder's refusal keeps its own words for the message.
TEST(PictureJpeg, AFailureKeepsLibjpegsReason)
{
    TempDir dir;
    // A 12-bit-precision file: libjpeg refuses it, and Reason must hold its message word for word.
    WriteBytes(dir / "twelve.jpg", TwelveBitJpeg());
    KivLoadedPicture refused;
    EXPECT_EQ(LoadPicture(refused, dir / "twelve.jpg"), KivLoadFailed);
    EXPECT_EQ(refused.Reason, "Unsupported JPEG data precision 12");
    SavePictureJpeg(MakePhoto(8, 8), dir / "good.jpg", 90);
    // A successful load leaves Reason empty.
    KivLoadedPicture good;
    EXPECT_EQ(LoadPicture(good, dir / "good.jpg"), KivLoadOk);
    EXPECT_EQ(good.Reason, "");
}

TEST(PictureJpeg, RoundTripIsCloseAndQualityMatters)
{
    TempDir dir;
    const KivPicture photo = MakePhoto(67, 45);
    double error[2];
    int index = 0;
    for (int quality : { 100, 10 }) {
        const std::string path = dir / ("q" + std::to_string(quality) + ".jpg");
        SavePictureJpeg(photo, path, quality);
        KivPicture back;
        ASSERT_EQ(LoadPicture(back, path), KivLoadOk);
        ASSERT_EQ(back.Width(), 67);
        ASSERT_EQ(back.Height(), 45);
        // The mean absolute difference per sample between the saved and the reloaded picture.
        error[index++] = MeanAbsDifference(photo, back);
    }
    EXPECT_LT(error[0], 3.0);
    EXPECT_LT(error[1], 25.0);
    // At quality 10 the error must be more than twice that at quality 100.
    EXPECT_LT(error[0] * 2, error[1]);
    EXPECT_EQ(dir.Names().size(), 2u);
}

TEST(PictureJpeg, QualityIsClampedAndZeroActsAsOne)
{
    TempDir dir;
    const KivPicture photo = MakePhoto(32, 32);
    auto bytesAt = [&](int quality) {
        SavePictureJpeg(photo, dir / "q.jpg", quality);
        return ReadBytes(dir / "q.jpg");
    };
    // Identical bytes show the quality is clamped to 1..100 before encoding: -20, 0 and 1 give one
    // file, and 250 gives the same as 100.
    EXPECT_EQ(bytesAt(-20), bytesAt(0));
    EXPECT_EQ(bytesAt(0), bytesAt(1)); // libjpeg's own rule for quality 0
    EXPECT_EQ(bytesAt(250), bytesAt(100));
    EXPECT_NE(bytesAt(50), bytesAt(100));
}

TEST(PictureJpeg, GrayOpensAsGrayAndCmykIsRefused)
{
    TempDir dir;
    // A one-component grayscale file.
    WriteRawJpeg(dir / "gray.jpg", 40, 24, 1, JCS_GRAYSCALE);
    KivPicture gray;
    ASSERT_EQ(LoadPicture(gray, dir / "gray.jpg"), KivLoadOk);
    ASSERT_EQ(gray.Width(), 40);
    ASSERT_EQ(gray.Height(), 24);
    int distinct = 0;
    for (int y = 0; y < gray.Height(); ++y)
        for (int x = 0; x < gray.Width(); ++x) {
            const std::uint8_t* p = gray.Row(y) + 3 * x;
            // Gray comes back as three equal channels.
            ASSERT_EQ(p[0], p[1]);
            ASSERT_EQ(p[1], p[2]);
            // Counts pixels unlike the first one, so a flat decode would fail.
            distinct += p[0] != gray.Row(0)[0];
        }
    EXPECT_GT(distinct, 0);

    WriteRawJpeg(dir / "cmyk.jpg", 40, 24, 4, JCS_CMYK);
    KivPicture cmyk;
    // CMYK is reported as not 24-bit, like BMP's other depths.
    EXPECT_EQ(LoadPicture(cmyk, dir / "cmyk.jpg"), KivLoadNot24Bit);
    EXPECT_TRUE(cmyk.Empty());

    // Progressive files decode like baseline ones.
    WriteRawJpeg(dir / "progressive.jpg", 40, 24, 3, JCS_RGB, true);
    KivPicture progressive;
    EXPECT_EQ(LoadPicture(progressive, dir / "progressive.jpg"), KivLoadOk);
    EXPECT_EQ(progressive.Width(), 40);
}

TEST(PictureJpeg, TruncatedCorruptAndLyingFilesFailPromptly)
{
    TempDir dir;
    SavePictureJpeg(MakePhoto(120, 80), dir / "good.jpg", 90);
    WriteRawJpeg(dir / "progressive.jpg", 120, 80, 3, JCS_RGB, true);
    const Bytes good = ReadBytes(dir / "good.jpg");
    const Bytes progressive = ReadBytes(dir / "progressive.jpg");
    ASSERT_GT(good.size(), 1000u);

    std::vector<std::pair<std::string, Bytes>> cases;
    // Cuts at 0, 1 and 2 leave at most the start marker, 100 cuts inside the headers, and the last
    // two cut into the entropy data.
    for (std::size_t cut :
        { std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(100), good.size() / 2, good.size() - 20 })
        cases.push_back({ "cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut)) });
    cases.push_back(
        { "progressive cut in half", Bytes(progressive.begin(), progressive.begin() + long(progressive.size() / 2)) });
    Bytes bigger = good;
    PatchJpegSize(bigger, 1200, 800); // more pixels than the data holds
    cases.push_back({ "size larger than the data", bigger });
    Bytes huge = good;
    // 65000 x 65000 is about 4.2 billion pixels, over 12 GB.
    PatchJpegSize(huge, 65000, 65000);
    cases.push_back({ "65000 x 65000 claimed", huge });
    Bytes hugeProgressive = progressive;
    PatchJpegSize(hugeProgressive, 65000, 60000);
    cases.push_back({ "progressive 65000 x 60000 claimed", hugeProgressive });
    Bytes zeroWidth = good;
    PatchJpegSize(zeroWidth, 0, 80);
    cases.push_back({ "width 0", zeroWidth });
    Bytes notJpeg = good;
    // Changes the second byte, so the file no longer starts with the FF D8 start marker.
    notJpeg[1] = 0x00;
    cases.push_back({ "no start marker", notJpeg });
    cases.push_back({ "garbage", Bytes(60, 'B') });

    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        WriteBytes(dir / "case.jpg", bytes);
        const auto start = std::chrono::steady_clock::now();
        KivPicture picture;
        EXPECT_EQ(LoadPicture(picture, dir / "case.jpg"), KivLoadFailed);
        EXPECT_TRUE(picture.Empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// Offset of the n-th marker of the given code (0 for the first), or 0 when absent.
std::size_t MarkerAt(const Bytes& jpeg, std::uint8_t code, int n = 0)
{
    // n counts down with each match, so the n-th occurrence is returned. The search starts at 2,
    // which keeps 0 free to mean "absent".
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code && n-- == 0)
            return i;
    return 0;
}

int MarkerCount(const Bytes& jpeg, std::uint8_t code)
{
    int count = 0;
    // Asks for the 0th, 1st, and so on until no marker is found.
    while (MarkerAt(jpeg, code, count) != 0)
        ++count;
    return count;
}

// Files that other decoders open: every pixel comes from the data, so they open with
// the pixels of the intact file. Where data is missing (pixels would be made up) the
// file is still refused.
TEST(PictureJpeg, CompleteFilesOpenDespiteFlawsOutsideThePixels)
{
    TempDir dir;
    SavePictureJpeg(MakePhoto(120, 80), dir / "baseline.jpg", 90);
    WriteRawJpeg(dir / "progressive.jpg", 120, 80, 3, JCS_RGB, true);
    const Bytes baseline = ReadBytes(dir / "baseline.jpg");
    const Bytes progressive = ReadBytes(dir / "progressive.jpg");
    // DA is the start-of-scan marker. The baseline file has one scan and the progressive one has
    // several. The baseline file ends with FF D9, its end marker.
    ASSERT_EQ(MarkerCount(baseline, 0xDA), 1);
    ASSERT_GT(MarkerCount(progressive, 0xDA), 3);
    ASSERT_EQ(baseline.end()[-2], 0xFF);
    ASSERT_EQ(baseline.end()[-1], 0xD9);

    auto withoutEnd = [](Bytes b) { return Bytes(b.begin(), b.end() - 2); };
    auto strayBeforeFrame = [](Bytes b) {
        // Three bytes that belong to no segment are inserted right before the frame header.
        const std::size_t at = MarkerAt(b, 0xC0) ? MarkerAt(b, 0xC0) : MarkerAt(b, 0xC2);
        b.insert(b.begin() + long(at), { 0x00, 0x42, 0x17 });
        return b;
    };
    auto spectralEndZero = [](Bytes b) {
        const std::size_t sos = MarkerAt(b, 0xDA);
        // A scan header is marker (2 bytes), length (2) and Ns (1), then 2 bytes per component,
        // then Ss and Se; this sets Se in the first scan header.
        b[sos + 5 + 2 * b[sos + 4] + 1] = 0; // Se, after Ns and the component table
        return b;
    };
    auto cutBefore = [](const Bytes& b, std::uint8_t code, int n) {
        // Keeps everything before the n-th scan marker.
        return Bytes(b.begin(), b.begin() + long(MarkerAt(b, code, n)));
    };
    auto afterScanHeader = [](const Bytes& b) {
        const std::size_t sos = MarkerAt(b, 0xDA);
        // Keeps the whole scan header (marker plus its big-endian length) but none of the entropy
        // data after it.
        return Bytes(b.begin(), b.begin() + long(sos + 2 + (b[sos + 2] << 8 | b[sos + 3])));
    };
    const int progressiveScans = MarkerCount(progressive, 0xDA);

    struct Case {
        const char* name;
        Bytes bytes;
        const Bytes* intact; // null: refused
    };
    const Case cases[] = {
        { "baseline without its end marker", withoutEnd(baseline), &baseline },
        { "progressive without its end marker", withoutEnd(progressive), &progressive },
        { "stray bytes between two segments", strayBeforeFrame(baseline), &baseline },
        { "stray bytes without an end marker", withoutEnd(strayBeforeFrame(progressive)), &progressive },
        { "Se = 0 in a sequential scan header", spectralEndZero(baseline), &baseline },
        { "baseline cut in its entropy data", Bytes(baseline.begin(), baseline.end() - 40), nullptr },
        { "baseline cut right after its scan header", afterScanHeader(baseline), nullptr },
        { "progressive cut before its last scan", cutBefore(progressive, 0xDA, progressiveScans - 1), nullptr },
        { "progressive cut before its second scan", cutBefore(progressive, 0xDA, 1), nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / "case.jpg", c.bytes);
        KivPicture got;
        if (!c.intact) {
            EXPECT_EQ(LoadPicture(got, dir / "case.jpg"), KivLoadFailed);
            EXPECT_TRUE(got.Empty());
            continue;
        }
        // The intact file is loaded too, and the flawed one must match it row by row.
        WriteBytes(dir / "intact.jpg", *c.intact);
        KivPicture expected;
        ASSERT_EQ(LoadPicture(expected, dir / "intact.jpg"), KivLoadOk);
        ASSERT_EQ(LoadPicture(got, dir / "case.jpg"), KivLoadOk);
        ASSERT_EQ(got.Width(), expected.Width());
        ASSERT_EQ(got.Height(), expected.Height());
        for (int y = 0; y < got.Height(); ++y)
            ASSERT_EQ(std::memcmp(got.Row(y), expected.Row(y), std::size_t(got.Width()) * 3), 0) << "row " << y;
    }
}

TEST(PictureLoad, LyingHeadersAllocateNothingLarge)
{
    TempDir dir;
    SavePictureJpeg(MakePhoto(120, 80), dir / "baseline.jpg", 90);
    WriteRawJpeg(dir / "progressive.jpg", 120, 80, 3, JCS_RGB, true);
    Bytes baseline = ReadBytes(dir / "baseline.jpg");
    Bytes progressive = ReadBytes(dir / "progressive.jpg");
    PatchJpegSize(baseline, 16000, 16000);
    PatchJpegSize(progressive, 16000, 16000);
    const std::vector<std::pair<std::string, Bytes>> cases = {
        { "claim.bmp", MakeBmp(20000, 20000, 24, 0, Bytes(100, 1)) },
        { "claim-top-down.bmp", MakeBmp(20000, -20000, 24, 0, Bytes(100, 1)) },
        { "claim.jpg", baseline },
        { "claim-progressive.jpg", progressive },
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        WriteBytes(dir / name, bytes);
        // Reset before each load. After the refusal, the largest array request must stay under 1
        // MiB, so no buffer for the claimed size was made first.
        largestArrayNew = 0;
        EXPECT_EQ(Load(dir / name), KivLoadFailed);
        EXPECT_LT(largestArrayNew, 1u << 20);
    }
}

TEST(PictureJpeg, ScanCountIsLimited)
{
    TempDir dir;
    // 379 scans must open and 568 must be refused, so the limit lies between the two.
    WriteManyScanJpeg(dir / "379.jpg", 1);
    WriteManyScanJpeg(dir / "568.jpg", 2);
    EXPECT_EQ(Load(dir / "379.jpg"), KivLoadOk);
    EXPECT_EQ(Load(dir / "568.jpg"), KivLoadFailed);
}

TEST(PictureJpeg, ProgressiveClaimBeyondTheMemoryLimitFailsPromptly)
{
    // 20000 x 20000 progressive needs 2.4 GB of coefficients. Comment segments make
    // the file large enough that its size alone does not refuse the claim.
    TempDir dir;
    WriteRawJpeg(dir / "p.jpg", 120, 80, 3, JCS_RGB, true);
    Bytes file = ReadBytes(dir / "p.jpg");
    PatchJpegSize(file, 20000, 20000);
    // A comment segment (FF FE) with big-endian length 0xFFF0, padded to that length plus the 2
    // marker bytes.
    Bytes comment = { 0xFF, 0xFE, 0xFF, 0xF0 };
    comment.resize(0xFFF0 + 2, 'x');
    for (int i = 0; i < 2; ++i)
        file.insert(file.begin() + 2, comment.begin(), comment.end());
    WriteBytes(dir / "claim.jpg", file);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Load(dir / "claim.jpg"), KivLoadFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PictureLoad, ProgressShowsPercentagesAndAlwaysHides)
{
    TempDir dir;
    RecordingDisplay display;
    KivSetProgressDisplay(&display);
    SavePictureJpeg(MakePhoto(64, 200), dir / "p.jpg", 90);
    SavePictureBmp(MakePhoto(64, 200), dir / "p.bmp");
    WriteRawJpeg(dir / "progressive.jpg", 64, 200, 3, JCS_RGB, true);
    WriteManyScanJpeg(dir / "scans.jpg", 1); // more scans than libjpeg first estimates

    for (const char* name : { "p.jpg", "progressive.jpg", "scans.jpg", "p.bmp" }) {
        SCOPED_TRACE(name);
        // A fresh recording for each file.
        display = RecordingDisplay();
        ASSERT_EQ(Load(dir / name), KivLoadOk);
        ASSERT_EQ(display.captions.size(), 1u);
        // One caption per load, naming the format by its extension.
        EXPECT_EQ(display.captions[0], std::string(name).ends_with(".bmp") ? "Opening BMP file" : "Opening JPEG file");
        EXPECT_FALSE(display.shown);
        ASSERT_GE(display.positions.size(), 3u);
        for (int p : display.positions) {
            EXPECT_GE(p, 0);
            // Positions run on a 0..256 scale and must end at 256.
            EXPECT_LE(p, 256);
        }
        EXPECT_EQ(display.positions.back(), 256);
        // Forward only, though a progressive file's first pass is an estimate.
        EXPECT_TRUE(std::is_sorted(display.positions.begin(), display.positions.end()));
    }

    // Failures hide too; an unknown extension shows nothing at all.
    Bytes cut = ReadBytes(dir / "p.jpg");
    cut.resize(cut.size() / 2);
    WriteBytes(dir / "cut.jpg", cut);
    display = RecordingDisplay();
    EXPECT_EQ(Load(dir / "cut.jpg"), KivLoadFailed);
    EXPECT_EQ(display.captions.size(), 1u);
    EXPECT_FALSE(display.shown);
    display = RecordingDisplay();
    WriteBytes(dir / "p.txt", Bytes(10, 0));
    // An unknown extension loads as Ok with no caption at all.
    EXPECT_EQ(Load(dir / "p.txt"), KivLoadOk);
    EXPECT_TRUE(display.captions.empty());
    KivSetProgressDisplay(nullptr);
}

// A display that fails while drawing: the loader must not let it escape or leave
// the window up.
TEST(PictureLoad, FailingProgressDisplayGivesFailure)
{
    struct ThrowingDisplay : RecordingDisplay {
        // Every position update throws.
        void SetPosition(int) override { throw std::runtime_error("paint failed"); }
    } display;
    TempDir dir;
    SavePictureJpeg(MakePhoto(32, 64), dir / "p.jpg", 90);
    SavePictureBmp(MakePhoto(32, 64), dir / "p.bmp");
    KivSetProgressDisplay(&display);
    // The exception becomes KivLoadFailed, and the display must end hidden.
    EXPECT_EQ(Load(dir / "p.jpg"), KivLoadFailed);
    EXPECT_FALSE(display.shown);
    EXPECT_EQ(Load(dir / "p.bmp"), KivLoadFailed);
    EXPECT_FALSE(display.shown);
    KivSetProgressDisplay(nullptr);
}

TEST(PictureSave, FailuresThrowNameTheFileAndKeepTheOldOne)
{
    TempDir dir;
    const KivPicture photo = MakePhoto(40, 30);
    // save must throw a KivError whose text contains both the path and the expected reason.
    auto expectFailure = [](auto&& save, const std::string& path, const std::string& reason) {
        try {
            save(path);
            ADD_FAILURE() << "no error for " << path;
        } catch (const KivError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(path), std::string::npos) << text;
            EXPECT_NE(text.find(reason), std::string::npos) << text;
        }
    };
    auto bmp = [&](const std::string& path) { SavePictureBmp(photo, path); };
    auto jpeg = [&](const std::string& path) { SavePictureJpeg(photo, path, 80); };

    // A folder that does not exist, and a "folder" that is a file.
    WriteBytes(dir / "file", Bytes(3, 1));
    for (auto save : { std::function<void(const std::string&)>(bmp), std::function<void(const std::string&)>(jpeg) }) {
        // The reasons are the system's own strerror texts for a missing folder and for a path
        // through a file.
        expectFailure(save, dir / "gone/out.bmp", std::strerror(ENOENT));
        expectFailure(save, dir / "file/out.jpg", std::strerror(ENOTDIR));
    }

    // Failures after the temporary exists: the old file stays as it was, nothing is left over.
    const std::string target = dir / "keep.jpg";
    SavePictureJpeg(photo, target, 75);
    const Bytes before = ReadBytes(target);
    const KivPicture empty;
    expectFailure([&](const std::string& p) { SavePictureJpeg(empty, p, 75); }, target, "empty");
    expectFailure([&](const std::string& p) { SavePictureBmp(empty, p); }, target, "empty");
    // 70000 is more than JPEG's 16-bit width field can hold.
    const KivPicture tooWide(70000, 1);
    expectFailure([&](const std::string& p) { SavePictureJpeg(tooWide, p, 75); }, target, "too large");

    // No room: a file size limit makes the writes themselves fail (EFBIG). The signal
    // the limit sends is left at its default, which would end this test program.
    const KivPicture big = MakeNoise(300, 300);
    ASSERT_NE(std::signal(SIGXFSZ, SIG_DFL), SIG_ERR);
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // A 20000-byte limit, well below the 270054 bytes of a 300 x 300 BMP.
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    expectFailure([&](const std::string& p) { SavePictureJpeg(big, p, 100); }, target, std::strerror(EFBIG));
    expectFailure([&](const std::string& p) { SavePictureBmp(big, p); }, target, std::strerror(EFBIG));
    // The old limit is restored before any further file is written.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_DFL);

    // Neither the refusals nor the failed writes changed the target file.
    EXPECT_EQ(ReadBytes(target), before);
    EXPECT_EQ(dir.Names().size(), 2u) << "a temporary file was left behind"; // keep.jpg and file
}

TEST(PictureSave, ReplacingKeepsPermissionsAndLongNamesSave)
{
    TempDir dir;
    const std::string longName = dir / (std::string(250, 'n') + ".bmp"); // room for no suffix
    SavePictureBmp(MakePhoto(8, 8), longName);
    EXPECT_EQ(Load(longName), KivLoadOk);

    const std::string target = dir / "mode.bmp";
    SavePictureBmp(MakePhoto(8, 8), target);
    // Replacing the file must keep its 0640 mode.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    SavePictureBmp(MakePhoto(9, 9), target);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    KivPicture back;
    ASSERT_EQ(LoadPicture(back, target), KivLoadOk);
    // The new 9 x 9 picture did replace the old one.
    EXPECT_EQ(back.Width(), 9);
}
