// Cost of the progress window during a long operation: one operation of 256 steps, each
// painted at once. Runs offscreen unless QT_QPA_PLATFORM says otherwise (e.g. xcb under Xvfb).
#include <cstdio>

#include <QApplication>

#include "BenchUtil.h"
#include "app/MainForm.h"
#include "base/KivProgress.h"
#include "engine/qt/Progr.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TMainForm form;
    form.resize(1200, 900);
    form.show();
    TProgress progress(&form);
    QCoreApplication::processEvents();

    const int steps = 256;
    const double operation = bench::MedianMs(15, [&] {
        KivProgress run(steps, "Rendering");
        for (int i = 0; i < steps; ++i)
            run.SetPosition(i);
    });
    // The same position again: reductions report every row, most of them without a change.
    const double unchanged = bench::MedianMs(15, [&] {
        KivProgress run(steps, "Rendering");
        for (int i = 0; i < 100000; ++i)
            run.SetPosition(7);
    });
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("operation of %d painted steps: median %.2f ms (%.1f us per step)\n", steps, operation,
        operation * 1000.0 / steps);
    std::printf("100000 unchanged positions: median %.2f ms\n", unchanged);
    return 0;
}
