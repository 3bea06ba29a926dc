// Painting the image view of a 6000 x 4000 picture: at the fit zoom, at 1:1 and at 16:1, scrolling
// between paints so that every paint rebuilds the visible part, plus a repaint of an unchanged part; then
// the split view of a result beside its original at every zoom, and the original held in place.
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "BenchUtil.h"
#include "document/qt/ImageShow.h"

namespace {

class Box : public QWidget {
public:
    KivImageShow* show = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (show)
            show->Paint(event);
    }
};

std::unique_ptr<KivPicture> PhotoLike(int width, int height)
{
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->Row(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>((x * 7 + y * 3) >> 5);
            row[3 * x + 1] = static_cast<std::uint8_t>((x ^ y) >> 4);
            row[3 * x + 2] = static_cast<std::uint8_t>((x + 2 * y) >> 6);
        }
    }
    return picture;
}

struct Scene {
    QScrollArea scroller;
    Box* view;
    QWidget navigator;
    std::unique_ptr<KivImageShow> show;
    QImage target;

    Scene(std::unique_ptr<KivPicture> picture, QSize size)
    {
        scroller.setWidgetResizable(false);
        scroller.resize(size);
        view = new Box;
        scroller.setWidget(view);
        navigator.resize(128, 92);
        show = std::make_unique<KivImageShow>(std::move(picture), view, KivOverlayCallback(), &navigator, &scroller);
        view->show = show.get();
        scroller.show();
        target = QImage(size, QImage::Format_RGB32);
    }

    // One paint of the visible part, as the window system asks for it.
    void Paint()
    {
        const QRect visible(
            show->HorzPosition(), show->VertPosition(), scroller.viewport()->width(), scroller.viewport()->height());
        view->render(&target, QPoint(), QRegion(visible), QWidget::RenderFlags());
    }
};

void Measure(Scene& scene, int zoom, const char* name)
{
    scene.show->SetZoom(zoom);
    scene.Paint(); // builds the level
    QScrollBar* horz = scene.scroller.horizontalScrollBar();
    QScrollBar* vert = scene.scroller.verticalScrollBar();
    const int runs = 5, paints = 101;
    double rebuilt[runs], cached[runs];
    for (int r = 0; r < runs; ++r) {
        int step = 0;
        rebuilt[r] = bench::MedianMs(paints, [&] {
            // Scroll by an odd amount; at the fit zoom nothing scrolls, so drop the cache instead.
            ++step;
            if (horz->maximum() > 0 || vert->maximum() > 0) {
                horz->setValue(horz->maximum() > 0 ? (step * 37) % horz->maximum() : 0);
                vert->setValue(vert->maximum() > 0 ? (step * 23) % vert->maximum() : 0);
            } else {
                scene.show->DropCaches();
            }
            scene.Paint();
        });
        cached[r] = bench::MedianMs(paints, [&] { scene.Paint(); });
    }
    std::sort(rebuilt, rebuilt + runs);
    std::sort(cached, cached + runs);
    std::printf("%-28s index %2d  view %6d x %-6d  rebuild+paint %6.2f ms (runs %.2f..%.2f)  repaint %6.2f ms\n", name,
        zoom, scene.show->ZoomedWidth(), scene.show->ZoomedHeight(), rebuilt[runs / 2], rebuilt[0], rebuilt[runs - 1],
        cached[runs / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (QSize size : { QSize(503, 431), QSize(1400, 850) }) {
        Scene scene(PhotoLike(6000, 4000), size);
        std::printf("scroll box %d x %d, client %d x %d\n", size.width(), size.height(),
            scene.scroller.viewport()->width(), scene.scroller.viewport()->height());
        Measure(scene, scene.show->FitZoom(), "fit zoom");
        Measure(scene, 12, "1:1 scrolling");
        Measure(scene, 4, "16:1 scrolling (grid)");
        Measure(scene, 8, "4:1 scrolling");
    }
    {
        // Before and after: the original's pyramid is shared with the result's view, as a render does it.
        const QSize size(1400, 850);
        Scene scene(PhotoLike(6000, 4000), size);
        auto original = std::make_shared<KivPictureBitmap>(PhotoLike(6000, 4000), 0, KivFractionCallback());
        scene.show->SetOriginal(original);
        scene.show->SetShows(KivViewShows::Split);
        std::printf("split view, scroll box %d x %d\n", size.width(), size.height());
        char name[64];
        for (int zoom = 0; zoom < KivImageShow::ZoomCount; ++zoom) {
            std::snprintf(
                name, sizeof name, "split %d:%d", KivImageShow::ZoomTable[zoom][0], KivImageShow::ZoomTable[zoom][1]);
            Measure(scene, zoom, name);
        }
        scene.show->SetShows(KivViewShows::Original);
        Measure(scene, 12, "original held 1:1");
        Measure(scene, 4, "original held 16:1");
    }
    std::printf("peak RSS %.0f MiB\n", bench::PeakRssMiB());
    return 0;
}
