/*
 * Tests the view that shows a picture at a zoom, using a fixture that wires it up as the document
 * window does: a scroll area holding the view widget, plus a navigator widget, with both routing
 * their paint and mouse events to the show. Each test builds either a flat gray picture or one
 * whose pixels encode their own coordinates, then sets a zoom and scroll position, paints, and
 * compares grabbed or cached pixels with the expected ones. Zoom index 12 is 1:1. Lower indexes
 * magnify level 0 by ZoomNum, and higher indexes show pyramid level index - 12 pixel for pixel.
 */
#include <functional>
#include <memory>

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "document/qt/ImageShow.h"
#include "picture/KivPictureBitmap.h"

namespace {

// A picture whose every pixel tells its place: blue = x mod 251, green = y mod 241, red = (x + y) mod 256.
std::unique_ptr<KivPicture> Pattern(int width, int height)
{
    // Pixels are three bytes in blue, green, red order, which is the order PixelOf reads back.
    // Both moduli stay below 256, so each value fits a byte, and neighbouring pixels always differ
    // in blue or green.
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->Row(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x % 251);
            row[3 * x + 1] = static_cast<std::uint8_t>(y % 241);
            row[3 * x + 2] = static_cast<std::uint8_t>((x + y) % 256);
        }
    }
    return picture;
}

std::unique_ptr<KivPicture> Flat(int width, int height, std::uint8_t value)
{
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y)
        std::memset(picture->Row(y), value, static_cast<std::size_t>(width) * 3);
    return picture;
}

// A 64 x 48 master of gray 200 whose alpha goes by the column.
KivPictureMaster GrayWithAlpha(const std::function<std::uint16_t(int x)>& alphaAt)
{
    // Each pixel takes four 16-bit channels, as the 4 * x stride below shows.
    KivPictureMaster master(64, 48, 4, 8);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint16_t* p = master.Row(y) + 4 * x;
            // 257 scales an 8-bit value to the 16-bit range, since 255 * 257 = 65535, so 200
            // becomes 51400.
            p[0] = p[1] = p[2] = 200 * 257;
            // The alpha depends only on the column, so every row is identical.
            p[3] = alphaAt(x);
        }
    return master;
}

QRgb PixelOf(const KivPicture& picture, int x, int y)
{
    const std::uint8_t* p = picture.Row(y) + 3 * x;
    // Byte 2 becomes red and byte 0 blue, undoing the storage order used by Pattern and Flat.
    return qRgb(p[2], p[1], p[0]);
}

// A widget whose paint and mouse events go to the view, as the document window routes them.
class Box : public QWidget {
public:
    std::function<void(QPaintEvent*)> onPaint;
    std::function<void(QMouseEvent*)> onMouse;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (onPaint)
            onPaint(event);
    }
    // Only left-button presses reach the view.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (onMouse && event->button() == Qt::LeftButton)
            onMouse(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Moves are passed on only while the left button is held, so a drag follows the mouse and
        // a plain hover does nothing.
        if (onMouse && (event->buttons() & Qt::LeftButton))
            onMouse(event);
    }
};

// A scroll area of 503 x 431 pixels with a view and a navigator, as the document window sets them up.
struct ViewFixture {
    QWidget window;
    QScrollArea* scroller;
    Box* view;
    Box* navigator;
    std::unique_ptr<KivImageShow> show;
    int overlays = 0;
    bool paintOverlay = false;

    explicit ViewFixture(std::unique_ptr<KivPicture> picture, bool visible = true)
    {
        window.resize(700, 500);
        scroller = new QScrollArea(&window);
        // Not resizable, so the view keeps whatever size the show gives it, for example 300 * 64
        // wide at index 0.
        scroller->setWidgetResizable(false);
        scroller->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The odd size keeps viewport sizes from lining up with the zoom factors.
        scroller->setGeometry(0, 0, 503, 431);
        view = new Box;
        scroller->setWidget(view);
        navigator = new Box;
        navigator->setParent(&window);
        navigator->setGeometry(540, 0, 128, 92);
        show = std::make_unique<KivImageShow>(
            std::move(picture), view,
            [this](KivImageShow&, QImage& work, const KivViewRect&, long double) {
                ++overlays;
                if (paintOverlay)
                    work.fill(Qt::magenta); // must never reach the cached picture
            },
            navigator, scroller);
        view->onPaint = [this](QPaintEvent* event) { show->Paint(event); };
        navigator->onPaint = [this](QPaintEvent*) { show->PaintNavigator(); };
        navigator->onMouse = [this](QMouseEvent* event) {
            show->NavigatorMouse(event->position().toPoint().x(), event->position().toPoint().y());
        };
        // fitZoom and unitToFrame pass false, because they only read sizes and coordinates and
        // never paint.
        if (visible) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
    }

    // What the view shows in the visible part, at its View coordinates.
    QRect Visible() const
    {
        // For example, a 300 x 200 view in the 503 x 431 viewport gives (0, 0, 300, 200). A view
        // scrolled to 100 gives a rectangle starting at x = 100.
        return QRect(
            show->HorzPosition(), show->VertPosition(), scroller->viewport()->width(), scroller->viewport()->height())
            .intersected(QRect(QPoint(0, 0), view->size()));
    }
    QImage Grab()
    {
        const QRect visible = Visible();
        // The image runs from 0 to the visible part's far edge, so pixel (x, y) is indexed in view
        // coordinates. Columns before the scroll position stay white.
        QImage image(visible.right() + 1, visible.bottom() + 1, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.drawPixmap(visible.topLeft(), view->grab(visible));
        return image;
    }
    // repaint paints synchronously, so the cache and overlay count are up to date when it returns.
    void PaintOnce() { view->repaint(); }
};

} // namespace

class TestImageShow : public QObject {
    Q_OBJECT
private slots:
    void fitZoom_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("index");
        QTest::newRow("100x80 at 4:1") << 100 << 80 << 8;
        QTest::newRow("4000x3000 at 1:12, 1:8 is one too wide") << 4000 << 3000 << 19;
        QTest::newRow("tall 200x2000 at 1:6") << 200 << 2000 << 17;
        QTest::newRow("tiny 8x8 at 48:1") << 8 << 8 << 1;
    }
    void fitZoom()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, index);
        ViewFixture f(Flat(width, height, 100), false);
        // FitZoom returns the index, sets ZoomIndex, and resizes the view to the zoomed size.
        QCOMPARE(f.show->FitZoom(), index);
        QCOMPARE(f.show->ZoomIndex, index);
        QCOMPARE(f.view->size(), QSize(f.show->ZoomedWidth(), f.show->ZoomedHeight()));
        // The pyramid holds the level the first paint needs.
        if (index > 12)
            QVERIFY(f.show->Pyramid->LevelCount() > index - 12);
        // Navigator: the thumbnail fits 124 x 124, the navigator is 4 larger.
        QVERIFY(f.show->Thumbnail.Width() <= 124 && f.show->Thumbnail.Height() <= 124);
        // The navigator adds a 2-pixel border on every side of the thumbnail.
        QCOMPARE(f.navigator->size(), QSize(f.show->Thumbnail.Width() + 4, f.show->Thumbnail.Height() + 4));
    }

    void setZoomLimitsAndNoOp()
    {
        ViewFixture f(Pattern(300, 200));
        f.PaintOnce();
        const KivViewRect cached = f.show->CachedRect;
        QVERIFY(!(cached == KivViewRect {}));
        f.show->SetZoom(f.show->ZoomIndex);
        // An unchanged CachedRect shows that SetZoom returned before touching the cache.
        QVERIFY(f.show->CachedRect == cached); // same index: nothing at all
        // Out-of-range indexes clamp, to 0 (64:1) here and to 24 (1:64) below. Each clamp also
        // empties the cache.
        f.show->SetZoom(-3);
        QCOMPARE(f.show->ZoomIndex, 0);
        QCOMPARE(f.show->ZoomNum, 64);
        QVERIFY(f.show->CachedRect == KivViewRect {});
        QCOMPARE(f.view->width(), 300 * 64);
        f.show->SetZoom(30);
        QCOMPARE(f.show->ZoomIndex, 24);
        QCOMPARE(f.show->ZoomDen, 64);
        // Integer division: 300 / 64 = 4 and 200 / 64 = 3.
        QCOMPARE(f.view->size(), QSize(300 / 64, 200 / 64));
    }

    // Every zoom shows the right pixels at the right places: magnified by replication from level 0,
    // reduced as a copy of the matching level.
    void paintShowsMatchingPixels_data()
    {
        QTest::addColumn<int>("index");
        for (int index : { 2, 8, 11, 12, 13, 15, 19 })
            QTest::newRow(qPrintable(QString("index %1").arg(index))) << index;
    }
    void paintShowsMatchingPixels()
    {
        QFETCH(int, index);
        ViewFixture f(Pattern(1000, 700));
        f.show->SetZoom(index);
        // Scroll somewhere into the middle, where it can.
        f.scroller->horizontalScrollBar()->setValue(f.scroller->horizontalScrollBar()->maximum() / 3);
        f.scroller->verticalScrollBar()->setValue(f.scroller->verticalScrollBar()->maximum() / 2);
        const QImage shown = f.Grab();
        const int hp = f.show->HorzPosition(), vp = f.show->VertPosition();
        const int num = f.show->ZoomNum, den = f.show->ZoomDen;
        const int cw = std::min(f.scroller->viewport()->width(), f.view->width());
        const int ch = std::min(f.scroller->viewport()->height(), f.view->height());
        for (int sy = 0; sy < 5; ++sy)
            for (int sx = 0; sx < 5; ++sx) {
                // Samples a 5 x 5 grid across the visible part. With cw = 503 the columns are hp +
                // 0, 125, 251, 376 and 502.
                const int x = hp + (cw - 1) * sx / 4, y = vp + (ch - 1) * sy / 4;
                QRgb expected;
                if (index < 12) {
                    // Magnified: each view pixel comes from level 0 at x * den / num. At 4:1, view
                    // column 10 shows picture column 2.
                    expected = PixelOf(*f.show->Pyramid->Level(0).Bitmap, x * den / num, y * den / num);
                    // From 12:1 up, the last view pixel of each picture pixel is a black grid
                    // line. At 16:1 those are columns 15, 31 and so on.
                    if (num > 11 && ((x + 1) % num == 0 || (y + 1) % num == 0))
                        expected = qRgb(0, 0, 0); // grid line
                } else {
                    const KivPicture& level = *f.show->Pyramid->Level(index - 12).Bitmap;
                    // Reduced: the level maps one to one onto view pixels.
                    expected = PixelOf(level, x, y);
                }
                QCOMPARE(shown.pixel(x, y), expected);
            }
        QVERIFY(f.show->Pyramid->LevelCount() > std::max(0, index - 12));
    }

    void gridFromTwelveToOne()
    {
        // 16:1 draws a black line after every full-size pixel; 8:1 draws none.
        ViewFixture f(Flat(40, 30, 200));
        f.show->SetZoom(4);
        f.PaintOnce();
        const KivPicture& zoomed = f.show->ViewBitmap;
        QVERIFY(!zoomed.Empty());
        for (int x = 0; x < 64; ++x)
            QCOMPARE(PixelOf(zoomed, x, 5), x % 16 == 15 ? qRgb(0, 0, 0) : qRgb(200, 200, 200));
        for (int y = 0; y < 64; ++y)
            QCOMPARE(PixelOf(zoomed, 5, y), y % 16 == 15 ? qRgb(0, 0, 0) : qRgb(200, 200, 200));

        // At 8:1, no pixel of the cached view is black.
        f.show->SetZoom(6);
        f.PaintOnce();
        const KivPicture& plain = f.show->ViewBitmap;
        for (int y = 0; y < plain.Height(); ++y)
            for (int x = 0; x < plain.Width(); ++x)
                QCOMPARE(PixelOf(plain, x, y), qRgb(200, 200, 200));
    }

    void oneToThreePaintsLevelThree()
    {
        ViewFixture f(Pattern(700, 450));
        // The fit needs only levels 0 and 1, so the pyramid starts with two.
        QCOMPARE(f.show->ZoomIndex, 13); // fit: 2:3
        QCOMPARE(f.show->Pyramid->LevelCount(), 2);
        f.show->SetZoom(15);
        f.PaintOnce();
        // Painting at 1:3 grows the pyramid to the level it needs.
        QVERIFY(f.show->Pyramid->LevelCount() >= 4);
        const KivPicture& level = *f.show->Pyramid->Level(3).Bitmap;
        // Holds only if the cached view is no wider than level 3.
        QCOMPARE(f.show->ViewBitmap.Width(), std::min(level.Width(), f.show->ViewBitmap.Width()));
        for (int y = 0; y < f.show->ViewBitmap.Height(); y += 17)
            for (int x = 0; x < f.show->ViewBitmap.Width(); x += 13)
                QCOMPARE(PixelOf(f.show->ViewBitmap, x, y), PixelOf(level, x, y));
    }

    void cacheAndOverlay()
    {
        ViewFixture f(Pattern(2000, 1500));
        f.paintOverlay = true;
        f.show->SetZoom(12);
        f.PaintOnce();
        QVERIFY(f.overlays > 0);
        // The grab shows the overlay's magenta, which was painted on the copy.
        QCOMPARE(f.Grab().pixel(3, 4), qRgb(255, 0, 255));
        // The overlay painted magenta over its copy; the cache still holds the picture.
        QCOMPARE(PixelOf(f.show->ViewBitmap, 3, 4), PixelOf(*f.show->Pyramid->Level(0).Bitmap, 3, 4));
        // Repainting the same part keeps the cache: a mark in it survives.
        f.show->ViewBitmap.Row(0)[0] = 77;
        f.PaintOnce();
        QCOMPARE(f.show->ViewBitmap.Row(0)[0], std::uint8_t(77));
        // Scrolling changes the source rectangle and rebuilds it.
        f.scroller->horizontalScrollBar()->setValue(100);
        f.PaintOnce();
        // At 1:1 the cached rectangle starts at the scroll position, so column 0 of the cache is
        // picture column 100.
        QCOMPARE(f.show->CachedRect.Left, 100);
        QCOMPARE(PixelOf(f.show->ViewBitmap, 0, 0), PixelOf(*f.show->Pyramid->Level(0).Bitmap, 100, 0));
    }

    void zoomKeepsCentre()
    {
        ViewFixture f(Pattern(2000, 1500));
        f.show->SetZoom(12);
        QScrollBar* horz = f.scroller->horizontalScrollBar();
        QScrollBar* vert = f.scroller->verticalScrollBar();
        horz->setValue(700);
        vert->setValue(400);
        const auto centre = [&] {
            // The viewport's centre as a fraction of the view's size, which must stay within 0.002
            // across zooms in and out.
            return QPointF((horz->value() + f.scroller->viewport()->width() / 2.0) / f.view->width(),
                (vert->value() + f.scroller->viewport()->height() / 2.0) / f.view->height());
        };
        const QPointF before = centre();
        for (int index : { 10, 6, 13, 12 }) {
            f.show->SetZoom(index);
            const QPointF after = centre();
            QVERIFY2(std::abs(after.x() - before.x()) < 0.002 && std::abs(after.y() - before.y()) < 0.002,
                qPrintable(QString("index %1: %2,%3").arg(index).arg(after.x()).arg(after.y())));
        }
        // A picture smaller than the scroll box stays at position 0.
        f.show->SetZoom(19);
        // At 1:128 the 2000 x 1500 picture fits the viewport, so neither scroll bar has any range.
        QCOMPARE(horz->value(), 0);
        QCOMPARE(vert->value(), 0);
    }

    void viewToUnitWrap_data()
    {
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("restored");
        // 40000 does not fit in 16 signed bits and arrives as 40000 - 65536 = -25536. ViewToUnit
        // restores it near the scroll position, giving u = 40000 / 64000 = 0.625.
        QTest::newRow("40000 arrives as -25536") << 40000 << -25536 << 40000;
        QTest::newRow("same while scrolled less") << 20000 << -25536 << 40000;
        QTest::newRow("plain position") << 40000 << 40100 << 40100;
        // Positions that were never wrapped, such as 39990 or -5, pass through unchanged, and u
        // may fall outside 0 to 1.
        QTest::newRow("drag just left of the view stays left") << 40000 << 39990 << 39990;
        QTest::newRow("drag left of an unscrolled view") << 0 << -5 << -5;
    }
    void viewToUnitWrap()
    {
        QFETCH(int, scroll);
        QFETCH(int, x);
        QFETCH(int, restored);
        ViewFixture f(Flat(1000, 10, 50));
        // 1000 * 64 = 64000 view pixels wide and 10 * 64 = 640 high, so y = 320 gives v = 0.5.
        f.show->SetZoom(0); // 64000 pixels wide
        f.scroller->horizontalScrollBar()->setValue(scroll);
        QCOMPARE(f.show->HorzPosition(), scroll);
        long double u, v;
        f.show->ViewToUnit(x, 320, u, v);
        QCOMPARE(static_cast<double>(u), restored / 64000.0);
        QCOMPARE(static_cast<double>(v), 0.5);
    }

    void navigator()
    {
        ViewFixture f(Pattern(4000, 3000));
        f.show->SetZoom(12);
        QScrollBar* horz = f.scroller->horizontalScrollBar();
        QScrollBar* vert = f.scroller->verticalScrollBar();
        horz->setValue(123);
        vert->setValue(45);
        // The thumbnail is centred with a 2-pixel border: a press there does nothing.
        const int tw = f.show->Thumbnail.Width(), th = f.show->Thumbnail.Height();
        long double u, v;
        // (1, 1) lies in the border, so the press is refused and the scroll bars keep 123 and 45.
        QVERIFY(!f.show->NavigatorToUnit(1, 1, u, v));
        QTest::mousePress(f.navigator, Qt::LeftButton, {}, QPoint(1, 1));
        QTest::mouseRelease(f.navigator, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(horz->value(), 123);
        QCOMPARE(vert->value(), 45);
        QVERIFY(f.show->NavigatorToUnit(2, 2, u, v));
        QCOMPARE(static_cast<double>(u), 0.0);
        // A press on the thumbnail's centre centres the view on the picture's centre.
        QTest::mousePress(f.navigator, Qt::LeftButton, {}, QPoint(2 + tw / 2, 2 + th / 2));
        QTest::mouseRelease(f.navigator, Qt::LeftButton, {}, QPoint(2 + tw / 2, 2 + th / 2));
        const int cw = f.scroller->viewport()->width(), ch = f.scroller->viewport()->height();
        // u = (tw / 2) / tw of 4000 picture pixels at 1:1, less half the viewport, truncated. With
        // tw = 124 that is 2000 - cw / 2.
        QCOMPARE(horz->value(), static_cast<int>(static_cast<long double>(tw / 2) / tw * 4000 - cw / 2.0L));
        QCOMPARE(vert->value(), static_cast<int>(static_cast<long double>(th / 2) / th * 3000 - ch / 2.0L));
        // A drag with the button held follows the mouse.
        QTest::mousePress(f.navigator, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(horz->value(), 0);
        QTest::mouseMove(f.navigator, QPoint(2 + tw, 2 + th));
        // The move goes past the picture's far edge, so the value clamps at the maximum.
        QCOMPARE(horz->value(), horz->maximum());
        QTest::mouseRelease(f.navigator, Qt::LeftButton, {}, QPoint(2 + tw, 2 + th));
    }

    void navigatorFrame()
    {
        // The red frame outlines the visible part on the thumbnail.
        ViewFixture f(Flat(4000, 3000, 90));
        f.show->SetZoom(12);
        f.scroller->horizontalScrollBar()->setValue(2000);
        const QImage nav = f.navigator->grab().toImage();
        // r is thumbnail pixels per picture pixel. With a 124-wide thumbnail r = 0.031, so x1 = 62
        // + 2 = 64 for scroll 2000.
        const long double r = static_cast<long double>(f.show->Thumbnail.Width()) / 4000;
        const int x1 = static_cast<int>(std::floor(2000 * r + 0.5L)) + 2;
        // The frame's bottom edge is the viewport height in thumbnail pixels, plus the border.
        const int y2 = static_cast<int>(std::floor(f.scroller->viewport()->height() * r + 0.5L)) + 2;
        QCOMPARE(nav.pixel(x1, 10), qRgb(255, 0, 0));
        QCOMPARE(nav.pixel(x1 + 3, y2), qRgb(255, 0, 0));
        // Three pixels left of the frame, the thumbnail shows the picture's own gray 90.
        QCOMPARE(nav.pixel(x1 - 3, 10), qRgb(90, 90, 90));
    }

    // A picture with alpha shows over a checkerboard: opaque pixels as they are, clear ones as
    // the squares, half-clear ones between; the picture itself keeps its colors.
    void alphaOverCheckerboard()
    {
        ViewFixture f(Flat(64, 48, 200));
        f.show->SetZoom(12); // 1:1
        const KivPictureMaster master = GrayWithAlpha([](int x) { // opaque, clear, half
            // Columns 0 to 15 are opaque, 16 to 31 clear, and 32 onwards have alpha 128 of 255.
            return static_cast<std::uint16_t>(x < 16 ? 65535 : x < 32 ? 0 : 128 * 257);
        });
        f.show->SetAlpha(master);
        QVERIFY(f.show->HasAlpha());
        f.PaintOnce();
        const QImage shown = f.Grab();
        QCOMPARE(shown.pixel(3, 3), qRgb(200, 200, 200));
        const QRgb light = shown.pixel(16, 0), dark = shown.pixel(24, 0);
        // The squares are 8 pixels, light (204) where x / 8 + y / 8 is even and dark (153) where
        // it is odd. Column 16 is light and column 24 is dark.
        QCOMPARE(light, qRgb(204, 204, 204));
        QCOMPARE(dark, qRgb(153, 153, 153));
        QCOMPARE(shown.pixel(16, 8), dark); // the squares alternate down too
        // Half: (200 * 128 + 204 * 127) / 255, rounded.
        QCOMPARE(qRed(shown.pixel(32, 0)), (200 * 128 + 204 * 127 + 127) / 255);
        // The checkerboard appears only on screen, and the pyramid's level 0 keeps gray 200 even
        // where alpha is 0.
        QCOMPARE(PixelOf(*f.show->Pyramid->Level(0).Bitmap, 20, 5), qRgb(200, 200, 200));
    }

    // The original of a result with alpha, shown in its place or beside the divider, lies
    // over the same checkerboard as the result.
    void originalOverCheckerboardToo()
    {
        ViewFixture f(Flat(64, 48, 200));
        f.show->SetZoom(12); // 1:1
        const KivPictureMaster master
            = GrayWithAlpha([](int x) { return static_cast<std::uint16_t>(x < 32 ? 65535 : 0); }); // opaque, clear
        f.show->SetAlpha(master);
        auto original
            = std::make_shared<KivPictureBitmap>(Flat(64, 48, 100), f.show->Pyramid->LevelCount() - 1, KivFractionCallback {});
        // SetOriginal reports whether the original was taken.
        QVERIFY(f.show->SetOriginal(original));
        const struct {
            KivViewShows shows;
            int x;
        } cases[] = { { KivViewShows::Original, 40 }, { KivViewShows::Split, 40 }, { KivViewShows::Result, 40 } };
        for (const auto& c : cases) {
            f.show->SetShows(c.shows);
            // With the divider at 48, Split shows the original to the left and the result to the
            // right, so column 60 is always the result.
            f.show->SetDividerX(48);
            f.PaintOnce();
            const QImage shown = f.Grab();
            QCOMPARE(shown.pixel(3, 3), c.shows == KivViewShows::Result ? qRgb(200, 200, 200) : qRgb(100, 100, 100));
            QCOMPARE(shown.pixel(c.x, 0), qRgb(153, 153, 153)); // (40 / 8) odd: a dark square
            QCOMPARE(shown.pixel(c.x, 8), qRgb(204, 204, 204));
            // 60 / 8 + 8 / 8 = 8 is even, so that square is light.
            QCOMPARE(shown.pixel(60, 8), qRgb(204, 204, 204)); // the result's side
        }
    }

    void unitToFrame()
    {
        ViewFixture f(Flat(400, 300, 0), false);
        long double x, y;
        f.show->UnitToFrame(0, 0, x, y);
        // The frame's x runs from -1 to 1 and its y by height over width, here 300 / 400 = 0.75.
        QCOMPARE(static_cast<double>(x), -1.0);
        QCOMPARE(static_cast<double>(y), -0.75);
        f.show->UnitToFrame(1, 1, x, y);
        QCOMPARE(static_cast<double>(x), 1.0);
        QCOMPARE(static_cast<double>(y), 0.75);
    }
};

// QTEST_MAIN creates the application that the widgets need before running the tests.
QTEST_MAIN(TestImageShow)
#include "tst_imageshow.moc"
