#include <QProgressBar>
#include <QScreen>
#include <QMdiArea>
#include <QtTest>

#include "app/MainForm.h"
#include "base/KivProgress.h"
#include "engine/qt/Progr.h"

namespace {

// Counts the events of one type that reach the object it filters.
struct EventCounter : QObject {
    explicit EventCounter(QEvent::Type type)
        : Type(type)
    {
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == Type)
            ++Count;
        return false;
    }
    QEvent::Type Type;
    int Count = 0;
};

} // namespace

class TestProgress : public QObject {
    Q_OBJECT

private slots:
    // The progress window's own platform window, made at start, makes none of the main window's widgets a
    // native window of their own (asking for its window id did: menu bar, tool bar, MDI area, status bar).
    void madeAtStartItLeavesTheMainWindowsWidgetsAlone()
    {
        TMainForm form;
        TProgress progress(&form);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        progress.CreateWindowNow();
        QVERIFY(progress.windowHandle());
        QStringList native;
        for (QWidget* widget : form.findChildren<QWidget*>())
            if (!widget->isWindow() && widget->internalWinId())
                native << widget->metaObject()->className();
        QCOMPARE(native.join(' '), QString());
    }

    void centring_data()
    {
        QTest::addColumn<QPoint>("mainTopLeft");
        QTest::addColumn<QSize>("mainClient");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("even") << QPoint(100, 50) << QSize(648, 526) << QSize(270, 31) << QPoint(289, 297);
        QTest::newRow("odd halves") << QPoint(0, 0) << QSize(649, 527) << QSize(270, 31) << QPoint(189, 248);
        QTest::newRow("main smaller: floors")
            << QPoint(10, 20) << QSize(200, 20) << QSize(270, 31) << QPoint(10 - 35, 20 - 6);
        QTest::newRow("main smaller, odd") << QPoint(0, 0) << QSize(199, 0) << QSize(270, 31) << QPoint(-36, -16);
        QTest::newRow("negative origin") << QPoint(-50, -40) << QSize(270, 31) << QSize(270, 31) << QPoint(-50, -40);
    }
    void centring()
    {
        QFETCH(QPoint, mainTopLeft);
        QFETCH(QSize, mainClient);
        QFETCH(QSize, window);
        QFETCH(QPoint, expected);
        QCOMPARE(KivCenterOver(mainTopLeft, mainClient, window), expected);
    }

    void window()
    {
        TProgress progress;
        QCOMPARE(progress.size(), QSize(270, 31));
        QCOMPARE(progress.windowTitle(), QString("Progress"));
        QCOMPARE(progress.ProgressBar1->geometry(), QRect(8, 8, 256, 16));
        QVERIFY(!(progress.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!progress.isVisible());
        QCOMPARE(&KivCurrentProgressDisplay(), static_cast<KivProgressDisplay*>(&progress));
    }

    void removedWhenDestroyed()
    {
        {
            TProgress progress;
        }
        QVERIFY(!Progress);
        // The silent display keeps working.
        KivProgress operation(40, "Rendering");
        QCOMPARE(operation.Maximum(), 40);
    }

    void startCentresAndShows()
    {
        TMainForm form;
        form.setGeometry(120, 80, 700, 500);
        form.show();
        TProgress progress(&form);
        progress.ProgressBar1->setValue(55);
        {
            KivProgress operation(384, "Rendering");
            QVERIFY(progress.isVisible());
            QVERIFY(!progress.isModal());
            QCOMPARE(progress.windowTitle(), QString("Rendering"));
            QCOMPARE(progress.ProgressBar1->maximum(), 384);
            QCOMPARE(progress.ProgressBar1->value(), 0);
            // Over the area that holds the documents.
            const QWidget* area = form.Workspace()->viewport();
            QCOMPARE(progress.frameGeometry().topLeft(),
                KivCenterOver(area->mapToGlobal(QPoint(0, 0)), area->size(), progress.frameGeometry().size()));
        }
        QCoreApplication::processEvents();
        QVERIFY(!progress.isVisible());
    }

    void followingOperationTakesTheWindowOver()
    {
        TProgress progress;
        EventCounter hides(QEvent::Hide);
        progress.installEventFilter(&hides);
        {
            KivProgress open(256, "Opening BMP file");
            open.SetPosition(256);
        }
        {
            KivProgress prepare(100, "Image pre-processing");
            QVERIFY(progress.isVisible());
            QCOMPARE(progress.windowTitle(), QString("Image pre-processing"));
            QCOMPARE(progress.ProgressBar1->maximum(), 100);
            QCOMPARE(progress.ProgressBar1->value(), 0);
            // The screen shows the empty bar, not the full one the first operation left.
            QScreen* screen = progress.screen();
            const QImage taken = screen->grabWindow(progress.winId()).toImage();
            progress.ProgressBar1->setUpdatesEnabled(true);
            progress.repaint();
            QCOMPARE(taken, screen->grabWindow(progress.winId()).toImage());
            // The hide the first operation left must not take the window from the second.
            QCoreApplication::processEvents();
            QVERIFY(progress.isVisible());
        }
        QCOMPARE(hides.Count, 0);
        QCoreApplication::processEvents();
        QVERIFY(!progress.isVisible());
        QCOMPARE(hides.Count, 1);
        // And shown again from hidden.
        KivProgress render(384, "Rendering");
        QVERIFY(progress.isVisible());
        QCOMPARE(progress.windowTitle(), QString("Rendering"));
    }

    void positions()
    {
        TProgress progress;
        KivProgress operation(256, "Opening JPEG file");
        struct Case {
            int percent, position;
        };
        for (const Case& c : { Case { 50, 128 }, Case { 33, 84 }, Case { 100, 256 }, Case { 0, 0 } }) {
            operation.SetPercent(c.percent);
            QCOMPARE(progress.ProgressBar1->value(), c.position);
        }
        operation.SetFraction(0.999L);
        QCOMPARE(progress.ProgressBar1->value(), 255);
        operation.SetPosition(17);
        QCOMPARE(progress.ProgressBar1->value(), 17);
    }

    void paintsOncePerFrame_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::newRow("4000 rows") << 4000;
        QTest::newRow("256 steps") << 256;
        QTest::newRow("100 steps") << 100;
    }
    void paintsOncePerFrame()
    {
        // Counting a large picture sets thousands of positions; painting each cost seconds, and even
        // one paint per pixel of growth was most of the time a view's level took to build.
        QFETCH(int, maximum);
        TProgress progress;
        QElapsedTimer clock;
        clock.start();
        KivProgress operation(maximum, "Calculations of Histograms");
        EventCounter counter(QEvent::Paint);
        progress.ProgressBar1->installEventFilter(&counter);
        for (int position = 0; position <= maximum; ++position)
            operation.SetPosition(position);
        // A paint a display frame (16 ms) at most, and one at the end of the range; the bar's own
        // repaints, one per chunk of growth, would be about 28 more.
        const qint64 frames = clock.elapsed() / 16;
        QVERIFY2(counter.Count >= 1 && counter.Count <= frames + 1,
            qPrintable(QString("%1 paints in %2 frames").arg(counter.Count).arg(frames)));
        QCOMPARE(progress.ProgressBar1->value(), maximum);
        QScreen* screen = progress.screen();
        const QImage stepped = screen->grabWindow(progress.winId()).toImage();
        progress.ProgressBar1->setUpdatesEnabled(true);
        progress.repaint();
        QCOMPARE(stepped, screen->grabWindow(progress.winId()).toImage());
    }

    void barPaintedStepByStepLooksPaintedWhole_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("back");
        // Steps in one frame, forward and back, leave the filled part's end to a partial repaint.
        QTest::newRow("256 steps, half way") << 256 << 130 << 130;
        QTest::newRow("256 steps, two pixels back") << 256 << 130 << 128;
        QTest::newRow("4000 rows, back a little") << 4000 << 3990 << 3950;
        QTest::newRow("7 steps") << 7 << 5 << 4;
    }
    void barPaintedStepByStepLooksPaintedWhole()
    {
        QFETCH(int, maximum);
        QFETCH(int, last);
        QFETCH(int, back);
        TProgress progress;
        KivProgress operation(maximum, "Rendering");
        for (int position = 0; position <= last; ++position) {
            // Some steps a frame apart, the others within one.
            if (position % std::max(1, last / 8) == 0)
                QThread::msleep(5);
            operation.SetPosition(position);
        }
        // A step after a frame's pause is painted at once.
        QThread::msleep(17);
        operation.SetPosition(back == last ? last - 1 : back);
        if (back == last) {
            QThread::msleep(17);
            operation.SetPosition(back);
        }
        QScreen* screen = progress.screen();
        const QImage stepped = screen->grabWindow(progress.winId()).toImage();
        progress.ProgressBar1->setUpdatesEnabled(true);
        progress.repaint();
        const QImage whole = screen->grabWindow(progress.winId()).toImage();
        QVERIFY(!whole.isNull());
        QCOMPARE(stepped, whole);
    }

    void nestedOperations()
    {
        TProgress progress;
        auto first = std::make_unique<KivProgress>(256, "Opening BMP file");
        first->SetPosition(200);
        // A second operation restarts the bar with its own range and caption.
        auto second = std::make_unique<KivProgress>(100, "Image pre-processing");
        QCOMPARE(progress.ProgressBar1->maximum(), 100);
        QCOMPARE(progress.ProgressBar1->value(), 0);
        QCOMPARE(progress.windowTitle(), QString("Image pre-processing"));
        // The first one to end hides the window, whichever it is.
        first.reset();
        QCoreApplication::processEvents();
        QVERIFY(!progress.isVisible());
        second.reset();
        QVERIFY(!progress.isVisible());
    }

    void userCannotClose()
    {
        TProgress progress;
        KivProgress operation(10, "Rendering");
        QTest::keyClick(&progress, Qt::Key_Escape);
        QVERIFY(progress.isVisible());
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
