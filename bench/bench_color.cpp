// Gradient planes of the Edit Colors dialog: 256 x 256 SpaceToRgb calls per plane, in
// every space and with each channel held fixed in turn, as the calculation thread paints
// them. Prints the median time per plane over several runs.
//
//   bench_color [runs]     (default 15)

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "BenchUtil.h"
#include "colorspace/KivColor.h"

namespace {

const char* const SpaceNames[] = { "RGB", "HSB", "HLS", "HWB", "HSI", "XYZ", "LAB", "LCH", "UCS" };

// One plane with channel `fixed` at the middle of its range; returns a checksum of the
// clamped and rounded bytes so that nothing is optimised away.
unsigned long Plane(const KivColor& color, int space, int fixed)
{
    ChannelRanges ranges;
    color.SpaceRanges(space, ranges);
    long double step[3];
    for (int k = 0; k < 3; ++k)
        step[k] = (ranges[2 * k + 1] - ranges[2 * k]) * (1.0L / 255.0L);
    const long double fixedValue = (ranges[2 * fixed] + ranges[2 * fixed + 1]) / 2;
    const int rowChannel = fixed == 0 ? 1 : 0;
    const int columnChannel = fixed == 2 ? 1 : 2;
    unsigned long sum = 0;
    for (int i = 0; i < 256; ++i) {
        for (int j = 0; j < 256; ++j) {
            ColorTriple in;
            in[fixed] = fixedValue;
            in[rowChannel] = ranges[2 * rowChannel] + i * step[rowChannel];
            in[columnChannel] = ranges[2 * columnChannel] + j * step[columnChannel];
            ColorTriple rgb = { 0, 0, 0 };
            color.SpaceToRgb(in, rgb, space);
            for (long double v : rgb) {
                const long double limited = !(v > 0) ? 0 : v > 255 ? 255 : v;
                sum += static_cast<unsigned long>(std::floor(limited + 0.5L));
            }
        }
    }
    return sum;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    double buildMs = bench::MedianMs(std::max(1, runs / 3), [] { KivColor built; });
    std::printf("KivColor construction (UCS tables): %.2f ms median\n", buildMs);

    const KivColor color;
    unsigned long checksum = 0;
    std::printf("%-5s %12s %12s %12s %12s   (ms per 65,536-pixel plane, median of %d)\n", "space", "fixed 0", "fixed 1",
        "fixed 2", "slowest", runs);
    for (int space = 0; space <= 8; ++space) {
        double ms[3];
        double slowest = 0;
        for (int fixed = 0; fixed < 3; ++fixed) {
            ms[fixed] = bench::MedianMs(runs, [&] { checksum += Plane(color, space, fixed); });
            slowest = std::max(slowest, ms[fixed]);
        }
        std::printf("%-5s %12.2f %12.2f %12.2f %12.2f\n", SpaceNames[space], ms[0], ms[1], ms[2], slowest);
    }
    std::printf("checksum %lu\n", checksum);
}
