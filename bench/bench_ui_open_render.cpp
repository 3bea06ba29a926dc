// The window program's Open and Render (F5) of a 6000 x 4000 BMP, end to end and offscreen:
// from the command until the new document is shown and the event queue is idle.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include "BenchUtil.h"
#include "app/Application.h"
#include "app/MainForm.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "document/qt/ChildWin.h"
#include "engine/qt/Progr.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds a deterministic RGB pattern. Each cast keeps only the low 8 bits, so the values wrap into
// repeating bands across the 6000 x 4000 picture.
KivPicture PhotoLike(int width, int height)
{
    KivPicture picture(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.Row(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>((x * 7 + y * 3) >> 5);
            row[3 * x + 1] = static_cast<std::uint8_t>((x ^ y) >> 4);
            row[3 * x + 2] = static_cast<std::uint8_t>((x + 2 * y) >> 6);
        }
    }
    return picture;
}

// Runs the event loop until everything posted so far, repaints included, is done.
void WaitIdle()
{
    // Each round's zero timer quits only after the events already queued have run. Events queued
    // during one round, such as repaints after a layout, are handled in the next round.
    for (int round = 0; round < 3; ++round) {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

using bench::Median;

using bench::LoadAverage;

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The run count comes from the first argument and is at least 1. The loop adds one more run
    // for warm-up.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    KivApplication app(argc, argv);
    // The process id in the file name keeps concurrent runs apart.
    const std::string file = QDir::tempPath().toStdString() + "/kiv-bench-open-" + std::to_string(getpid()) + ".bmp";
    SavePictureBmp(PhotoLike(6000, 4000), file);

    auto form = std::make_unique<TMainForm>();
    // A progress window is attached to the form, so the commands show their progress as in the
    // application.
    TProgress progress(form.get());
    form->resize(1280, 1000);
    form->show();
    WaitIdle();
    std::printf("6000 x 4000 BMP, %d runs; load %s\n", runs, LoadAverage().c_str());

    std::vector<double> open, render, openCall, renderCall;
    // Run 0 warms up caches and allocations; its times are thrown away.
    for (int run = 0; run < runs + 1; ++run) {
        auto start = Clock::now();
        if (!form->OpenPicture(QString::fromStdString(file))) {
            std::fprintf(stderr, "open failed\n");
            return 1;
        }
        // The call time stops when OpenPicture returns, while openMs also waits for the queue to
        // go idle.
        const double openCallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        WaitIdle();
        const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

        // The newest subwindow is the document just opened. It is made current before the render
        // command runs.
        auto* document = qobject_cast<TMDIChild*>(form->Workspace()->subWindowList().constLast());
        form->SetCurrentDocument(document);
        WaitIdle();
        // The window count is taken before rendering; a successful render must add exactly one
        // window.
        const int windows = static_cast<int>(form->Workspace()->subWindowList().size());
        start = Clock::now();
        form->Render2Click();
        const double renderCallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        WaitIdle();
        const double renderMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (form->Workspace()->subWindowList().size() != windows + 1) {
            std::fprintf(stderr, "render opened no document\n");
            return 1;
        }
        // All documents are closed, so every run starts from an empty workspace.
        form->CloseDocuments();
        WaitIdle();
        if (run == 0)
            continue; // warm-up
        open.push_back(openMs);
        render.push_back(renderMs);
        openCall.push_back(openCallMs);
        renderCall.push_back(renderCallMs);
    }
    std::printf("open until shown and idle: median %.0f ms (%.0f ms until the command returns)\n", Median(open),
        Median(openCall));
    std::printf("render (F5) with the five anchors until shown and idle: median %.0f ms (%.0f ms until the command "
                "returns)\n",
        Median(render), Median(renderCall));
    std::printf("load after %s\n", LoadAverage().c_str());
    // The temporary BMP is removed here; the early error returns above leave it behind.
    std::remove(file.c_str());
    return 0;
}
