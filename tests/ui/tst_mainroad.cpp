#include <cstring>
#include <functional>
#include <memory>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "app/MainForm.h"
#include "document/KivPictureBitmap.h"
#include "document/KivPictureFile.h"
#include "document/qt/ChildWin.h"
#include "document/qt/Preview.h"
#include "document/qt/Save.h"
#include "engine/KivProgress.h"
#include "engine/qt/Progr.h"

namespace {

// Blue = x mod 251, green = y mod 241, red = (x * y) mod 256.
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

void Settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// What the window system shows of a top-level window (the offscreen platform's backing store).
QImage OnScreen(QWidget* window)
{
    return window->screen()->grabWindow(window->winId()).toImage();
}

} // namespace

class TestMainRoad : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

    TMDIChild* Open(std::unique_ptr<KivPicture> picture, const QString& name = "test.bmp")
    {
        TMDIChild* document = form->NewDocument(name, std::move(picture), 0);
        Settle();
        return document;
    }
    QRect AreaRect() const { return form->MdiArea->viewport()->rect(); }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        form = std::make_unique<TMainForm>();
        form->resize(1200, 900);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup()
    {
        form.reset();
        Settle();
    }

    void newWindowsFollowAMaximizedOne()
    {
        TMDIChild* a = Open(Pattern(200, 150), "a.bmp");
        a->showMaximized();
        Settle();
        QVERIFY(a->isMaximized());
        // As a render or an open does it.
        TMDIChild* b = form->NewDocument("a.bmp", Pattern(120, 90), 1);
        Settle();
        QCOMPARE(form->MdiArea->activeSubWindow(), b);
        QVERIFY(b->isMaximized());
        QCOMPARE(b->geometry(), AreaRect());
        // The first one is still there, behind it, and comes back maximized when activated.
        QVERIFY(a->isVisible());
        form->MdiArea->setActiveSubWindow(a);
        Settle();
        QVERIFY(a->isMaximized());
        QCOMPARE(a->geometry(), AreaRect());
        // A preview cannot be maximized; it opens inside the area all the same.
        TMDIPreview* preview = form->NewPreview("Result 3", *Pattern(300, 200));
        Settle();
        QVERIFY(AreaRect().contains(preview->geometry()));
    }

    void newWindowsOpenInsideTheArea()
    {
        form->resize(700, 500);
        Settle();
        const QRect area = AreaRect();
        // A document window would be about 640 x 512 with its zoomed picture: it shrinks to the area.
        for (int i = 0; i < 3; ++i) {
            TMDIChild* document = Open(Pattern(500, 430), QString("d%1.bmp").arg(i));
            QVERIFY2(area.contains(document->geometry()),
                qPrintable(QString("%1 in %2").arg(QDebug::toString(document->geometry()), QDebug::toString(area))));
        }
        // A preview smaller than the area lies inside it; one larger than the area shows its top-left.
        for (int i = 0; i < 3; ++i) {
            TMDIPreview* small = form->NewPreview("Result", *Pattern(200, 100));
            Settle();
            QVERIFY(area.contains(small->geometry()));
        }
        TMDIPreview* large = form->NewPreview("Result", *Pattern(900, 700));
        Settle();
        QCOMPARE(large->pos(), QPoint(0, 0));
        QCOMPARE(large->widget()->size(), QSize(900, 700));
    }
};

QTEST_MAIN(TestMainRoad)
#include "tst_mainroad.moc"
