// Counting the histograms and drawing the bars of a 6000 x 4000 picture.
#include <algorithm>
#include <cstdio>
#include <random>

#include "BenchUtil.h"
#include "picture/KivPicture.h"
#include "base/KivMatrix.h"
#include "levels/KivHistogram.h"

int main()
{
    const int width = 6000, height = 4000, runs = 7;

    // A photo-like picture: smooth gradients with noise.
    KivPicture photo(width, height);
    // A fixed seed, so the noise, in -4 .. 4, is the same on every invocation.
    std::mt19937 random(1);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = photo.Row(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const int noise = static_cast<int>(random() % 9) - 4;
            // Integer ramps: x = 5999 gives 5999 * 255 / 6000 = 254, so before noise the channels
            // stay within 0 .. 254.
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp((x + y) * 255 / (width + height) + noise, 0, 255));
        }
    }
    // One color everywhere: every increment hits the same counter.
    KivPicture flat(width, height);

    KivHistogram histogram;
    // The pairs hold pointers, so the loop copies no picture.
    for (auto [name, picture] : { std::pair { "photo", &photo }, std::pair { "one color", &flat } }) {
        // The matrix is built outside the timed body, so only CalculateHistograms is measured.
        KivMatrix pixels(*picture);
        const double counting = bench::MedianMs(runs, [&] { histogram.CalculateHistograms(pixels); });
        std::printf(
            "%-10s counting and bars, %d x %d: median %.1f ms over %d runs\n", name, width, height, counting, runs);
    }
    // Bars are timed on the histogram left by the last pass, the one-color picture, over ten times
    // as many runs.
    const double bars = bench::MedianMs(runs * 10, [&] { histogram.DrawBars(); });
    std::printf("bars alone: median %.3f ms over %d runs\n", bars, runs * 10);
    return 0;
}
