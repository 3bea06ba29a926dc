// Loading a 6000 x 4000 photograph and building its pyramid down to a fit-to-screen
// zoom, next to libjpeg-turbo's own djpeg on the same file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchUtil.h"
#include "document/KivPicture.h"
#include "document/KivPictureBitmap.h"
#include "document/KivPictureFile.h"

namespace {

KivPicture MakePhoto(int width, int height)
{
    KivPicture picture(width, height);
    unsigned state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.Row(y);
        const double fy = y / double(height);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 28) - 8;
            const double fx = x / double(width);
            const int b = int(60 + 120 * fx + 40 * std::sin(fx * 40) * std::cos(fy * 25)) + noise;
            const int g = int(50 + 150 * fy + 30 * std::sin((fx + fy) * 60)) + noise;
            const int r = int(128 + 90 * std::sin(x / 90.0) * std::cos(y / 70.0)) + noise;
            row[3 * x] = std::uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
            row[3 * x + 1] = std::uint8_t(g < 0 ? 0 : g > 255 ? 255 : g);
            row[3 * x + 2] = std::uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
        }
    }
    return picture;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::string jpeg = "/tmp/kiv_bench_picture.jpg";
    const std::string bmp = "/tmp/kiv_bench_picture.bmp";
    {
        const KivPicture photo = MakePhoto(6000, 4000);
        SavePictureJpeg(photo, jpeg, 90);
        SavePictureBmp(photo, bmp);
        std::printf("6000 x 4000 photo: JPEG q90 written, BMP written\n");
        const double saveJpeg = bench::MedianMs(3, [&] { SavePictureJpeg(photo, "/tmp/kiv_bench_out.jpg", 90); });
        const double saveBmp = bench::MedianMs(3, [&] { SavePictureBmp(photo, "/tmp/kiv_bench_out.bmp"); });
        std::printf("SavePictureJpeg q90 (median of 3): %8.1f ms\n", saveJpeg);
        std::printf("SavePictureBmp      (median of 3): %8.1f ms (with fsync)\n", saveBmp);
        std::remove("/tmp/kiv_bench_out.jpg");
        std::remove("/tmp/kiv_bench_out.bmp");
    }

    const double loadJpeg = bench::MedianMs(runs, [&] {
        KivPicture picture;
        if (LoadPicture(picture, jpeg) != KivLoadOk)
            std::abort();
    });
    const double loadBmp = bench::MedianMs(runs, [&] {
        KivPicture picture;
        if (LoadPicture(picture, bmp) != KivLoadOk)
            std::abort();
    });
    const std::string djpegCommand = "djpeg -bmp -outfile /dev/null " + jpeg;
    const double djpeg = bench::MedianMs(runs, [&] {
        if (std::system(djpegCommand.c_str()) != 0)
            std::abort();
    });

    KivPicture full;
    LoadPicture(full, jpeg);
    double twoThirds = 0, box = 0;
    const double pyramid = bench::MedianMs(runs, [&] {
        auto picture = std::make_unique<KivPicture>(full);
        const auto start = std::chrono::steady_clock::now();
        KivPictureBitmap levels(std::move(picture), 0, {});
        const auto middle = std::chrono::steady_clock::now();
        levels.EnsureLevel(7);
        const auto end = std::chrono::steady_clock::now();
        twoThirds = std::chrono::duration<double, std::milli>(middle - start).count();
        box = std::chrono::duration<double, std::milli>(end - middle).count();
    });
    // The copy of level 0 is inside the timed body; measure it alone to subtract.
    const double copy = bench::MedianMs(runs, [&] { auto picture = std::make_unique<KivPicture>(full); });

    // This machine pays heavily for the first touch of fresh memory; show that floor.
    const double fresh = bench::MedianMs(runs, [&] { KivPicture picture(6000, 4000); });
    double levelBytes = 0;
    {
        KivPictureBitmap levels(std::make_unique<KivPicture>(full), 7, {});
        for (int k = 1; k < levels.LevelCount(); ++k)
            levelBytes += double(levels.Level(k).Bitmap->ByteCount());
    }
    const double freshLevels
        = bench::MedianMs(runs, [&] { KivPicture picture(6000, int(levelBytes / KivPicture::StrideFor(6000))); });

    std::printf("medians of %d runs:\n", runs);
    std::printf("fresh 6000 x 4000 picture (allocate + zero): %8.1f ms\n", fresh);
    std::printf("fresh memory of levels 1..7 (%.0f MB):        %8.1f ms\n", levelBytes / 1e6, freshLevels);
    std::printf("LoadPicture JPEG 6000 x 4000 q90:      %8.1f ms\n", loadJpeg);
    std::printf("djpeg -bmp to /dev/null, same file:    %8.1f ms (process start included)\n", djpeg);
    std::printf("LoadPicture BMP 6000 x 4000:           %8.1f ms\n", loadBmp);
    std::printf("pyramid levels 0..7 (copy subtracted): %8.1f ms (last run: two-thirds %.1f, box levels 2..7 %.1f)\n",
        pyramid - copy, twoThirds, box);
    std::remove(jpeg.c_str());
    std::remove(bmp.c_str());
    return 0;
}
