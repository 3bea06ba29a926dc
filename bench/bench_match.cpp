// Match to picture on 6000 x 4000 pictures, beside the render and the ΔE pass it contains;
// the chart table's refresh (sampling, leave-one-out fits) as the sampling size changes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/resource.h>

#include "../tests/core/MatchTestUtil.h"
#include "BenchUtil.h"
#include "base/KivMatrix.h"
#include "engine/KivFit.h"
#include "engine/KivRenderPipeline.h"
#include "match/KivChartReference.h"
#include "match/KivMatchChart.h"
#include "match/KivMatchLab.h"
#include "match/KivMatchPicture.h"

namespace {

// The reference picture's camera, applied to each pixel: a 3 × 3 channel mix whose rows each sum
// to 1, so a grey stays grey, scaled to 0..1 and clamped, then a tone curve that is 60 %
// smoothstep and 40 % straight line, back to 0..255.
void Change(const double in[3], double out[3])
{
    const double m[3][3] = { { 0.86, 0.18, -0.04 }, { 0.06, 0.88, 0.06 }, { -0.05, 0.12, 0.93 } };
    for (int c = 0; c < 3; ++c) {
        const double x = std::clamp((m[c][0] * in[0] + m[c][1] * in[1] + m[c][2] * in[2]) / 255, 0.0, 1.0);
        // The curve keeps both ends (0 gives 0, 1 gives 0.6 + 0.4 = 1) and darkens the low half: x
        // = 0.25 gives 0.15625 × 0.6 + 0.1 = 0.194, about 49 of 255.
        out[c] = 255 * (x * x * (3 - 2 * x) * 0.6 + 0.4 * x);
    }
}

// CPU time of the process so far (all threads), in ms: less at the mercy of other load.
double CpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// One-minute load average, or -1 when getloadavg does not return exactly one value.
double LoadAverage()
{
    double load[1] = {};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char** argv)
{
    // The size is read only when both width and height are given; with a single argument the
    // defaults stand.
    const int width = argc > 2 ? std::atoi(argv[1]) : 6000, height = argc > 2 ? std::atoi(argv[2]) : 4000;
    std::printf("threads: %u, pictures %d x %d\n", std::thread::hardware_concurrency(), width, height);
    const KivLabConverter lab;
    const KivPicture source = kivtest::MakeScene(width, height);
    const KivPicture reference = kivtest::Transform(source, Change);

    KivPictureMatch match;
    std::printf("load average before: %.2f\n", LoadAverage());
    const double cpuBefore = CpuMs();
    // Each of the three runs overwrites match, so the report and the stage timings printed below
    // are those of the last run.
    const double matchMs = bench::MedianMs(3, [&] { match = KivMatchPicture(source, reference, KivMatchPairsDefault, lab); });
    const double matchCpuMs = (CpuMs() - cpuBefore) / 3;
    std::printf("%s", KivFormatPictureMatch(match).c_str());
    // A single run at the largest pair count, since it is much the slower.
    const double match64Ms = bench::MedianMs(1, [&] { KivMatchPicture(source, reference, KivMatchPairsMax, lab); });
    // Its parts, measured alone: the render of the pairs found, one ΔE2000 pass over every pixel.
    KivPicture copy = source;
    // Each run builds a fresh KivMatrix from copy and renders it with a correction fitted from the
    // last match's pairs, so the denominator of the ratio below measures the render alone.
    const double renderMs = bench::MedianMs(3, [&] {
        KivMatrix pixels(copy);
        KivRenderPicture(*KivFit(match.Correction), pixels, 8);
    });
    std::printf("match to picture, 24 pairs: %.0f ms median of 3 (%.2f of the render); last run: groups %.0f ms, "
                "choice %.0f ms, report %.0f ms\n",
        matchMs, matchMs / renderMs, match.GroupsMs, match.ChooseMs, match.ReportMs);
    std::printf("match to picture, 24 pairs: %.0f ms of CPU a run (both threads)\n", matchCpuMs);
    std::printf("match to picture, 64 pairs: %.0f ms (one run)\n", match64Ms);
    std::printf("reference: render of the 29 pairs found, %.0f ms median of 3\n", renderMs);

    // The chart table: a 3000 x 2000 chart photo, the size stepping as a slider drags it.
    const KivChartReference chart = KivColorChecker24(lab);
    std::vector<std::array<double, 3>> colors;
    for (const KivChartPatch& p : chart.Patches)
        colors.push_back({ p.Rgb[0], p.Rgb[1], p.Rgb[2] });
    kivtest::ChartShot shot;
    // Multiplies the shot's default corners by 3000 / 360, about 8.33, so the chart takes the same
    // share of a 3000-wide photo as of a 360-wide one.
    const double scale = 3000.0 / 360;
    for (int i = 0; i < 4; ++i) {
        shot.CornerX[i] *= scale;
        shot.CornerY[i] *= scale;
    }
    shot.Blur = 0;
    const KivPicture photo = kivtest::MakeChartPhoto(3000, 2000, colors, shot);
    KivPointD corners[4];
    for (int i = 0; i < 4; ++i)
        corners[i] = { shot.CornerX[i], shot.CornerY[i] };
    // Four corners, then 4 and 6 (4 × 6 = 24, the chart's patch count), then the photo's size.
    const KivChartGeometry geometry(corners, 4, 6, 3000, 2000);
    int step = 0;
    const double tableMs = bench::MedianMs(15, [&] {
        // step % 15 runs 0..14, so the fifteen runs cover the sizes evenly from KivChartSizeMin to
        // KivChartSizeMax; with the printed 0.1 .. 0.8, step 7 gives 0.1 + 0.7 × 7 / 14 = 0.45.
        const double size = KivChartSizeMin + (KivChartSizeMax - KivChartSizeMin) * (step++ % 15) / 14;
        KivMatchChart(photo, geometry, chart, size, lab);
    });
    // The largest size alone, the refresh's slowest case.
    const double largestMs = bench::MedianMs(3, [&] { KivMatchChart(photo, geometry, chart, KivChartSizeMax, lab); });
    std::printf("chart table refresh (3000 x 2000, sizes 0.1 .. 0.8): %.1f ms median of 15; at 0.8: %.1f ms\n", tableMs,
        largestMs);
    std::printf("load average after: %.2f\n", LoadAverage());
    return 0;
}
