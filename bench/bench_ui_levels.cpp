// Opening the Level adjust dialog on a 6000 x 4000 picture: from the command to the dialog on
// screen (histograms, bar images and Before image with their progress window), and its parts.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise (e.g. xcb under Xvfb).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>

#include <QApplication>
#include <QTimer>

#include "BenchUtil.h"
#include "app/MainForm.h"
#include "picture/KivPictureBitmap.h"
#include "document/qt/ChildWin.h"
#include "engine/qt/Progr.h"
#include "calc/KivCalcJobs.h"
#include "levels/qt/Hyst.h"

namespace {

// Smooth gradients with noise, like the histogram benchmark's photo.
std::unique_ptr<KivPicture> Photo(int width, int height)
{
    auto photo = std::make_unique<KivPicture>(width, height);
    std::mt19937 random(1);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = photo->Row(y);
        for (int x = 0; x < width; ++x, p += 3) {
            const int noise = static_cast<int>(random() % 9) - 4;
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp((x + y) * 255 / (width + height) + noise, 0, 255));
        }
    }
    return photo;
}

} // namespace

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

    const int width = 6000, height = 4000, runs = 7;
    TMDIChild* document = form.NewDocument("photo.jpg", Photo(width, height), 0);
    QCoreApplication::processEvents();
    THystogram& dialog = *form.Hystogram();
    KivPictureBitmapOne& full = document->Document().Pyramid()->Level(0);

    // From the command to the dialog's modal loop running (shown, first paint queued).
    const double open = bench::MedianMs(runs, [&] {
        QTimer::singleShot(0, [&dialog] { dialog.reject(); });
        form.Levelandgammaadjust1Click();
    });
    // Shown and painted once, as the user first sees it.
    const double painted = bench::MedianMs(runs, [&] {
        QTimer::singleShot(0, [&dialog] {
            dialog.repaint();
            dialog.reject();
        });
        form.Levelandgammaadjust1Click();
    });
    const double histograms = bench::MedianMs(runs, [&] { dialog.CalculateHistograms(full.Pixels); });
    const double before = bench::MedianMs(runs, [&] { dialog.ScaleImage(*full.Bitmap); });
    // Reference: one plain read of every byte of the picture.
    unsigned long long sink = 0;
    const double read = bench::MedianMs(runs, [&] {
        unsigned long long sum = 0;
        const KivPicture& picture = *full.Bitmap;
        for (int y = 0; y < picture.Height(); ++y) {
            const std::uint8_t* row = picture.Row(y);
            for (int i = 0; i < 3 * picture.Width(); ++i)
                sum += row[i];
        }
        sink += sum;
    });

    // The level preview job on the Before image, as the thread runs it for every change.
    KivLevelRequest request;
    const int levels[12] = { 12, 240, 8, 235, 20, 250, 0, 255, 5, 250, 0, 245 };
    std::copy(std::begin(levels), std::end(levels), request.Levels);
    request.Gammas[0] = 1.2L;
    request.Gammas[1] = 0.9L;
    request.Gammas[2] = 1.0L;
    KivPicture after;
    bool fitted = true;
    const double job = bench::MedianMs(runs * 5, [&] {
        fitted = KivLevelPreviewJob(dialog.Histogram.Before, after, request) && fitted;
    });

    std::printf("platform %s, picture %d x %d\n", qPrintable(QGuiApplication::platformName()), width, height);
    std::printf("command to dialog shown: median %.1f ms over %d runs (target under 300)\n", open, runs);
    std::printf("command to dialog painted: median %.1f ms\n", painted);
    std::printf("  histograms and bars with progress: median %.1f ms\n", histograms);
    std::printf("  Before image with progress: median %.1f ms\n", before);
    std::printf("reference, one read of the picture: median %.1f ms (%llu)\n", read, sink % 10);
    std::printf("level preview job on the %d x %d Before image: median %.2f ms over %d runs (target under 5)%s\n",
        dialog.Histogram.Before.Width(), dialog.Histogram.Before.Height(), job, runs * 5, fitted ? "" : ", FAILED");
    return 0;
}
