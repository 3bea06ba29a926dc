// Thin-plate spline: time of one fit and of one evaluation for several point counts.
#include <cmath>
#include <cstdio>
#include <random>

#include "BenchUtil.h"
#include "engine/KivRender.h"

int main()
{
    // The cost of the kernel's logarithm on this machine, as a yardstick for the evaluation.
    {
        const int calls = 200000;
        volatile long double sink = 0;
        const double ms = bench::MedianMs(15, [&] {
            long double sum = 0;
            for (int i = 1; i <= calls; ++i)
                sum += logl(i * (1.0L / calls));
            sink = sink + sum;
        });
        std::printf("logl: %.1f ns per call\n", ms * 1e6 / calls);
    }
    std::printf("%6s %14s %18s\n", "points", "fit ms", "evaluate ns");
    for (int n : { 5, 20, 60, 200 }) {
        std::mt19937 rng(n);
        std::uniform_real_distribution<double> unit(0, 1);
        KivMatrix points(n, 3);
        KivVector values(n);
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k)
                points.Set(i, k, unit(rng));
            values.Set(i, unit(rng));
        }

        KivThinPlateSpline spline;
        bool ok = true;
        const int fitRuns = n >= 200 ? 9 : 31;
        const double fitMs = bench::MedianMs(fitRuns, [&] { ok = spline.Fit(points, values) && ok; });
        if (!ok) {
            std::printf("fit of %d points failed\n", n);
            return 1;
        }

        // One evaluation is too short for the clock: time a batch and divide.
        const int batch = 20000;
        volatile long double sink = 0;
        const double evalMs = bench::MedianMs(15, [&] {
            long double sum = 0;
            for (int i = 0; i < batch; ++i) {
                const long double t = i * (1.0L / batch);
                sum += spline.Evaluate(t, 1 - t, t * t);
            }
            sink = sink + sum;
        });
        std::printf("%6d %14.4f %18.1f\n", n, fitMs, evalMs * 1e6 / batch);
    }
    return 0;
}
