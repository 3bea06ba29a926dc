// Render of a 6000 x 4000 photo-like picture at 8 bits and of a 1000 x 750 preview at 6 bits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "picture/KivPicture.h"
#include "engine/KivPoints.h"
#include "base/KivMatrix.h"
#include "engine/KivFit.h"
#include "engine/KivRenderPipeline.h"

namespace {

// Smooth gradients and soft waves, plus noise, so that most pixels differ from their
// neighbours a little, as in a photograph.
KivPicture PhotoLike(int width, int height, unsigned seed)
{
    // Writes each pixel as three bytes in blue, green, red order. Noise is drawn three times per
    // pixel in that order from a generator with a fixed seed, so a given seed always gives the
    // same picture. At x = y = 0, wave is sin 0 · cos 0 = 0, so r = 40, g = 30 + 45·sin 1 ≈ 67 and
    // b = 60, each before noise.
    KivPicture picture(width, height);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* pixel = picture.Row(y);
        const double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x, pixel += 3) {
            const double u = static_cast<double>(x) / width;
            const double wave = std::sin(u * 9.0 + v * 4.0) * std::cos(v * 7.0 - u * 3.0);
            const double r = 40 + 170 * u + 30 * wave;
            const double g = 30 + 150 * v + 45 * std::sin(u * 5.0 + 1.0);
            const double b = 60 + 120 * (1 - u) * v + 40 * wave;
            // The clamp matters for green. It drops to 30 − 45 = −15 where sin(u·5 + 1) = −1, at v
            // = 0, and noise can push any channel past the ends of 0..255.
            pixel[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(b) + noise(random), 0, 255));
            pixel[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(g) + noise(random), 0, 255));
            pixel[2] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(r) + noise(random), 0, 255));
        }
    }
    return picture;
}

long DistinctColors(const KivPicture& picture)
{
    // One flag for each of the 2^24 possible 24-bit colors. Each pixel's three bytes index its
    // flag directly: bytes (1, 2, 3) give key 0x010203.
    std::vector<bool> seen(1 << 24);
    long count = 0;
    for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* pixel = picture.Row(y);
        for (int x = 0; x < picture.Width(); ++x, pixel += 3) {
            const int key = (pixel[0] << 16) | (pixel[1] << 8) | pixel[2];
            if (!seen[key]) {
                seen[key] = true;
                ++count;
            }
        }
    }
    return count;
}

// The anchors and fifteen usable pairs.
void AddCorrection(KivPoints& pairs)
{
    // Fixed seed, so every run fits the same pairs. Each pair takes six draws: three sources, then
    // three offsets.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> component(25, 230);
    for (int i = 0; i < 15; ++i) {
        KivPoint* pair = pairs.AddPair();
        pair->SourceR = component(random);
        pair->SourceG = component(random);
        pair->SourceB = component(random);
        // component / 8 lies in 3..28, so each target sits within −12..+13 of its source. A draw
        // of 120 gives 15 − 15 = 0, so the target equals the source.
        pair->DestR = std::clamp(pair->SourceR + component(random) / 8 - 15, 0, 255);
        pair->DestG = std::clamp(pair->SourceG + component(random) / 8 - 15, 0, 255);
        pair->DestB = std::clamp(pair->SourceB + component(random) / 8 - 15, 0, 255);
    }
}

// Twenty pairs as well, but three sources one step apart with far-apart targets: the
// spline values reach far above 255 and below 0 over much of the cube.
void AddSteepCorrection(KivPoints& pairs)
{
    std::mt19937 random(42);
    std::uniform_int_distribution<int> component(25, 230);
    // These twelve pairs map each source to itself. Each draw sets source and target together.
    for (int i = 0; i < 12; ++i) {
        KivPoint* pair = pairs.AddPair();
        pair->SourceR = pair->DestR = component(random);
        pair->SourceG = pair->DestG = component(random);
        pair->SourceB = pair->DestB = component(random);
    }
    // Each row holds a source followed by its target. The sources differ by one step in red or in
    // green, but their targets lie up to 220 apart.
    const int steep[3][6] = { { 100, 100, 100, 20, 200, 90 }, { 101, 100, 100, 230, 10, 160 },
        { 100, 101, 100, 0, 255, 40 } };
    for (const auto& p : steep) {
        KivPoint* pair = pairs.AddPair();
        pair->SourceR = p[0];
        pair->SourceG = p[1];
        pair->SourceB = p[2];
        pair->DestR = p[3];
        pair->DestG = p[4];
        pair->DestB = p[5];
    }
}

using bench::Median;

using bench::LoadAverage;

} // namespace

int main(int argc, char** argv)
{
    // A missing argument gives 7 runs. A non-numeric or zero argument gives 0 from atoi, which max
    // raises to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    KivPoints pairs;
    AddCorrection(pairs);

    KivPicture photo = PhotoLike(6000, 4000, 1);
    const double pictureMiB = static_cast<double>(photo.ByteCount()) / (1024 * 1024);
    std::printf("picture 6000 x 4000, %ld distinct colors, %.1f MiB; cores %u; load %s\n", DistinctColors(photo),
        pictureMiB, std::thread::hardware_concurrency(), LoadAverage().c_str());

    // The view is built once, before any timing, so its cost is in no figure.
    KivMatrix view(photo);
    KivPoints steepPairs;
    AddSteepCorrection(steepPairs);
    double perCell[2] = {};
    for (int which = 0; which < 2; ++which) {
        std::vector<double> total, fit, cube, mark, evaluate, map;
        double peak = 0;
        long long cells = 0;
        int threads = 0;
        // One extra pass: the first is a warm-up whose times are dropped. Its peak memory still
        // counts, because peak is updated before the skip.
        for (int run = 0; run < runs + 1; ++run) {
            // Resetting before each pass makes each reading that pass's own peak. The printed peak
            // is the largest over all passes.
            bench::ResetPeakRss();
            KivRenderStats stats;
            const auto start = std::chrono::steady_clock::now();
            // start is taken before the fit, so fitMs is the fit alone. The later ms covers fit
            // and render together.
            const auto fitted = KivFit(KivCorrection::FromPoints(which == 0 ? pairs : steepPairs, 1.0L, 1.3L, 0.8L));
            const double fitMs
                = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            auto result = KivRenderPicture(*fitted, view, 8, &stats);
            const double ms
                = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // result is still in scope here, so the rendered picture is part of the reading.
            peak = std::max(peak, bench::PeakRssMiB());
            if (run == 0)
                continue; // warm-up
            total.push_back(ms);
            fit.push_back(fitMs);
            cube.push_back(stats.CubeMs);
            mark.push_back(stats.MarkMs);
            evaluate.push_back(stats.EvaluateMs);
            map.push_back(stats.MapMs);
            // Cells and threads keep the values of the last measured pass.
            cells = stats.Cells;
            threads = stats.ThreadsUsed;
        }
        // Thread time per evaluated cell.
        perCell[which] = Median(evaluate) * 1e6 * threads / static_cast<double>(std::max(cells, 1LL));
        std::printf("render 8 bits, %s correction, %d runs, %d threads, %lld cells evaluated\n",
            which == 0 ? "gentle" : "steep", runs, threads, cells);
        std::printf("  median total %.1f ms: fit %.2f, cube %.1f, marking %.1f, evaluation %.1f, mapping %.1f\n",
            Median(total), Median(fit), Median(cube), Median(mark), Median(evaluate), Median(map));
        std::printf("  evaluation %.0f ns of thread time per cell\n", perCell[which]);
        std::printf("  peak memory %.1f MiB (two pictures %.1f MiB + 64 MiB = %.1f MiB)\n", peak, 2 * pictureMiB,
            2 * pictureMiB + 64);
    }
    // Above 1 means a steep-correction cell costs more to evaluate than a gentle one.
    std::printf("steep / gentle per cell: %.2f\n", perCell[1] / perCell[0]);

    KivPicture small = PhotoLike(1000, 750, 2);
    KivMatrix smallView(small);
    // Three times as many runs, since the preview is far smaller. Each run fits the correction
    // again and renders at 6 bits.
    const int previewRuns = runs * 3;
    const double preview = bench::MedianMs(
        previewRuns, [&] {
            auto result = KivRenderPicture(*KivFit(KivCorrection::FromPoints(pairs, 1.0L, 1.3L, 0.8L)), smallView, 6);
        });
    std::printf("preview 1000 x 750 at 6 bits (%ld distinct colors), %d runs: median %.1f ms\n", DistinctColors(small),
        previewRuns, preview);
    std::printf("load after %s\n", LoadAverage().c_str());
    return 0;
}
