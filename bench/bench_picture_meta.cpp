// Opening a 24 MP camera JPEG with EXIF (thumbnail included), XMP, IPTC and an Adobe RGB
// profile: LoadPicture with its metadata against the decode alone (what opening was before
// metadata was read), run in turns so both see the same machine. Also the orientation
// turn, the display conversion and a save with and without metadata.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "BenchUtil.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMeta.h"

namespace {

// The same noisy generator as in the picture bench, with plain linear ramps for blue and green.
KivPicture MakePhoto(int width, int height)
{
    KivPicture picture(width, height);
    unsigned state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.Row(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 28) - 8;
            const int b = int(60 + 120.0 * x / width) + noise;
            const int g = int(50 + 150.0 * y / height) + noise;
            const int r = int(128 + 90 * std::sin(x / 90.0) * std::cos(y / 70.0)) + noise;
            row[3 * x] = std::uint8_t(std::clamp(b, 0, 255));
            row[3 * x + 1] = std::uint8_t(std::clamp(g, 0, 255));
            row[3 * x + 2] = std::uint8_t(std::clamp(r, 0, 255));
        }
    }
    return picture;
}

// Opens an already saved JPEG, replaces its EXIF, XMP and IPTC with fresh sets, adds the thumbnail
// file's bytes as the EXIF thumbnail and the Adobe RGB profile, then writes all of it back into
// the file.
void AddCameraMetadata(const std::string& path, int orientation, const std::string& thumbnailPath)
{
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Bench Optics";
    exif["Exif.Image.Model"] = "B-24";
    // 1 for the upright file, 6 for the one that must be turned on opening.
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    exif["Exif.Image.Copyright"] = "(c) 2026 Bench";
    exif["Exif.Photo.DateTimeOriginal"] = "2026:05:06 07:08:09";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(6000);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(4000);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2964/100";
    Exiv2::DataBuf thumbnail = Exiv2::readFile(thumbnailPath);
    // The thumbnail is a separate 160 × 120 JPEG saved before this call.
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.pData_, thumbnail.size_);
    Exiv2::XmpData xmp;
    xmp["Xmp.xmp.Rating"] = 4;
    xmp["Xmp.dc.creator"] = "Bench";
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Copyright"] = "(c) 2026 Bench";
    image->setExifData(exif);
    image->setXmpData(xmp);
    image->setIptcData(iptc);
    std::vector<std::uint8_t> icc = KivAdobeRgbProfile();
    Exiv2::DataBuf profile(icc.data(), static_cast<long>(icc.size()));
    image->setIccProfile(profile);
    image->writeMetadata();
}

double Ms(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

using bench::Median;

// The reference path: the file's size from seeking to its end, then KivReadJpeg on the open file
// with empty options, no metadata. Any load code other than KivLoadOk aborts the bench.
void DecodeOnly(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::rewind(file);
    KivPicture picture;
    const int code = KivReadJpeg(file, size, picture, {});
    std::fclose(file);
    if (code != KivLoadOk)
        std::abort();
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    KivPictureMetaInitialize();
    const std::string jpeg = "/tmp/kiv_bench_meta.jpg";
    // The same pixels as jpeg, saved again so that only its orientation tag differs.
    const std::string turned = "/tmp/kiv_bench_meta6.jpg";
    const std::string thumb = "/tmp/kiv_bench_meta_thumb.jpg";
    const std::string out = "/tmp/kiv_bench_meta_out.jpg";
    {
        const KivPicture photo = MakePhoto(6000, 4000);
        SavePictureJpeg(MakePhoto(160, 120), thumb, 80);
        SavePictureJpeg(photo, jpeg, 90);
        SavePictureJpeg(photo, turned, 90);
    }
    AddCameraMetadata(jpeg, 1, thumb);
    AddCameraMetadata(turned, 6, thumb);
    // Printed only when all three averages are returned.
    double load[3];
    if (getloadavg(load, 3) == 3)
        std::printf("load average before: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::printf("medians of %d runs, in turns\n", runs);

    std::vector<double> decode, open, openTurned, metaOnly;
    // The four measurements take turns within each run, so a change in machine load falls on all
    // of them alike rather than on one.
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        DecodeOnly(jpeg);
        decode.push_back(Ms(start));
        start = std::chrono::steady_clock::now();
        {
            KivPicture picture;
            KivPictureMeta meta;
            // Aborting when the profile or the metadata is missing makes sure the timed open
            // actually read them.
            if (LoadPicture(picture, jpeg, &meta) != KivLoadOk || meta.Icc.empty() || !meta.HasMetadata())
                std::abort();
        }
        open.push_back(Ms(start));
        start = std::chrono::steady_clock::now();
        {
            KivPicture picture;
            // A 6000 × 4000 picture with orientation 6 comes out 4000 wide once turned upright,
            // which proves the turn was applied.
            if (LoadPicture(picture, turned) != KivLoadOk || picture.Width() != 4000)
                std::abort();
        }
        openTurned.push_back(Ms(start));
        start = std::chrono::steady_clock::now();
        if (!KivReadPictureMeta(jpeg).HasMetadata())
            std::abort();
        metaOnly.push_back(Ms(start));
    }
    // The decode-alone median is the denominator of both ratios below.
    const double reference = Median(decode);
    std::printf("%-58s %8.1f ms\n", "reference: decode alone (opening before metadata)", reference);
    std::printf("%-58s %8.1f ms  ratio %.3f\n", "LoadPicture with metadata and profile", Median(open),
        Median(open) / reference);
    std::printf("%-58s %8.1f ms  ratio %.3f\n", "LoadPicture, orientation 6 (turned upright)", Median(openTurned),
        Median(openTurned) / reference);
    std::printf("%-58s %8.2f ms\n", "KivReadPictureMeta alone", Median(metaOnly));

    KivPicture picture;
    KivPictureMeta meta;
    // Loaded once, untimed; meta carries the profile the display transform is built from and the
    // metadata the second save writes.
    LoadPicture(picture, jpeg, &meta);
    const auto transform = KivDisplayTransform::Create(meta);
    std::vector<double> convert, plainSave, metaSave;
    for (int i = 0; i < runs; ++i) {
        // A fresh copy each run, made before the clock starts, so every conversion starts from
        // unconverted pixels.
        KivPicture shown = picture;
        auto start = std::chrono::steady_clock::now();
        transform->Convert(shown);
        convert.push_back(Ms(start));
        start = std::chrono::steady_clock::now();
        SavePictureJpeg(picture, out, 90);
        plainSave.push_back(Ms(start));
        start = std::chrono::steady_clock::now();
        // The same picture and quality with &meta, so the ratio printed below isolates the cost of
        // writing the metadata and profile.
        SavePictureJpeg(picture, out, 90, &meta);
        metaSave.push_back(Ms(start));
    }
    std::printf("%-58s %8.1f ms\n", "display conversion Adobe RGB -> sRGB, 24 MP", Median(convert));
    std::printf("%-58s %8.1f ms\n", "SavePictureJpeg q90 without metadata", Median(plainSave));
    std::printf("%-58s %8.1f ms  ratio %.3f\n", "SavePictureJpeg q90 with metadata and profile", Median(metaSave),
        Median(metaSave) / Median(plainSave));
    if (getloadavg(load, 3) == 3)
        std::printf("load average after: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    // Removes the four scratch files under /tmp.
    for (const std::string& f : { jpeg, turned, thumb, out })
        std::remove(f.c_str());
    return 0;
}
