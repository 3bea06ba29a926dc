// Finding the chart without clicks on a 24-megapixel photo: a scene of smooth colors with the
// chart pasted in at about 1 % and about 6 % of the frame, then at 1 % beside a mosaic.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "../tests/core/MatchTestUtil.h"
#include "BenchUtil.h"
#include "match/KivChartReference.h"
#include "match/KivFindChart.h"
#include "match/KivMatchLab.h"

int main(int argc, char** argv)
{
    const int width = argc > 2 ? std::atoi(argv[1]) : 6000, height = argc > 2 ? std::atoi(argv[2]) : 4000;
    std::printf("threads: %u, picture %d x %d\n", std::thread::hardware_concurrency(), width, height);
    const KivLabConverter lab;
    const KivChartReference chart = KivColorChecker24(lab);
    std::vector<std::array<double, 3>> colors;
    for (const KivChartPatch& p : chart.Patches)
        colors.push_back({ p.Rgb[0], p.Rgb[1], p.Rgb[2] });
    KivPicture scene = kivtest::MakeScene(width, height);
    for (const double share : { 0.01, 0.06, -0.01 }) {
        if (share < 0) {
            // The worst case for the search: the left third a mosaic of small tiles of random
            // colors, thousands of patch-like regions on one grid.
            unsigned state = 7;
            for (int ty = 0; ty < height / 32; ++ty)
                for (int tx = 0; tx < width / 3 / 32; ++tx) {
                    double color[3];
                    for (double& c : color) {
                        state = state * 1664525u + 1013904223u;
                        c = state >> 24;
                    }
                    for (int y = 0; y < 26; ++y)
                        for (int x = 0; x < 26; ++x)
                            kivtest::PutPixel(scene, tx * 32 + x, ty * 32 + y, color);
                }
        }
        // The chart's frame is about 6.5 x 4.6 pitches.
        const double pitch = std::sqrt(std::fabs(share) * width * height / (6.5 * 4.6));
        const int w = static_cast<int>(7.5 * pitch), h = static_cast<int>(5.6 * pitch);
        kivtest::ChartShot shot;
        const double x0 = pitch * 1.2, y0 = pitch * 1.2;
        const double xs[4] = { x0, x0 + 5 * pitch, x0 + 5 * pitch * 0.98, x0 + 0.03 * pitch };
        const double ys[4] = { y0, y0 + 0.2 * pitch, y0 + 3 * pitch, y0 + 3 * pitch };
        std::copy(xs, xs + 4, shot.CornerX);
        std::copy(ys, ys + 4, shot.CornerY);
        const KivPicture photo = kivtest::MakeChartPhoto(w, h, colors, shot);
        KivPicture picture = scene;
        const int left = width * 3 / 5, top = height / 3;
        for (int y = 0; y < h && top + y < height; ++y)
            std::memcpy(picture.Row(top + y) + 3 * left, photo.Row(y), 3 * static_cast<std::size_t>(std::min(w, width - left)));
        KivChartFound found;
        std::printf("chart %.0f %% of the frame (pitch %.0f pixels)%s, load average before: %s\n", std::fabs(share) * 100,
            pitch, share < 0 ? " beside a mosaic of 8000 tiles" : "", bench::LoadAverage().c_str());
        const double ms = bench::MedianMs(5, [&] { found = KivFindChart(picture, chart); });
        const double dx = found.Corners[0].X - (left + shot.CornerX[0]), dy = found.Corners[0].Y - (top + shot.CornerY[0]);
        std::printf("  found %s, first corner off by %.1f pixels; median %.0f ms; load average after: %s\n",
            found.Found ? "yes" : "no", std::hypot(dx, dy), ms, bench::LoadAverage().c_str());
    }
    return 0;
}
