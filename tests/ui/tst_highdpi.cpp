#include <cmath>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QMdiArea>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QtTest>

#include "app/MainForm.h"
#include "document/qt/ChildWin.h"
#include "UiTestUtil.h"

// The view on a screen scaled by QT_SCALE_FACTOR (2 unless the environment says otherwise).
namespace {

// Blue = x mod 251, green = y mod 241, red = (x * y) mod 256: no two neighbours alike.
std::unique_ptr<KivPicture> Pattern(int width, int height)
{
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->Row(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x % 251);
            row[3 * x + 1] = static_cast<std::uint8_t>(y % 241);
            row[3 * x + 2] = static_cast<std::uint8_t>((x * y) % 256);
        }
    }
    return picture;
}

QColor PixelOf(const KivPicture& picture, int x, int y)
{
    const std::uint8_t* p = picture.Row(y) + 3 * x;
    return QColor(p[2], p[1], p[0]);
}


} // namespace

class TestHighDpi : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;
    std::unique_ptr<KivPicture> reference;

    TMDIChild* Open(int zoom, int width = 300, int height = 200)
    {
        reference = Pattern(width, height);
        TMDIChild* document = form->NewDocument("p.bmp", Pattern(width, height), 0);
        Settle();
        document->findChild<QSlider*>("TrackBar1")->setValue(zoom);
        Settle();
        return document;
    }
    // The screen's device pixels of the window, and where the view's top-left is among them.
    QImage Shown(TMDIChild* document, QPoint& viewOrigin)
    {
        document->findChild<QWidget*>("PaintBox1")->repaint();
        Settle();
        const qreal r = form->devicePixelRatioF();
        const QPoint logical = document->findChild<QWidget*>("PaintBox1")->mapTo(form.get(), QPoint(0, 0));
        viewOrigin = QPoint(qRound(logical.x() * r), qRound(logical.y() * r));
        return form->screen()->grabWindow(form->winId()).toImage();
    }

private slots:
    void init()
    {
        form = std::make_unique<TMainForm>();
        form->resize(1000, 800);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(form->devicePixelRatioF() > 1);
    }
    void cleanup()
    {
        form.reset();
        Settle();
    }

    void oneToOneIsOneDevicePixel()
    {
        TMDIChild* document = Open(12);
        QCOMPARE(document->View()->ZoomIndex, 12);
        QPoint origin;
        const QImage shown = Shown(document, origin);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                QCOMPARE(shown.pixelColor(origin + QPoint(x, y)), PixelOf(*reference, x, y));
        // The rest of the window is scaled: the view's strip and panel are as wide as designed, in logical pixels.
        QCOMPARE(document->findChild<QWidget*>("Panel1")->width(), 128);
        QVERIFY(document->findChild<QWidget*>("PaintBox1")->width() * form->devicePixelRatioF() >= 300);
        QVERIFY(document->findChild<QWidget*>("PaintBox1")->width() < 300);
    }

    void scrolledOneToOneStaysOnWholePixels()
    {
        TMDIChild* document = Open(12, 1200, 900);
        // Odd scroll positions: at 1.5 they fall half way into a device pixel.
        document->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar()->setValue(7);
        document->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar()->setValue(5);
        Settle();
        const int hp = document->View()->HorzPosition(), vp = document->View()->VertPosition();
        QVERIFY(hp > 0 && vp > 0);
        document->findChild<QWidget*>("PaintBox1")->repaint();
        Settle();
        const qreal r = form->devicePixelRatioF();
        const QPoint logical = document->findChild<QScrollArea*>("ScrollBox1")->viewport()->mapTo(form.get(), QPoint(0, 0));
        const QPoint corner(qRound(logical.x() * r), qRound(logical.y() * r));
        const QImage shown = form->screen()->grabWindow(form->winId()).toImage();
        // The viewport's first whole device pixels show the picture from the scroll position on.
        for (int y = 2; y < 30; ++y)
            for (int x = 2; x < 30; ++x)
                QCOMPARE(shown.pixelColor(corner + QPoint(x, y)), PixelOf(*reference, hp + x, vp + y));
    }

    void sixteenToOneIsSixteenDevicePixels()
    {
        TMDIChild* document = Open(4);
        QCOMPARE(document->View()->ZoomIndex, 4);
        QPoint origin;
        const QImage shown = Shown(document, origin);
        // Each picture pixel fills 16 x 16 device pixels: 15 of its color and the grid line closing it.
        for (int py = 0; py < 3; ++py)
            for (int px = 0; px < 3; ++px) {
                const QColor color = PixelOf(*reference, px, py);
                for (int dy = 0; dy < 15; ++dy)
                    for (int dx = 0; dx < 15; ++dx)
                        QCOMPARE(shown.pixelColor(origin + QPoint(16 * px + dx, 16 * py + dy)), color);
                QCOMPARE(shown.pixelColor(origin + QPoint(16 * px + 15, 16 * py + 3)), QColor(Qt::black));
                QCOMPARE(shown.pixelColor(origin + QPoint(16 * px + 3, 16 * py + 15)), QColor(Qt::black));
            }
    }

    void pickingCountsDevicePixels()
    {
        TMDIChild* document = Open(12);
        form->Addcolor1Click();
        KivPoint* pair = document->Document().Pairs().FindPair(document->Document().Pairs().Current);
        QVERIFY(pair);
        QPoint origin;
        const QImage shown = Shown(document, origin);
        const qreal r = form->devicePixelRatioF();
        const QPoint inWindow = document->findChild<QWidget*>("PaintBox1")->mapTo(form.get(), QPoint(0, 0));
        // Logical positions that fall on whole device pixels of the window (at 1.5 not every one does).
        const auto whole = [r](int windowOffset, int from) {
            for (int p = from;; ++p) {
                const qreal device = (windowOffset + p) * r;
                if (device == std::floor(device))
                    return p;
            }
        };
        const QPoint from(whole(inWindow.x(), 10), whole(inWindow.y(), 20));
        const QPoint to(whole(inWindow.x(), from.x() + 2), whole(inWindow.y(), from.y() + 1));
        QTest::mousePress(document->findChild<QWidget*>("PaintBox1"), Qt::LeftButton, {}, from);
        QTest::mouseMove(document->findChild<QWidget*>("PaintBox1"), to);
        QTest::mouseRelease(document->findChild<QWidget*>("PaintBox1"), Qt::LeftButton, {}, to);
        // The mean of the device pixels shown between the two corners, both included.
        const QPoint d0 = (QPointF(inWindow + from) * r).toPoint(), d1 = (QPointF(inWindow + to) * r).toPoint();
        long long sum[3] = {};
        long long count = 0;
        for (int y = d0.y(); y <= d1.y(); ++y)
            for (int x = d0.x(); x <= d1.x(); ++x, ++count) {
                const QColor c = shown.pixelColor(x, y);
                sum[0] += c.red(), sum[1] += c.green(), sum[2] += c.blue();
            }
        QVERIFY(count >= 6);
        const auto mean = [count](long long s) { return static_cast<int>(std::floor(double(s) / count + 0.5)); };
        QCOMPARE(QColor(pair->SourceR, pair->SourceG, pair->SourceB), QColor(mean(sum[0]), mean(sum[1]), mean(sum[2])));
        // And they are the picture's own pixels from the view's origin on.
        QCOMPARE(shown.pixelColor(d0), PixelOf(*reference, d0.x() - origin.x(), d0.y() - origin.y()));
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestHighDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
