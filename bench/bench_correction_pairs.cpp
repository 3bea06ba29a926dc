// The fit's time and memory by the number of usable pairs, up to the limit a correction may
// have, against a fit of 20 pairs measured in the same run.
//   bench_correction_pairs [RUNS] [PAIRS...]   (default: 3 runs of 125, 250 and 500 pairs)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/KivPoints.h"
#include "engine/KivFit.h"
#include "engine/KivRenderPipeline.h"
#include "BenchUtil.h"

namespace {

// The anchors and pairs - 5 more at distinct random sources, each moved a little.
void Fill(KivPoints& points, int pairs)
{
    std::mt19937 random(7);
    std::set<std::tuple<int, int, int>> seen
        = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    while (points.Count < pairs) {
        const int r = static_cast<int>(random() % 256), g = static_cast<int>(random() % 256),
                  b = static_cast<int>(random() % 256);
        if (!seen.insert({ r, g, b }).second)
            continue;
        KivPoint* pair = points.AddPair();
        pair->SourceR = r, pair->SourceG = g, pair->SourceB = b;
        pair->DestR = std::min(255, r + 4), pair->DestG = std::max(0, g - 3), pair->DestB = b;
        pair->TwoColors = true;
    }
}

using bench::LoadAverage;

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = { 125, 250, KivMaxUsablePairs };

    std::printf("load average before: %s\n", LoadAverage().c_str());
    KivPoints reference;
    Fill(reference, 20);
    const double referenceMs = bench::MedianMs(runs, [&] { KivFit(KivCorrection::FromPoints(reference, 1, 1, 1)); });
    std::printf("reference, 20 pairs: median %.1f ms\n", referenceMs);
    for (const int count : counts) {
        KivPoints points;
        Fill(points, count);
        bench::ResetPeakRss();
        const double before = bench::PeakRssMiB();
        const double ms = bench::MedianMs(runs, [&] { KivFit(KivCorrection::FromPoints(points, 1, 1, 1)); });
        std::printf("%4d pairs: median %.0f ms (%.0f x the reference), peak memory +%.0f MiB\n", count, ms,
            ms / referenceMs, bench::PeakRssMiB() - before);
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
