// The road of a correction through the program: open, add a pair by picking in the view, render,
// preview, repeat the last render on another picture, save and reopen.
#include <cstring>
#include <memory>

#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "app/MainForm.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureFile.h"
#include "document/qt/ChildWin.h"
#include "document/qt/Preview.h"
#include "document/qt/Save.h"
#include "UiTestUtil.h"

namespace {

// Flat fills for the four quarters, and the colors the checks below expect. They are far apart in
// every channel, so tolerances of 3 to 12 cannot mistake one quarter for another.
const QColor Red(200, 40, 40), Green(40, 180, 60), Blue(50, 60, 190), Grey(128, 128, 128);

// Four flat quarters: red top left, green top right, blue bottom left, grey bottom right.
KivPicture Quarters(int width, int height)
{
    KivPicture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // In the 120 x 90 picture, a pixel with x below 60 and y below 45 is red, and one with
            // x below 60 and y 45 or more is blue.
            const QColor& c = y < height / 2 ? (x < width / 2 ? Red : Green) : (x < width / 2 ? Blue : Grey);
            // Each pixel is three bytes stored blue, green, red, so pixel x starts at byte 3 * x
            // of its row. PixelAt reads the bytes back in the same order.
            std::uint8_t* p = picture.Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(c.blue());
            p[1] = static_cast<std::uint8_t>(c.green());
            p[2] = static_cast<std::uint8_t>(c.red());
        }
    return picture;
}

QColor PixelAt(const KivPicture& picture, int x, int y)
{
    const std::uint8_t* p = picture.Row(y) + 3 * x;
    return QColor(p[2], p[1], p[0]);
}

// Checks each channel on its own by absolute difference. The pictures go through JPEG, so exact
// equality is only expected for the BMP round trip.
bool Near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString Text(const QColor& c) { return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

// Presses, moves and releases the left button in the widget's own coordinates. The picks below are
// made this way, with both corners inside one quarter.
void Drag(QWidget* widget, QPoint from, QPoint to)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    QTest::mouseMove(widget, to);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}


// Level 0 of the document's pyramid is the full-size picture, so pixel coordinates here are those
// of the picture and not of the zoomed view.
const KivPicture& FullSize(TMDIChild* document) { return *document->Document().Pyramid()->Level(0).Bitmap; }

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT

    TMDIChild* Window(TMainForm& form, const QString& caption)
    {
        // Matches the exact window title and returns only a TMDIChild. Anything else gives null,
        // which the callers check with QVERIFY.
        for (QMdiSubWindow* window : form.Workspace()->subWindowList())
            if (window->windowTitle() == caption)
                if (auto* document = qobject_cast<TMDIChild*>(window))
                    return document;
        return nullptr;
    }

private slots:
    // Qt's test mode sends the writable standard locations to test-only folders, so the form's
    // settings do not touch the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void correctionFromOpenToSave()
    {
        // Any message box (a failed render) is answered so that the test fails instead of hanging.
        QTimer closer;
        QString boxText;
        // Every 100 ms, an open message box has its text recorded and is accepted. After each
        // step, an empty boxText then shows that no error was reported.
        connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxText = box->text();
                box->accept();
            }
        });
        closer.start(100);

        QTemporaryDir dir;
        TMainForm form;
        form.resize(1400, 1000);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        const QString first = dir.filePath("quarters.jpg");
        // The source picture is written as a JPEG at quality 95 and then opened through the form,
        // just as a user would open it.
        SavePictureJpeg(Quarters(120, 90), first.toStdString(), 95);
        QVERIFY(form.OpenPicture(first));
        Settle();
        TMDIChild* source = form.CurrentDocument();
        QVERIFY(source);
        QCOMPARE(source->windowTitle(), QString("quarters.jpg"));
        QCOMPARE(source->View()->ZoomIndex, 8); // 4:1, 480 x 360

        // Add color, then pick the red quarter as source and the blue quarter as destination.
        form.Addcolor1Click();
        // Pair 5 is the pair just added and left selected. The two flat colors added next are
        // checked as pair 6 and as part of a total of 8.
        KivPoint* pair = source->Document().Pairs().FindPair(5);
        QVERIFY(pair && pair->Selected);
        QVERIFY(Part<QToolButton>(form, "ToolButtonSour")->isChecked());
        // At 4:1, view (40, 40) to (160, 120) is picture x 10 to 40 and y 10 to 30. That lies
        // wholly in the red quarter (x < 60, y < 45).
        Drag(source->findChild<QWidget*>("PaintBox1"), QPoint(40, 40), QPoint(160, 120));
        QVERIFY2(Near(QColor(pair->SourceR, pair->SourceG, pair->SourceB), Red, 3),
            qPrintable(Text(QColor(pair->SourceR, pair->SourceG, pair->SourceB))));
        QVERIFY(Part<QToolButton>(form, "ToolButtonDest")->isChecked());
        // View (40, 220) to (160, 320) is picture x 10 to 40 and y 55 to 80, inside the blue
        // quarter (x < 60, y >= 45).
        Drag(source->findChild<QWidget*>("PaintBox1"), QPoint(40, 220), QPoint(160, 320));
        QVERIFY2(Near(QColor(pair->DestR, pair->DestG, pair->DestB), Blue, 3),
            qPrintable(Text(QColor(pair->DestR, pair->DestG, pair->DestB))));
        QVERIFY(pair->TwoColors);
        // After the destination pick, the destination button is released again.
        QVERIFY(!Part<QToolButton>(form, "ToolButtonDest")->isChecked());

        // Keep green and grey as they are: two flat colors, each done after its source pick.
        for (QPoint at : { QPoint(280, 40), QPoint(280, 220) }) {
            // The first drag covers picture x 70 to 100, y 10 to 30 (green). The second covers x
            // 70 to 100, y 55 to 75 (grey).
            form.Addflatcolor1Click();
            QVERIFY(Part<QToolButton>(form, "ToolButtonSour")->isChecked());
            Drag(source->findChild<QWidget*>("PaintBox1"), at, at + QPoint(120, 80));
            QVERIFY(!Part<QToolButton>(form, "ToolButtonSour")->isChecked());
            QVERIFY(!Part<QToolButton>(form, "ToolButtonDest")->isChecked());
        }
        QCOMPARE(source->Document().Pairs().Count, 8);
        const KivPoint* keep = source->Document().Pairs().FindPair(6);
        // A flat color has no second color, and its destination holds the color that was picked.
        QVERIFY(!keep->TwoColors);
        QVERIFY2(Near(QColor(keep->DestR, keep->DestG, keep->DestB), Green, 3),
            qPrintable(Text(QColor(keep->DestR, keep->DestG, keep->DestB))));

        // Render: a new document "quarters.jpg - 1" whose red quarter is now blue; the rest stays.
        form.Render2Click();
        Settle();
        QVERIFY2(boxText.isEmpty(), qPrintable(boxText));
        TMDIChild* result = Window(form, "quarters.jpg - 1");
        QVERIFY(result);
        // The result is a new document with generation 1, and the source stays open for the
        // preview below.
        QCOMPARE(result->Document().Generation(), 1);
        // This reference points into the result document's pyramid. It stays in use through the
        // saves below, until CloseDocuments.
        const KivPicture& rendered = FullSize(result);
        QCOMPARE(rendered.Width(), 120);
        // Pixel (25, 20) lies in the former red quarter, and (95, 20) and (95, 70) in the green
        // and grey quarters that were kept. The tolerance of 8 allows for JPEG and rendering.
        QVERIFY2(Near(PixelAt(rendered, 25, 20), Blue, 8), qPrintable(Text(PixelAt(rendered, 25, 20))));
        QVERIFY2(Near(PixelAt(rendered, 95, 20), Green, 8), qPrintable(Text(PixelAt(rendered, 95, 20))));
        QVERIFY2(Near(PixelAt(rendered, 95, 70), Grey, 8), qPrintable(Text(PixelAt(rendered, 95, 70))));

        // Preview of the source: two documents open, so "Result 3", at most the main window's size.
        form.Workspace()->setActiveSubWindow(source);
        QCOMPARE(form.CurrentDocument(), source);
        form.Preview1Click();
        Settle();
        QVERIFY2(boxText.isEmpty(), qPrintable(boxText));
        TMDIPreview* preview = nullptr;
        for (QMdiSubWindow* window : form.Workspace()->subWindowList())
            if (window->windowTitle() == "Result 3")
                preview = qobject_cast<TMDIPreview*>(window);
        QVERIFY(preview);
        // 120 x 90 is the picture's own size, well under the 1400 x 1000 form, so the preview is
        // not scaled and pixel (25, 20) maps one to one.
        QCOMPARE(preview->widget()->size(), QSize(120, 90));
        const QColor previewed = preview->widget()->grab().toImage().pixelColor(25, 20);
        QVERIFY2(Near(previewed, Blue, 12), qPrintable(Text(previewed)));

        // Last render on another picture applies the same correction.
        const QString second = dir.filePath("second.jpg");
        // In the 64 x 48 picture, the red quarter is x < 32 and y < 24, so pixel (10, 10) checked
        // below should come out blue.
        SavePictureJpeg(Quarters(64, 48), second.toStdString(), 95);
        QVERIFY(form.OpenPicture(second));
        Settle();
        TMDIChild* other = form.CurrentDocument();
        QCOMPARE(other->windowTitle(), QString("second.jpg"));
        form.Lastrender1Click();
        Settle();
        QVERIFY2(boxText.isEmpty(), qPrintable(boxText));
        TMDIChild* repeated = Window(form, "second.jpg - 1");
        QVERIFY(repeated);
        QVERIFY2(
            Near(PixelAt(FullSize(repeated), 10, 10), Blue, 8), qPrintable(Text(PixelAt(FullSize(repeated), 10, 10))));
        // After the repeated render, the last-render button must not be left pressed.
        QVERIFY(!Part<QToolButton>(form, "ToolButtonRenderLast")->isDown());

        // Save the result as JPEG and BMP, and open both again.
        const QString asJpeg = dir.filePath("result.jpg");
        const QString asBmp = dir.filePath("result.bmp");
        SaveDocumentPicture(rendered, asJpeg, true, 90);
        SaveDocumentPicture(rendered, asBmp, false, 0);
        QVERIFY(form.OpenPicture(asJpeg));
        Settle();
        TMDIChild* reopenedJpeg = form.CurrentDocument();
        QCOMPARE(reopenedJpeg->windowTitle(), QString("result.jpg"));
        // The reopened JPEG gets a tolerance of 6, because re-encoding changes pixels slightly.
        QVERIFY(Near(PixelAt(FullSize(reopenedJpeg), 25, 20), PixelAt(rendered, 25, 20), 6));
        QVERIFY(form.OpenPicture(asBmp));
        Settle();
        const KivPicture& bmp = FullSize(form.CurrentDocument());
        QCOMPARE(form.CurrentDocument()->windowTitle(), QString("result.bmp"));
        // Only Width * 3 bytes of each row are compared, so any row padding is ignored. The BMP
        // must match the rendered pixels exactly.
        for (int y = 0; y < rendered.Height(); ++y)
            QVERIFY(std::memcmp(bmp.Row(y), rendered.Row(y), static_cast<std::size_t>(rendered.Width()) * 3) == 0);

        // Closing everything leaves no current document behind.
        form.CloseDocuments();
        Settle();
        QCOMPARE(form.CurrentDocument(), nullptr);
        QCOMPARE(form.ActiveDocument(), nullptr);
        QVERIFY(form.Workspace()->subWindowList().isEmpty());
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
