// Live correction in the window: the view shows the picture through the document's current pairs.
#include <array>
#include <memory>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPainter>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QtTest>

#include "app/MainForm.h"
#include "colorspace/qt/Color.h"
#include "document/qt/ChildWin.h"
#include "engine/KivFit.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "levels/qt/Hyst.h"
#include "picture/KivPictureBitmap.h"
#include "UiTestUtil.h"

namespace {

std::unique_ptr<KivPicture> Pattern(int width, int height)
{
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture->Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x % 251);
            p[1] = static_cast<std::uint8_t>(y % 241);
            p[2] = static_cast<std::uint8_t>((x * y) % 256);
        }
    return picture;
}

// A color (blue, green, red bytes) through the splines on its own and into bytes under the gammas:
// what the render decides for it, made here without the render.
QRgb ThroughSplines(const KivFitted& fitted, const std::uint8_t* p)
{
    int out[3];
    for (int c = 0; c < 3; ++c)
        out[c] = KivRenderChannelOutput::ExactByte(
            fitted.Splines[c].Evaluate(KivRenderCoordinate(p[2]), KivRenderCoordinate(p[1]), KivRenderCoordinate(p[0])),
            fitted.Gammas[2 - c]);
    return qRgb(out[2], out[1], out[0]);
}

// Waits until the document's view shows the exact frame of its newest request.
bool WaitSettled(TMDIChild* d, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (d->LiveSettled())
            return true;
    }
    return false;
}

} // namespace

class TestLive : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

    TMDIChild* Open(std::unique_ptr<KivPicture> picture, const QString& name = "p.bmp")
    {
        TMDIChild* document = form->NewDocument(name, std::move(picture), 0);
        Settle();
        return document;
    }
    // A copy of the picture opened in a document at 1:1.
    TMDIChild* OpenAtOneToOne(const KivPicture& picture)
    {
        TMDIChild* d = Open(std::make_unique<KivPicture>(picture));
        Part<QSlider>(*d, "TrackBar1")->setValue(12);
        Settle();
        return d;
    }
    // What the view shows, from its top-left (one device pixel per pixel).
    QImage Grab(TMDIChild* d)
    {
        d->View()->View->repaint();
        auto* box = Part<QWidget>(*d, "PaintBox1");
        const QSize viewport = Part<QScrollArea>(*d, "ScrollBox1")->viewport()->size();
        return box->grab(QRect(QPoint(0, 0), viewport.boundedTo(box->size()))).toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The picture's own pixels (red, green, blue) under the same part.
    static QRgb Original(const KivPicture& picture, int x, int y)
    {
        const std::uint8_t* p = picture.Row(y) + 3 * x;
        return qRgb(p[2], p[1], p[0]);
    }
    void AddPair(TMDIChild* d, int r, int g, int b, int r2, int g2, int b2)
    {
        d->Model().Apply([&](KivDocument& doc) {
            return doc.Edit("add color", [&](KivPoints& pairs, KivGammaSet&) {
                KivCorrection c = KivCorrection::FromPoints(pairs, 1, 1, 1);
                KivCorrectionPair pair;
                pair.Source[0] = r, pair.Source[1] = g, pair.Source[2] = b;
                pair.Dest[0] = r2, pair.Dest[1] = g2, pair.Dest[2] = b2;
                c.Pairs.push_back(pair);
                c.ApplyTo(pairs);
            });
        });
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings("KivColor", "KivColor").remove("View/LiveCorrection");
    }
    void init()
    {
        form = std::make_unique<TMainForm>();
        form->resize(1000, 800);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup()
    {
        form.reset();
        Settle();
    }

    // On by default. With one pair added the view at 1:1 shows, once settled, the Render result pixel for
    // pixel; Ctrl+L off shows the picture itself; on again the same correction. The setting is kept.
    void settledViewIsTheRenderResult()
    {
        QVERIFY(Part<QAction>(*form, "LiveCorrection1")->isChecked());
        const KivPicture copy = *Pattern(300, 200);
        TMDIChild* d = OpenAtOneToOne(copy);
        AddPair(d, 120, 100, 80, 200, 90, 40);
        QVERIFY(WaitSettled(d));
        const QImage live = Grab(d);

        form->Render2Click();
        Settle();
        auto* result = qobject_cast<TMDIChild*>(form->Workspace()->activeSubWindow());
        QVERIFY(result && result != d);
        const KivPicture& rendered = *result->Document().Pyramid()->Level(0).Bitmap;
        int checked = 0;
        for (int y = 0; y < std::min(live.height(), 200); y += 3)
            for (int x = 0; x < std::min(live.width(), 300); x += 3, ++checked)
                QCOMPARE(live.pixel(x, y), Original(rendered, x, y));
        QVERIFY(checked > 1000);
        // Each color through the splines on its own, against the settled view.
        const auto fitted = KivFit(d->Document().Correction());
        QCOMPARE(live.pixel(70, 50), ThroughSplines(*fitted, copy.Row(50) + 3 * 70));

        form->Workspace()->setActiveSubWindow(d);
        Settle();
        Part<QAction>(*form, "LiveCorrection1")->trigger();
        Settle();
        QVERIFY(!QSettings("KivColor", "KivColor").value("View/LiveCorrection", true).toBool());
        const QImage off = Grab(d);
        for (int y = 0; y < std::min(off.height(), 200); y += 5)
            for (int x = 0; x < std::min(off.width(), 300); x += 5)
                QCOMPARE(off.pixel(x, y), Original(copy, x, y));
        Part<QAction>(*form, "LiveCorrection1")->trigger();
        QVERIFY(WaitSettled(d));
        QCOMPARE(Grab(d), live);
        QVERIFY(QSettings("KivColor", "KivColor").value("View/LiveCorrection", false).toBool());
    }

    // While a pick is armed the view shows the picture as it is, and the picks read it; the correction
    // comes back when the pick ends.
    void armedPickShowsTheOriginal()
    {
        const KivPicture copy = *Pattern(200, 150);
        TMDIChild* d = OpenAtOneToOne(copy);
        AddPair(d, 120, 100, 80, 250, 30, 30);
        QVERIFY(WaitSettled(d));
        const QImage live = Grab(d);
        QVERIFY(live.pixel(10, 10) != Original(copy, 10, 10));
        SelectPair(d, 5);
        Settle();
        Part<QAction>(*form, "Selectsourcecolor1")->trigger();
        Settle();
        const QImage armed = Grab(d);
        for (int y = 0; y < 150; y += 7)
            for (int x = 0; x < 200; x += 7)
                QCOMPARE(armed.pixel(x, y), Original(copy, x, y));
        form->CancelPick();
        Settle();
        QVERIFY(WaitSettled(d));
        QCOMPARE(Grab(d), live);
    }

    // Pairs that give no fit show the picture with the reason; mended, the view is live again.
    void failedFitShowsTheOriginalWithTheReason()
    {
        const KivPicture copy = *Pattern(160, 120);
        TMDIChild* d = OpenAtOneToOne(copy);
        AddPair(d, 100, 120, 140, 10, 20, 30);
        AddPair(d, 100, 120, 140, 200, 210, 220);
        QVERIFY(WaitSettled(d));
        QVERIFY(!d->LiveFailure().isEmpty());
        auto* label = Part<QLabel>(*d, "LiveLabel");
        QVERIFY(label->isVisible());
        QVERIFY(label->text().startsWith("Live correction: "));
        const QImage failed = Grab(d);
        for (int y = 0; y < 120; y += 7)
            for (int x = 0; x < 160; x += 7)
                QCOMPARE(failed.pixel(x, y), Original(copy, x, y));
        Part<QAction>(*form, "Undo1")->trigger();
        QVERIFY(WaitSettled(d));
        QVERIFY(d->LiveFailure().isEmpty());
        QVERIFY(!label->isVisible());
        QVERIFY(d->View()->ShowsLive());
    }

    // A frame of a pair list that is no longer current is never shown: after a burst of edits the view
    // shows the last one's frame, and every frame shown on the way belongs to the request then newest.
    void onlyTheCurrentPairListIsShown()
    {
        TMDIChild* d = OpenAtOneToOne(*Pattern(900, 700));
        for (int k = 0; k < 12; ++k) {
            AddPair(d, 100 + k, 100, 100, 150, 100 + 5 * k, 60);
            QCoreApplication::processEvents();
            const auto& frame = d->View()->Live();
            if (frame)
                QVERIFY(frame->Generation <= d->LiveGeneration());
        }
        QVERIFY(WaitSettled(d));
        QCOMPARE(d->View()->Live()->Generation, d->LiveGeneration());
        const auto fitted = KivFit(d->Document().Correction());
        const KivPicture& level = *d->Document().Pyramid()->Level(0).Bitmap;
        const std::uint8_t* shown = d->View()->Live()->Picture.Row(33) + 3 * 44;
        QCOMPARE(qRgb(shown[2], shown[1], shown[0]), ThroughSplines(*fitted, level.Row(33) + 3 * 44));
    }

    // A zoom that needs another level brings a frame of that level, through the same correction.
    void zoomBringsTheLevelItShows()
    {
        TMDIChild* d = OpenAtOneToOne(*Pattern(640, 480));
        AddPair(d, 120, 100, 80, 200, 90, 40);
        QVERIFY(WaitSettled(d));
        QCOMPARE(d->View()->Live()->Level, 0);
        Part<QSlider>(*d, "TrackBar1")->setValue(14); // 1:2
        QVERIFY(WaitSettled(d));
        const KivLiveFrame& frame = *d->View()->Live();
        QCOMPARE(frame.Level, 2);
        const KivPicture& level = *d->Document().Pyramid()->Level(2).Bitmap;
        QCOMPARE(frame.Picture.Width(), level.Width());
        const auto fitted = KivFit(d->Document().Correction());
        const QImage shown = Grab(d);
        for (const QPoint at : { QPoint(10, 10), QPoint(150, 100), QPoint(300, 200) })
            QCOMPARE(shown.pixel(at), ThroughSplines(*fitted, level.Row(at.y()) + 3 * at.x()));
    }

    // Backslash and Compare show the picture itself against its live correction.
    void compareShowsThePictureAgainstLive()
    {
        const KivPicture copy = *Pattern(240, 160);
        TMDIChild* d = OpenAtOneToOne(copy);
        AddPair(d, 120, 100, 80, 250, 30, 30);
        QVERIFY(WaitSettled(d));
        QVERIFY(d->HasOriginal());
        QVERIFY(Part<QAction>(*form, "Compare1")->isEnabled());
        const QImage live = Grab(d);
        d->ShowOriginal(true);
        const QImage held = Grab(d);
        for (int y = 0; y < 160; y += 7)
            for (int x = 0; x < 240; x += 7)
                QCOMPARE(held.pixel(x, y), Original(copy, x, y));
        d->ShowOriginal(false);
        QCOMPARE(Grab(d), live);
        Part<QAction>(*form, "Compare1")->trigger();
        Settle();
        const QImage split = Grab(d);
        const int divider = d->View()->DividerX();
        QVERIFY(divider > 10 && divider < 230);
        QCOMPARE(split.pixel(divider / 2, 40), Original(copy, divider / 2, 40));
        QCOMPARE(split.pixel(divider + 5, 40), live.pixel(divider + 5, 40));
    }

    // Edit Colors moves the picture before OK; Cancel puts the document's own correction back.
    void editColorsDialogIsLive()
    {
        TMDIChild* d = OpenAtOneToOne(*Pattern(200, 150));
        AddPair(d, 120, 100, 80, 120, 100, 80);
        SelectPair(d, 5);
        QVERIFY(WaitSettled(d));
        const long long before = d->LiveGeneration();
        const QImage identity = Grab(d);
        QImage during;
        WithModals([&] { Part<QAction>(*form, "Editcolor1")->trigger(); },
            { [&](QWidget* modal) {
                auto* dialog = qobject_cast<TEditColor*>(modal);
                QVERIFY(dialog);
                dialog->EditDR->setText("250");
                QTest::keyClick(dialog->EditDR, Qt::Key_Return);
                QVERIFY(WaitSettled(d));
                QVERIFY(d->LiveGeneration() > before);
                during = Grab(d);
                dialog->reject();
            } });
        QVERIFY(!during.isNull());
        QVERIFY(during != identity);
        QVERIFY(WaitSettled(d));
        QCOMPARE(Grab(d), identity);
    }
};

QTEST_MAIN(TestLive)
#include "tst_live.moc"
