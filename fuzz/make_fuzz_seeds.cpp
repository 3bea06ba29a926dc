// Writes the fuzz seed corpora into the folder argv[1]: in picture/, small valid BMP, JPEG, PNG
// and TIFF files made by our writers, progressive and gray JPEGs, tiled and planar TIFFs, and
// cut-short copies of each; JPEGs with EXIF (a thumbnail and GPS among it), XMP, IPTC and an ICC
// profile, written by exiv2, lead the fuzzer into the metadata readers. In webp/, heif/, jxl/
// and raw/, files written by libwebp, libheif (x265 and aom), libjxl and libtiff (a DNG) for
// the targets of those decoders. Each seed starts with the byte that makes its target pick the
// extension.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <exiv2/exiv2.hpp>
#include <jpeglib.h>
#include <tiffio.h>

#include "picture/KivPicture.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureFormat.h"
#include "picture/KivPictureMaster.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds an 8-bit picture of three bytes per pixel whose bytes vary with both position and row, so
// that encoders cannot squeeze it into a trivial file; each byte is (i*37 + y*91) ^ (i*y) cut to 8
// bits, so row 1, byte 2 gives 165 ^ 2 = 167.
KivPicture Pattern(int width, int height)
{
    KivPicture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 3; ++i)
            picture.Row(y)[i] = static_cast<std::uint8_t>((i * 37 + y * 91) ^ (i * y));
    return picture;
}

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves the stream without input, so the result is then empty
    // rather than an error.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A JPEG layout our writer never makes, straight through libjpeg.
Bytes RawJpeg(const std::string& path, int width, int height, int components, J_COLOR_SPACE space, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return {};
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // libjpeg takes its defaults from in_color_space, so the color space is set before
    // jpeg_set_defaults and the quality after it, since the defaults would reset it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 60, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // One row holds width*components samples: 24 × 3 = 72 for the RGB call in main, 16 × 4 = 64
    // for the CMYK one.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * components);
    for (int y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>(i * 13 + y * 7);
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing writes the end of the stream and closing flushes the file, both needed before
    // ReadAll sees complete bytes.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    return ReadAll(path);
}

KivPictureMaster Pattern16(int width, int height, int channels)
{
    KivPictureMaster master(width, height, channels, 16);
    // Samples are cut to 16 bits, so high bits vary too and both 8- and 16-bit writes of the
    // master differ from row to row.
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < master.SamplesPerRow(); ++i)
            master.Row(y)[i] = static_cast<std::uint16_t>((i * 4099 + y * 9173) ^ (i * y * 31));
    return master;
}

// TIFF layouts our writer never makes (tiles, planes, LZW, gray), straight through libtiff.
Bytes RawTiff(const std::string& path, bool tiled, bool planar, int samples, int bits, int compression)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return {};
    // 20 × 18 is no multiple of 16 or 4, so the edge tiles are partial and the last strip holds 18
    // - 16 = 2 rows.
    const int w = 20, h = 18;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // With separate planes every tile or strip carries one sample per pixel and is written once
    // per sample; with contiguous samples one chunk carries them all.
    const int perChunk = planar ? 1 : samples;
    const int planes = planar ? samples : 1;
    // The buffer is larger than any tile or strip written for the layouts main asks for (the
    // largest, a 16 × 16 tile of three 16-bit samples, needs 1536 bytes), so every write reads
    // inside it.
    std::vector<std::uint8_t> buffer(16 * 16 * 8 * 2 + static_cast<std::size_t>(w) * h * 8);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(i * 7 + i / 50);
    if (tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        // Tile origins run 0 and 16 in each direction, so each plane gets 2 × 2 tiles; the planar
        // 3-sample call writes 12 tiles of 16 × 16 × 1 × 16 / 8 = 512 bytes.
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < h; y += 16)
                for (int x = 0; x < w; x += 16)
                    TIFFWriteEncodedTile(t, TIFFComputeTile(t, x, y, 0, p), buffer.data(), 16 * 16 * perChunk * bits / 8);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
        const int rowBytes = w * perChunk * bits / 8;
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < h; y += 4)
                TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y, p), buffer.data(), rowBytes * std::min(4, h - y));
    }
    // Closing writes the directory; the file is only readable as a TIFF after it.
    TIFFClose(t);
    return ReadAll(path);
}

// Adds metadata to a JPEG file; a profile only when given.
void AddMetadata(const std::string& path, int orientation, const Bytes& icc, const Bytes& thumbnail)
{
    auto image = Exiv2::ImageFactory::open(path);
    // The existing metadata is read first so that writeMetadata below rewrites the file with the
    // sets given here in place of whatever the JPEG writer left.
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Seed";
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    exif["Exif.Photo.DateTimeOriginal"] = "2026:01:02 03:04:05";
    // The color space tag switches between two values with whether a profile is given, so the
    // seeds cover both branches of a reader that compares the two.
    exif["Exif.Photo.ColorSpace"] = static_cast<std::uint16_t>(icc.empty() ? 0xFFFF : 1);
    exif["Exif.Iop.InteroperabilityIndex"] = "R03";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2964/100";
    if (!thumbnail.empty())
        Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
    Exiv2::XmpData xmp;
    xmp["Xmp.xmp.Rating"] = 3;
    // XMP repeats the EXIF orientation, so a reader sees the same value from two sources.
    xmp["Xmp.tiff.Orientation"] = orientation;
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Copyright"] = "seed";
    image->setExifData(exif);
    image->setXmpData(xmp);
    image->setIptcData(iptc);
    if (!icc.empty()) {
        Exiv2::DataBuf profile(icc.data(), static_cast<long>(icc.size()));
        image->setIccProfile(profile);
    }
    image->writeMetadata();
}

// A small DNG: a 16-bit RGGB mosaic with the tags libraw needs to develop it.
Bytes RawDng(const std::string& path, int width, int height)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);
    TIFFSetField(t, TIFFTAG_ORIENTATION, 6);
    // One strip holds the whole mosaic, so the single TIFFWriteEncodedStrip below writes every
    // sample, width × height × 2 bytes.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_MAKE, "Kiv");
    TIFFSetField(t, TIFFTAG_MODEL, "Seed");
    const std::uint8_t version[4] = { 1, 4, 0, 0 };
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    const std::uint16_t repeat[2] = { 2, 2 };
    TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    // With the 2 × 2 repeat above, these four entries name the color of each site of the mosaic
    // cell.
    const std::uint8_t pattern[4] = { 0, 1, 1, 2 };
    TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern);
    const float matrix[9] = { 3.24f, -1.54f, -0.5f, -0.97f, 1.88f, 0.04f, 0.06f, -0.2f, 1.06f };
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, matrix);
    const float neutral[3] = { 0.8f, 1.0f, 0.7f };
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    std::vector<std::uint16_t> mosaic(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < mosaic.size(); ++i)
        mosaic[i] = static_cast<std::uint16_t>(i * 2654435761u >> 18);
    TIFFWriteEncodedStrip(t, 0, mosaic.data(), static_cast<tmsize_t>(mosaic.size() * 2));
    TIFFClose(t);
    return ReadAll(path);
}

} // namespace

int main(int argc, char** argv)
{
    // Exactly one argument, the root folder; anything else prints usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    std::string folder = root + "/picture";
    for (const char* target : { "picture", "webp", "heif", "jxl", "raw" })
        ::mkdir((root + "/" + target).c_str(), 0777);
    // A single scratch file is overwritten by every writer in turn and read back at once; it is
    // removed on each exit after this point.
    const std::string scratch = root + "/scratch";
    int count = 0;
    // The counter is shared by all folders, so seed names never repeat and the final count totals
    // every seed; folder is captured by reference, so reassigning it below redirects later seeds.
    auto seed = [&](std::uint8_t selector, const Bytes& file) {
        Bytes data { selector };
        data.insert(data.end(), file.begin(), file.end());
        std::ofstream out(folder + "/seed-" + std::to_string(count++), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    };
    // Each file gives three seeds: whole, cut to half and cut to nine tenths, e.g. 1000 bytes
    // gives 1000, 500 and 900; an empty file gives three seeds holding only the selector.
    auto seedWithCuts = [&](std::uint8_t selector, const Bytes& file) {
        seed(selector, file);
        seed(selector, Bytes(file.begin(), file.begin() + static_cast<long>(file.size() / 2)));
        seed(selector, Bytes(file.begin(), file.begin() + static_cast<long>(file.size() * 9 / 10)));
    };

    try {
        // Selectors 0, 1, 4 and 5 are the places of .jpg, .bmp, .png and .tif in the picture
        // target's extension list; widths 1, 5 and 17 give rows of 3, 15 and 51 bytes.
        for (auto [w, h] : { std::pair { 1, 1 }, std::pair { 5, 3 }, std::pair { 17, 9 } }) {
            SavePictureBmp(Pattern(w, h), scratch);
            seedWithCuts(1, ReadAll(scratch));
        }
        for (auto [w, h, q] : { std::tuple { 8, 8, 90 }, std::tuple { 17, 13, 50 }, std::tuple { 40, 24, 5 } }) {
            SavePictureJpeg(Pattern(w, h), scratch, q);
            seedWithCuts(0, ReadAll(scratch));
        }
        for (int depth : { 8, 16 })
            for (int channels : { 3, 4 }) {
                const KivPictureMaster master = Pattern16(13, 7, channels);
                // The empty KivPicture with a master makes the writers take the 16-bit master; 2
                // depths × 2 channel counts × 2 formats × 3 cuts give 24 seeds.
                SavePicturePng(KivPicture(), &master, scratch, depth);
                seedWithCuts(4, ReadAll(scratch));
                SavePictureTiff(KivPicture(), &master, scratch, depth);
                seedWithCuts(5, ReadAll(scratch));
            }
        SavePictureJpeg(Pattern(6, 4), scratch, 50);
        // The thumbnail is read into memory before the scratch file is overwritten by the next
        // JPEG.
        const Bytes thumbnail = ReadAll(scratch);
        for (int orientation : { 6, 3 }) {
            SavePictureJpeg(Pattern(13, 7), scratch, 70);
            // Orientation 6 carries the Adobe RGB profile and orientation 3 none, so both the
            // profile and the no-profile path are seeded.
            AddMetadata(scratch, orientation, orientation == 6 ? KivAdobeRgbProfile() : Bytes(), thumbnail);
            seedWithCuts(0, ReadAll(scratch));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::remove(scratch.c_str());
        return 1;
    }
    seedWithCuts(0, RawJpeg(scratch, 24, 16, 3, JCS_RGB, true));
    seedWithCuts(0, RawJpeg(scratch, 16, 16, 1, JCS_GRAYSCALE, false));
    // The CMYK JPEG is seeded whole only, without cut copies.
    seed(0, RawJpeg(scratch, 16, 8, 4, JCS_CMYK, false));
    seedWithCuts(5, RawTiff(scratch, true, true, 3, 16, COMPRESSION_LZW));
    seedWithCuts(5, RawTiff(scratch, false, false, 1, 8, COMPRESSION_PACKBITS));
    seed(5, RawTiff(scratch, true, false, 4, 8, COMPRESSION_ADOBE_DEFLATE));

    // The new decoders' own encoders: lossy and lossless, with and without alpha and a profile.
    try {
        const KivPictureMaster alpha = Pattern16(19, 11, 4);
        KivPicture rendition;
        KivMakeRendition(alpha, rendition);
        KivPictureMeta profiled;
        profiled.Icc = KivAdobeRgbProfile();
        // With a master the rendition made from the 4-channel master goes along with it; without
        // one an 8-bit 19 × 11 pattern is saved alone.
        const auto encoded = [&](const char* format, const KivPictureMaster* master, int depth, int quality,
                                 const KivPictureMeta* meta) {
            KivSavePicture(KivPictureFormatNamed(format), master ? rendition : Pattern(19, 11), master, scratch, depth,
                quality, meta);
            return ReadAll(scratch);
        };
        folder = root + "/webp";
        seedWithCuts(0, encoded("WebP", nullptr, 8, 60, nullptr));
        seedWithCuts(0, encoded("WebP", &alpha, 8, 100, &profiled));
        folder = root + "/heif";
        seedWithCuts(0, encoded("HEIC", nullptr, 8, 50, &profiled));
        seedWithCuts(0, encoded("HEIC", &alpha, 16, 80, nullptr));
        // Selector 1 is the place of .avif in the HEIF target's list; 0 picks .heic, .jxl and .dng
        // in their targets.
        seedWithCuts(1, encoded("AVIF", &alpha, 8, 60, &profiled));
        folder = root + "/jxl";
        seedWithCuts(0, encoded("JPEG XL", nullptr, 8, 70, nullptr));
        seedWithCuts(0, encoded("JPEG XL", &alpha, 16, 100, &profiled));
        folder = root + "/raw";
        seedWithCuts(0, RawDng(scratch, 24, 16));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::remove(scratch.c_str());
        return 1;
    }
    std::remove(scratch.c_str());
    // count covers the seeds of every folder, not only picture/.
    std::printf("%d seeds in %s\n", count, root.c_str());
    return 0;
}
