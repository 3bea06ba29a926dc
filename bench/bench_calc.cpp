// The calculation thread's jobs: the level preview on a 283 x 188 Before image (against
// the plain per-pixel evaluation, measured in the same run) and one 256 x 256 gradient
// plane per color space. The post-to-completion latency is bench_ui_calc.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include "BenchUtil.h"
#include "colorspace/KivColor.h"
#include "picture/KivPicture.h"
#include "calc/KivCalcJobs.h"
#include "engine/KivFit.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"

namespace {

// Gradients and waves with noise: a reduced photograph, most pixels a little different.
KivPicture PhotoLike(int width, int height, unsigned seed)
{
    KivPicture picture(width, height);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* pixel = picture.Row(y);
        const double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x, pixel += 3) {
            const double u = static_cast<double>(x) / width;
            const double wave = std::sin(u * 9.0 + v * 4.0) * std::cos(v * 7.0 - u * 3.0);
            pixel[0] = static_cast<std::uint8_t>(std::clamp(int(60 + 120 * (1 - u) * v + 40 * wave) + noise(random), 0, 255));
            pixel[1] = static_cast<std::uint8_t>(std::clamp(int(30 + 150 * v + 45 * std::sin(u * 5.0 + 1.0)) + noise(random), 0, 255));
            pixel[2] = static_cast<std::uint8_t>(std::clamp(int(40 + 170 * u + 30 * wave) + noise(random), 0, 255));
        }
    }
    return picture;
}

KivPicture Noise(int width, int height, unsigned seed)
{
    KivPicture picture(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * 3; ++i)
            picture.Row(y)[i] = static_cast<std::uint8_t>(random());
    return picture;
}

long DistinctColors(const KivPicture& picture)
{
    std::vector<bool> seen(1 << 24);
    long count = 0;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x) {
            const std::uint8_t* p = picture.Row(y) + 3 * x;
            const int key = (p[0] << 16) | (p[1] << 8) | p[2];
            count += !seen[key];
            seen[key] = true;
        }
    return count;
}

// The reference: each pixel through the three splines on their own and powl.
void PlainEvaluation(const KivFitted& engine, const KivPicture& source, KivPicture& result, const long double gamma[3])
{
    result.SetSize(source.Width(), source.Height());
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x) {
            const std::uint8_t* in = source.Row(y) + 3 * x;
            std::uint8_t* out = result.Row(y) + 3 * x;
            const long double px = KivRenderCoordinate(in[2]), py = KivRenderCoordinate(in[1]),
                              pz = KivRenderCoordinate(in[0]);
            for (int c = 0; c < 3; ++c)
                out[c] = KivRenderChannelOutput::ExactByte(engine.Splines[c].Evaluate(px, py, pz), gamma[2 - c]);
        }
}

// Median CPU time of this thread, in ms: on a shared machine the wall time mostly
// measures the other processes.
template <class F> double MedianCpuMs(int runs, F&& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        timespec start {}, end {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        body();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        times.push_back((end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

using bench::LoadAverage;

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    std::printf("load %s\n", LoadAverage().c_str());

    // The dialog's Before picture is 283 x 188 at most. The tie levels map 0 .. 254 onto
    // 0 .. 127: every odd channel value gives an output of k + 1/2 exactly, decided by the
    // last bits of its spline value.
    struct Levels {
        const char* name;
        int levels[12];
        long double gammas[3];
    };
    const Levels cases[] = {
        { "typical", { 12, 240, 5, 230, 20, 250, 0, 255, 10, 245, 0, 235 }, { 1.2L, 0.9L, 1.5L } },
        { "ties", { 0, 254, 0, 254, 0, 254, 0, 127, 0, 127, 0, 127 }, { 1, 1, 1 } },
    };
    struct Source {
        const char* name;
        KivPicture picture;
    };
    const Source sources[] = { { "photo-like", PhotoLike(283, 188, 1) }, { "noise", Noise(283, 188, 2) } };
    for (const Levels& levels : cases)
    for (const Source& source : sources) {
        KivLevelRequest request;
        std::copy(levels.levels, levels.levels + 12, request.Levels);
        std::copy(levels.gammas, levels.gammas + 3, request.Gammas);
        KivPicture result, plain;
        // As the thread runs it: the gammas' byte decisions kept between runs, as while a marker is dragged.
        KivLevelPreviewWork work;
        const double job = bench::MedianMs(runs, [&] { work.Run(source.picture, result, request); });
        const double jobCpu = MedianCpuMs(runs, [&] { work.Run(source.picture, result, request); });
        const double fresh = bench::MedianMs(runs, [&] { KivLevelPreviewJob(source.picture, result, request); });
        const double reference = bench::MedianMs(std::max(3, runs / 4), [&] {
            PlainEvaluation(*KivFitLevels(request), source.picture, plain, request.Gammas);
        });
        const bool same = result.ByteCount() == plain.ByteCount()
            && std::equal(result.Data(), result.Data() + result.ByteCount(), plain.Data());
        std::printf("level preview %s levels, 283 x 188 %s (%ld distinct colors), %d runs: median %.2f ms, cpu %.2f ms "
                    "(%.2f ms with new gammas); plain per-pixel reference %.1f ms; same bytes: %s\n",
            levels.name, source.name, DistinctColors(source.picture), runs, job, jobCpu, fresh, reference,
            same ? "yes" : "NO");
    }

    const KivColor space;
    const char* names[9] = { "RGB", "HSB", "HLS", "HWB", "HSI", "XYZ", "LAB", "LCH", "UCS" };
    const int planeRuns = std::max(3, runs / 3);
    for (int s = 0; s < 9; ++s) {
        KivPlaneRequest plane;
        ChannelRanges ranges;
        space.SpaceRanges(s, ranges);
        std::copy(ranges.begin(), ranges.end(), plane.Ranges);
        plane.Axis = 0;
        plane.Fixed = (ranges[0] + ranges[1]) / 2;
        plane.Space = s;
        KivPicture result;
        const double ms = bench::MedianMs(planeRuns, [&] { KivGradientPlaneJob(space, plane, result); });
        const double cpu = MedianCpuMs(planeRuns, [&] { KivGradientPlaneJob(space, plane, result); });
        std::printf("gradient plane %s, %d runs: median %.2f ms, cpu %.2f ms\n", names[s], planeRuns, ms, cpu);
    }
    std::printf("load after %s\n", LoadAverage().c_str());
    return 0;
}
