// Latency from a post to its completion handler in the UI thread, through the real
// calculation thread: a level preview of a 200 x 150 Before image and a gradient plane.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "BenchUtil.h"
#include "colorspace/KivColor.h"
#include "picture/KivPicture.h"
#include "calc/qt/Thread.h"

namespace {

using bench::LoadAverage;

using bench::Median;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Defaults to 41. The loop posts 2·runs times, alternating, so each kind gets runs samples.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
    std::printf("load %s\n", LoadAverage().c_str());

    const KivColor space;
    TThrCalc thread(space);
    // Low priority, so the benchmark's own UI-thread loop is not crowded out.
    thread.start(QThread::LowPriority);

    KivPicture before(200, 150);
    std::mt19937 random(3);
    for (int y = 0; y < before.Height(); ++y)
        for (int i = 0; i < before.Width() * 3; ++i)
            before.Row(y)[i] = static_cast<std::uint8_t>(random() % 64 + i / 6);

    using Clock = std::chrono::steady_clock;
    Clock::time_point posted;
    std::vector<double> level, plane;
    bool arrived = false;
    // Builds one handler per slot. Each handler captures its target vector by reference, and level
    // and plane outlive the thread's use of them.
    auto handler = [&](std::vector<double>& into) {
        return [&](const KivPicture&) {
            into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
            arrived = true;
        };
    };
    thread.SetOnReady(KivSlotLevel, handler(level));
    thread.SetOnReady(KivSlotPlaneA, handler(plane));
    KivPlaneRequest request;
    request.Axis = 0;
    request.Space = 6; // LAB
    request.Ranges[0] = 0;
    request.Ranges[1] = 100;
    request.Ranges[2] = -86.2L;
    request.Ranges[3] = 98.3L;
    request.Ranges[4] = -107.9L;
    request.Ranges[5] = 94.6L;
    for (int run = 0; run < 2 * runs; ++run) {
        // Posts fall anywhere in the thread's 20 ms sleep, as mouse moves do.
        QThread::usleep(random() % 20000);
        // Both are set before the post, so a handler that runs at once still sees this round's
        // start time.
        arrived = false;
        posted = Clock::now();
        if (run % 2 == 0) {
            KivLevelRequest levels;
            levels.Levels[0] = run % 50;
            thread.PostLevelPreview(levels, before);
        } else {
            request.Fixed = run % 100;
            thread.PostPlane(KivSlotPlaneA, request);
        }
        // Waits in the event loop until the handler has run in this thread. Only then does the
        // next post start.
        while (!arrived)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Stopped before printing, so no late completion changes the vectors while they are read.
    thread.Stop();
    std::printf("post to completion, level preview 200 x 150, %d runs: median %.1f ms, max %.1f ms\n", runs,
        Median(level), *std::max_element(level.begin(), level.end()));
    std::printf("post to completion, LAB gradient plane, %d runs: median %.1f ms, max %.1f ms\n", runs, Median(plane),
        *std::max_element(plane.begin(), plane.end()));
    std::printf("load after %s\n", LoadAverage().c_str());
    return 0;
}
