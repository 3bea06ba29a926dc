// The Edit Colors dialog's planes in each of the nine spaces: the time from moving the
// fixed channel's slider (which posts the plane job) until the plane has arrived in the
// dialog, through the real calculation thread; the time the slider move holds the UI
// thread; and, as the reference, the plane job alone in this thread.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QRadioButton>
#include <QScrollBar>

#include "BenchUtil.h"
#include "colorspace/KivColor.h"
#include "colorspace/qt/Color.h"
#include "calc/KivCalcJobs.h"
#include "calc/qt/Thread.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using bench::Median;

void LoadAverage()
{
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f))
            std::printf("load average: %s", line);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int runs = 21;

    KivColor space;
    TThrCalc thread(space);
    thread.start(QThread::LowPriority);
    {
        TEditColor dialog(space, thread);
        dialog.InputColors = { 200, 100, 50, 10, 20, 30 };
        dialog.show();
        const char* const names[] = { "RGB", "HSB", "HLS", "HWB", "HSI", "XYZ", "LAB", "LCH", "UCS" };
        LoadAverage();
        std::printf("%-4s %12s %12s %12s %14s\n", "", "arrive med", "arrive max", "post med", "job alone med");
        for (int s = 0; s <= 8; ++s) {
            dialog.RadioGroupS->SetItemIndex(s);
            while (!dialog.SourcePlaneValid)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            std::vector<double> arrive, post;
            for (int i = 0; i < runs; ++i) {
                const int value = 40 + (i * 37) % 200;
                const auto start = Clock::now();
                dialog.ScrollBarSR->setValue(value); // posts: R is the fixed channel
                const auto posted = Clock::now();
                while (!dialog.SourcePlaneValid)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                arrive.push_back(Ms(Clock::now() - start));
                post.push_back(Ms(posted - start));
                // Off the 20 ms poll's rhythm, so that the posts fall anywhere in it.
                QThread::msleep(7 * (i % 3));
            }
            // The reference: the same job in this thread, without the poll.
            KivPlaneRequest request;
            ChannelRanges ranges {};
            space.SpaceRanges(s, ranges);
            std::copy(ranges.begin(), ranges.end(), request.Ranges);
            request.Fixed = (ranges[0] + ranges[1]) / 2;
            request.Axis = 0;
            request.Space = s;
            KivPicture plane(256, 256);
            const double alone = bench::MedianMs(9, [&] { KivGradientPlaneJob(space, request, plane); });
            std::printf("%-4s %9.1f ms %9.1f ms %9.3f ms %11.1f ms\n", names[s], Median(arrive),
                *std::max_element(arrive.begin(), arrive.end()), Median(post), alone);
        }
        LoadAverage();
        thread.Stop();
    }
    return 0;
}
