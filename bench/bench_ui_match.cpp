// The Match color chart dialog on a 6000 x 4000 chart photo: how long the table takes to follow
// the sampling-size slider (sampling, leave-one-out fits, table and view), beside the match
// alone. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QSlider>

#include "../tests/core/MatchTestUtil.h"
#include "BenchUtil.h"
#include "match/KivChartReference.h"
#include "match/KivMatchChart.h"
#include "match/qt/ChartDialog.h"

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const KivLabConverter lab;
    const KivChartReference chart = KivColorChecker24(lab);
    // The patch colours, in chart order, are painted into the synthetic photo.
    std::vector<std::array<double, 3>> colors;
    for (const KivChartPatch& p : chart.Patches)
        colors.push_back({ p.Rgb[0], p.Rgb[1], p.Rgb[2] });
    kivtest::ChartShot shot;
    // The shot's corners are scaled from a 360-pixel-wide layout to 6000, a factor of about 16.67,
    // so a corner at x 30 moves to 500.
    const double scale = 6000.0 / 360;
    for (int i = 0; i < 4; ++i) {
        shot.CornerX[i] *= scale;
        shot.CornerY[i] *= scale;
    }
    shot.Blur = 0;
    const KivPicture photo = kivtest::MakeChartPhoto(6000, 4000, colors, shot);

    // Opening is timed up to the end of one event pass, so it includes the dialog's own search for
    // the chart.
    const auto opening = std::chrono::steady_clock::now();
    KivChartDialog dialog(photo);
    dialog.show();
    QApplication::processEvents();
    std::printf("dialog open, the chart %s: %.0f ms\n", dialog.HasMatch() ? "found" : "not found",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening).count());
    // Resetting and then clicking the four known corners gives both timings the same grid.
    dialog.ResetButton->click(); // the clicked grid, as before
    for (int i = 0; i < 4; ++i)
        dialog.ClickPicture({ shot.CornerX[i], shot.CornerY[i] });
    double load[1] = {};
    getloadavg(load, 1);
    std::printf("load average before: %.2f\n", load[0]);
    int step = 0;
    // (step++ % 15) runs from 0 to 14, so the slider moves from 10 to 80 in steps of 5; for
    // example, step 3 gives 25.
    const double refreshMs = bench::MedianMs(15, [&] {
        dialog.SizeSlider->setValue(10 + 5 * (step++ % 15)); // 10 .. 80 %
        dialog.repaint();
    });
    KivPointD corners[4];
    for (int i = 0; i < 4; ++i)
        corners[i] = { shot.CornerX[i], shot.CornerY[i] };
    // The same corners and photo size as the clicks, for the match run alone.
    const KivChartGeometry geometry(corners, 4, 6, 6000, 4000);
    step = 0;
    // The same sampling sizes as fractions from 0.10 to 0.80, with no table or view work.
    const double coreMs = bench::MedianMs(15, [&] {
        KivMatchChart(photo, geometry, chart, 0.1 + 0.05 * (step++ % 15), lab);
    });
    getloadavg(load, 1);
    std::printf("chart table refresh on 6000 x 4000, sizes 10 .. 80 %%: %.1f ms median of 15 (the match alone: %.1f ms)\n",
        refreshMs, coreMs);
    std::printf("load average after: %.2f\n", load[0]);
    // The exit code is 1 when the dialog ends without a match.
    return dialog.HasMatch() ? 0 : 1;
}
