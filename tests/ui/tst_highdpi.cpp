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

void Settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

class TestHighDpi : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;
    std::unique_ptr<KivPicture> reference;

    TMDIChild* Open(int zoom)
    {
        reference = Pattern(300, 200);
        TMDIChild* document = form->NewDocument("p.bmp", Pattern(300, 200), 0);
        Settle();
        document->TrackBar1->setValue(zoom);
        Settle();
        return document;
    }
    // The screen's device pixels of the window, and where the view's top-left is among them.
    QImage Shown(TMDIChild* document, QPoint& viewOrigin)
    {
        document->PaintBox1->repaint();
        Settle();
        const qreal r = form->devicePixelRatioF();
        const QPoint logical = document->PaintBox1->mapTo(form.get(), QPoint(0, 0));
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
        QCOMPARE(document->ImageShow->ZoomIndex, 12);
        QPoint origin;
        const QImage shown = Shown(document, origin);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                QCOMPARE(shown.pixelColor(origin + QPoint(x, y)), PixelOf(*reference, x, y));
        // The rest of the window is scaled: the view's strip and panel are as wide as designed, in logical pixels.
        QCOMPARE(document->Panel1->width(), 128);
        QVERIFY(document->PaintBox1->width() * form->devicePixelRatioF() >= 300);
        QVERIFY(document->PaintBox1->width() < 300);
    }

    void sixteenToOneIsSixteenDevicePixels()
    {
        TMDIChild* document = Open(4);
        QCOMPARE(document->ImageShow->ZoomIndex, 4);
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
        form->ToolButtonAddColorClick();
        KivPoint* pair = document->Pairs.FindPair(document->Pairs.Current);
        QVERIFY(pair);
        const qreal r = form->devicePixelRatioF();
        // Logical (10, 20) to (12, 22) are device (10r, 20r) to (12r, 22r): whole device pixels at 1.5 and 2, so the
        // columns and rows between them, both ends included.
        const QPoint from(10, 20), to(12, 22);
        QTest::mousePress(document->PaintBox1, Qt::LeftButton, {}, from);
        QTest::mouseMove(document->PaintBox1, to);
        QTest::mouseRelease(document->PaintBox1, Qt::LeftButton, {}, to);
        const int c0 = qRound(10 * r), c1 = qRound(12 * r), r0 = qRound(20 * r), r1 = qRound(22 * r);
        long long sum[3] = {};
        long long count = 0;
        for (int y = r0; y <= r1; ++y)
            for (int x = c0; x <= c1; ++x, ++count) {
                const QColor c = PixelOf(*reference, x, y);
                sum[0] += c.red(), sum[1] += c.green(), sum[2] += c.blue();
            }
        const auto mean = [count](long long s) { return static_cast<int>(std::floor(double(s) / count + 0.5)); };
        QCOMPARE(QColor(pair->SourceR, pair->SourceG, pair->SourceB), QColor(mean(sum[0]), mean(sum[1]), mean(sum[2])));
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
