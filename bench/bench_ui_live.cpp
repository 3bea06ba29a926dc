// Live correction on a 24-megapixel photo: from a change of the pairs (as a slider in Edit Colors
// makes it, one after another) to the first frame shown and to the exact frame shown, at the opening
// zoom and at 1:1; and from Live correction switched on until the view is settled.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QSlider>

#include "BenchPhoto.h"
#include "BenchUtil.h"
#include "app/MainForm.h"
#include "document/qt/ChildWin.h"

namespace {

using Clock = std::chrono::steady_clock;
// Converts a steady_clock duration to fractional milliseconds, so 1500 microseconds gives 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs the event loop for up to 1 ms per pass until done() holds, then returns the time since
// start. The caller passes start so that the call which posted the work is counted too. There is
// no timeout, so a condition that never comes true keeps the benchmark running.
template <class Done> double Until(Clock::time_point start, Done&& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return Ms(Clock::now() - start);
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Optional arguments set the picture size; atoi gives 0 for text that is not a number.
    const int width = argc > 1 ? std::atoi(argv[1]) : 6000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int runs = 11;

    TMainForm form;
    form.resize(1280, 900);
    form.show();
    QAction* live = form.findChild<QAction*>("LiveCorrection1");
    // Live correction is switched on before the document opens, so the first wait below already
    // settles a live view.
    if (!live->isChecked())
        live->trigger();
    auto picture = std::make_unique<KivPicture>(bench::PhotoLike(width, height));
    TMDIChild* d = form.NewDocument("photo.jpg", std::move(picture), 0);
    // Every measurement starts from a settled view, so no earlier frame work overlaps it.
    Until(Clock::now(), [&] { return d->LiveSettled(); });
    std::printf("%d x %d, load average %s\n", width, height, bench::LoadAverage().c_str());

    // Live correction off, then on: until the view shows the exact frame.
    std::vector<double> toggle;
    // Each pass switches live correction off and lets that switch's events run. It then times
    // switching it back on until the exact frame is shown.
    for (int i = 0; i < 5; ++i) {
        live->trigger();
        QCoreApplication::processEvents();
        const auto start = Clock::now();
        live->trigger();
        toggle.push_back(Until(start, [&] { return d->LiveSettled(); }));
    }
    std::printf("opening zoom %d: Ctrl+L off -> on until settled: median %.1f ms\n", d->View()->ZoomIndex,
        bench::Median(toggle));

    // Two zoom indices are measured: the one the document opened at, and 12.
    for (const int zoom : { d->View()->ZoomIndex, 12 }) {
        // The zoom is changed through the slider, as a user would, and the view settles before any
        // timing starts.
        d->findChild<QSlider*>("TrackBar1")->setValue(zoom);
        Until(Clock::now(), [&] { return d->LiveSettled(); });
        std::vector<double> first, exact, post, fit, firstWork, exactWork, whole;
        for (int i = 0; i < runs; ++i) {
            // Each run copies the document's correction and adds one pair. Its destination red
            // steps by 7 per run (150, 157, 164 ...), so each change differs from the one before.
            KivCorrection trial = d->Document().Correction();
            KivCorrectionPair pair;
            pair.Source[0] = 140, pair.Source[1] = 110, pair.Source[2] = 90;
            pair.Dest[0] = 150 + 7 * i, pair.Dest[1] = 110, pair.Dest[2] = 80;
            trial.Pairs.push_back(pair);
            const auto start = Clock::now();
            d->SetTrialCorrection(&trial);
            // This is how long the change call itself holds the UI thread.
            post.push_back(Ms(Clock::now() - start));
            // The generation is read right after posting, so the first-frame wait only accepts a
            // frame made for this change.
            const long long generation = d->LiveGeneration();
            first.push_back(Until(start, [&] { return d->View()->Live() && d->View()->Live()->Generation == generation; }));
            exact.push_back(Until(start, [&] { return d->LiveSettled(); }));
            // These are the live pipeline's own timings for this change, shown beside the wall
            // times measured here.
            const KivLiveTimes times = d->LiveTimes();
            fit.push_back(times.FitMs);
            firstWork.push_back(times.FirstMs);
            exactWork.push_back(times.VisibleMs);
            // The rest of the level, which scrolling shows.
            whole.push_back(Until(start, [&] { return d->LiveIdle(); }));
        }
        std::printf("zoom index %d (level %d): change -> first frame median %.1f ms (fit %.1f, table %.1f), "
                    "-> exact frame median %.1f ms (visible part %.1f), whole level exact %.1f ms; "
                    "the change holds the UI thread %.2f ms\n",
            zoom, d->View()->ShownLevel(), bench::Median(first), bench::Median(fit), bench::Median(firstWork),
            bench::Median(exact), bench::Median(exactWork), bench::Median(whole), bench::Median(post));
    }
    std::printf("peak RSS %.0f MiB, load average %s\n", bench::PeakRssMiB(), bench::LoadAverage().c_str());
    // The trial correction is cleared before the form and document are destroyed.
    d->SetTrialCorrection(nullptr);
    return 0;
}
