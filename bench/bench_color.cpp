// Gradient planes of the Edit Colors dialog: 256 x 256 SpaceToRgb calls per plane, in
// every space and with each channel held fixed in turn, as the calculation thread paints
// them. Prints the median time per plane over several runs, as wall time and as the
// thread's CPU time (the machine may be shared; CPU time leaves out the waits).
//
//   bench_color [runs]     (default 15)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "BenchUtil.h"
#include "colorspace/KivColor.h"

namespace {

const char* const SpaceNames[] = { "RGB", "HSB", "HLS", "HWB", "HSI", "XYZ", "LAB", "LCH", "UCS" };

double ThreadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class F> double MedianCpuMs(int runs, F&& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = ThreadCpuMs();
        body();
        times.push_back(ThreadCpuMs() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One plane with channel `fixed` at the middle of its range; returns the sum of the
// results so that nothing is optimised away.
long double Plane(const KivColor& color, int space, int fixed)
{
    ChannelRanges ranges;
    color.SpaceRanges(space, ranges);
    long double step[3];
    for (int k = 0; k < 3; ++k)
        step[k] = (ranges[2 * k + 1] - ranges[2 * k]) * (1.0L / 255.0L);
    const long double fixedValue = (ranges[2 * fixed] + ranges[2 * fixed + 1]) / 2;
    const int rowChannel = fixed == 0 ? 1 : 0;
    const int columnChannel = fixed == 2 ? 1 : 2;
    long double sum = 0;
    for (int i = 0; i < 256; ++i) {
        for (int j = 0; j < 256; ++j) {
            ColorTriple in;
            in[fixed] = fixedValue;
            in[rowChannel] = ranges[2 * rowChannel] + i * step[rowChannel];
            in[columnChannel] = ranges[2 * columnChannel] + j * step[columnChannel];
            ColorTriple rgb = { 0, 0, 0 };
            color.SpaceToRgb(in, rgb, space);
            sum += rgb[0] + rgb[1] + rgb[2];
        }
    }
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const double buildMs = bench::MedianMs(std::max(1, runs / 3), [] { KivColor built; });
    std::printf("KivColor construction (UCS tables): %.2f ms median wall\n", buildMs);

    const KivColor color;
    long double checksum = 0;
    std::printf("ms per 65,536-pixel plane, median of %d runs; CPU time (wall time)\n", runs);
    std::printf("%-5s %17s %17s %17s\n", "space", "fixed 0", "fixed 1", "fixed 2");
    for (int space = 0; space <= 8; ++space) {
        std::printf("%-5s", SpaceNames[space]);
        for (int fixed = 0; fixed < 3; ++fixed) {
            const double cpu = MedianCpuMs(runs, [&] { checksum += Plane(color, space, fixed); });
            const double wall = bench::MedianMs(runs, [&] { checksum += Plane(color, space, fixed); });
            std::printf(" %7.2f (%7.2f)", cpu, wall);
        }
        std::printf("\n");
    }
    std::printf("checksum %.6Lg\n", checksum);
}
