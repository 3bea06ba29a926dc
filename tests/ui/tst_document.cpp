/*
 * Qt Test suite that drives the document windows of the main form through their widgets, looked up
 * by object name, and through their public methods. Each test gets a new, shown TMainForm from
 * init, and cleanup destroys it. Open turns a generated picture into a document window. Pattern
 * and Halves build pictures whose pixels are known, stored as blue, green, red bytes, and Mean
 * gives an independent reference average to compare picks against. The tests cover fit zoom,
 * panning, pair list painting and clicks, picking colors by dragging, mean color clamping and
 * rounding, gamma and quality fields, closing, the preview window, the save note and the save
 * dialogs.
 */
#include <cstring>
#include <functional>
#include <memory>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "app/MainForm.h"
#include "picture/KivPictureFile.h"
#include "document/qt/ChildWin.h"
#include "document/qt/ZoomControl.h"
#include "document/qt/Preview.h"
#include "document/qt/Save.h"
#include "UiTestUtil.h"

namespace {

// Blue = x mod 251, green = y mod 241, red = (x * y) mod 256: neighbouring areas have different means.
std::unique_ptr<KivPicture> Pattern(int width, int height)
{
    // Row(y) is indexed as three bytes per pixel in every helper here, so row[3 * x] is pixel x's
    // first byte.
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->Row(y);
        for (int x = 0; x < width; ++x) {
            // Each modulus keeps the value below 256, so the cast never wraps silently; for
            // example x = 300 gives blue 49.
            row[3 * x] = static_cast<std::uint8_t>(x % 251);
            row[3 * x + 1] = static_cast<std::uint8_t>(y % 241);
            // The product is reduced into a byte: x = 10, y = 20 gives red 200, while x = 16, y =
            // 16 wraps to 0.
            row[3 * x + 2] = static_cast<std::uint8_t>((x * y) % 256);
        }
    }
    return picture;
}

// Left half one color, right half another (red, green, blue).
std::unique_ptr<KivPicture> Halves(int width, int height, QColor left, QColor right)
{
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The split uses integer division: at width 100 columns 0..49 take left and 50..99
            // take right; at width 101 the right side gets 51 columns.
            const QColor c = x < width / 2 ? left : right;
            std::uint8_t* p = picture->Row(y) + 3 * x;
            // Bytes are written blue first, as in Pattern, so QColor's red lands in byte 2.
            p[0] = static_cast<std::uint8_t>(c.blue());
            p[1] = static_cast<std::uint8_t>(c.green());
            p[2] = static_cast<std::uint8_t>(c.red());
        }
    return picture;
}

// Mean of columns c0..c1 and rows r0..r1 (both included), rounded half up, as (r, g, b).
QColor Mean(const KivPicture& picture, int c0, int c1, int r0, int r1)
{
    // 64-bit sums, so that the reference itself cannot overflow on the huge areas that the tests
    // compare against.
    long long sum[3] = {};
    long long count = 0;
    // Both bounds are inclusive, and count grows once per pixel in the x loop; columns 10..13 by
    // rows 20..22 give count 12.
    for (int y = r0; y <= r1; ++y)
        for (int x = c0; x <= c1; ++x, ++count)
            for (int k = 0; k < 3; ++k)
                sum[k] += picture.Row(y)[3 * x + k];
    // Adding 0.5 before floor rounds halves up: a sum of 1 over 2 pixels gives 0.5 + 0.5 = 1.
    const auto m = [count](long long s) { return static_cast<int>(std::floor(static_cast<double>(s) / count + 0.5)); };
    // Sums are kept in stored byte order, so sum[2] is red and sum[0] is blue when building the
    // QColor.
    return QColor(m(sum[2]), m(sum[1]), m(sum[0]));
}

// The pair's source channels packed into a QColor, so that one QCOMPARE checks all three at once
// and prints them on failure.
QColor SourceOf(const KivPoint* pair) { return QColor(pair->SourceR, pair->SourceG, pair->SourceB); }
QColor DestOf(const KivPoint* pair) { return QColor(pair->DestR, pair->DestG, pair->DestB); }



// Types a name into a file dialog showing the given folder.
void Choose(QFileDialog* files, const QString& folder, const QString& name)
{
    // The folder is set before typing, so the bare name resolves against it.
    files->setDirectory(folder);
    // selectFile() leaves the name field alone while it has the focus: type into it.
    auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
    // A QVERIFY or QCOMPARE failure returns from this helper only; the calling handler goes on,
    // but the test is already marked failed.
    QVERIFY(edit);
    edit->setText(name);
    // Checks that the dialog would hand back folder/name, so a typing problem shows here and not
    // later as a missing file.
    QCOMPARE(files->selectedFiles(), QStringList(QDir(folder).filePath(name)));
}

// Press, one move and release with the left button: the widget sees only the end point before the
// release, as one fast drag.
void Drag(QWidget* widget, QPoint from, QPoint to)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    QTest::mouseMove(widget, to);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

// Sends FocusOut straight to the edit, so its focus-out handling runs even when the test window
// does not hold real keyboard focus.
void LoseFocus(QLineEdit* edit)
{
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(edit, &event);
}

} // namespace

// Every private slot is a separate Qt Test case; init and cleanup run around each one, so no
// document or form state passes from one test to the next.
class TestDocument : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

    // The picture's ownership moves into the new document; the events processed afterwards let
    // layout and show events run before callers measure sizes.
    TMDIChild* Open(std::unique_ptr<KivPicture> picture, const QString& name = "test.bmp")
    {
        TMDIChild* document = form->NewDocument(name, std::move(picture), 0);
        QCoreApplication::processEvents();
        return document;
    }

private slots:
    void initTestCase()
    {
        // File dialogs remember their folder; keep that out of the user's settings.
        QStandardPaths::setTestModeEnabled(true);
    }
    // The form is resized before it is shown. The fit zoom results checked below, such as 4:1 for
    // a 100 by 80 picture, are measured in a window of this size.
    void init()
    {
        form = std::make_unique<TMainForm>();
        form->resize(1400, 1000);
        form->show();
        // Waiting until the window is exposed makes grab() and widget geometry reflect real
        // on-screen painting.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup()
    {
        // Destroying the form here gives the next test's init a fresh one.
        form.reset();
        Settle();
    }

    // A drag with the middle button pans the view by the distance dragged, and picks nothing.
    void middleButtonDragPans()
    {
        // 2000 by 1500 at 1:1 is larger than the view, so both scroll bars have room to move in
        // either direction.
        TMDIChild* document = Open(Pattern(2000, 1500));
        KivZoomTo(*document, 12); // 1:1
        Settle();
        auto* scroll = document->findChild<QScrollArea*>("ScrollBox1");
        QScrollBar* h = scroll->horizontalScrollBar();
        QScrollBar* v = scroll->verticalScrollBar();
        // The view is scrolled away from the origin first, so the pan is checked from a non-zero
        // starting point.
        h->setValue(300);
        v->setValue(200);
        QCOMPARE(h->value(), 300);
        QWidget* view = document->findChild<QWidget*>("PaintBox1");
        // The press point is given in the view widget's coordinates offset by the scroll values,
        // so it falls 100 pixels inside the visible corner; the global round trip keeps press and
        // move in the same frame.
        const QPoint start = view->mapToGlobal(QPoint(h->value() + 100, v->value() + 100));
        QTest::mousePress(view, Qt::MiddleButton, {}, view->mapFromGlobal(start));
        // The mouse moves 50 left and 30 up.
        const QPoint end = start + QPoint(-50, -30);
        QTest::mouseMove(view, view->mapFromGlobal(end));
        // The content follows the mouse, so the bars move the other way by the same distance: 300
        // + 50 = 350 and 200 + 30 = 230.
        QCOMPARE(h->value(), 350);
        QCOMPARE(v->value(), 230);
        QTest::mouseRelease(view, Qt::MiddleButton, {}, view->mapFromGlobal(end));
        // Still only the five pairs a new document starts with, and no pick is left running after
        // the middle-button release.
        QCOMPARE(document->Document().Pairs().Count, 5);
        QVERIFY(!document->IsPicking());
    }

    void newDocument()
    {
        TMDIChild* document = Open(Pattern(100, 80));
        QCOMPARE(form->CurrentDocument(), document);
        QCOMPARE(form->ActiveDocument(), document);
        // With no pair selected, Render is available but the source pick tool is not.
        QVERIFY(Part<QToolButton>(*form, "ToolButtonRender")->isEnabled());
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isEnabled());
        QVERIFY(form->Tools().PendingAdd() == KivToolState::Add::None);

        // Five anchors, none selected, 33-pixel rows.
        QCOMPARE(document->Document().Pairs().Count, 5);
        QCOMPARE(document->Document().Pairs().Current, -1);
        // 124 wide, and 5 rows of 33 less the last row's separator line: 5 * 33 - 1 = 164.
        QCOMPARE(document->findChild<QWidget*>("PaintBox2")->size(), QSize(124, 164));
        QCOMPARE(document->findChild<QScrollArea*>("ScrollBox2")->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(document->findChild<QScrollArea*>("ScrollBox2")->height() >= 128);

        // Fit zoom 4:1, and the window fits the zoomed picture without scroll bars.
        QCOMPARE(document->View()->ZoomIndex, 8);
        QCOMPARE(document->findChild<QSlider*>("TrackBar1")->value(), 8);
        // Zoom index 8 is 4:1, so 100 by 80 becomes 400 by 320.
        QCOMPARE(document->findChild<QWidget*>("PaintBox1")->size(), QSize(400, 320));
        QVERIFY(!document->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar()->isVisible());
        QVERIFY(!document->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar()->isVisible());
        QCOMPARE(document->View()->FitZoom(), 8); // the fit button keeps it
        QCOMPARE(document->findChild<QWidget*>("Panel1")->width(), 128);
        // The three gamma fields are 40 wide and placed 43 pixels apart, at x = 1, 44 and 87.
        QCOMPARE(document->findChild<QLineEdit*>("EditGammaR")->geometry(), QRect(1, 2, 40, 21));
        QCOMPARE(document->findChild<QLineEdit*>("EditGammaG")->geometry(), QRect(44, 2, 40, 21));
        QCOMPARE(document->findChild<QLineEdit*>("EditGammaB")->geometry(), QRect(87, 2, 40, 21));
        QCOMPARE(document->findChild<QLineEdit*>("EditGammaR")->text(), document->GammaText(0));
        // Gamma is shown through the current locale with two decimals, so the test builds the
        // expected text the same way instead of hard-coding "1.00".
        QCOMPARE(document->GammaText(0), QLocale().toString(1.0, 'f', 2));

        // The rows: anchor swatches framed black outside, white inside; a selected row is highlighted.
        QImage list = document->findChild<QWidget*>("PaintBox2")->grab().toImage();
        const QColor anchors[] = { Qt::black, Qt::red, Qt::green, Qt::blue, Qt::white };
        for (int i = 0; i < 5; ++i) {
            // Samples are taken at each row's middle line, 33 * i + 16: x = 40 lies on the swatch,
            // x = 4 on its black outer frame, x = 5 on the white inner one, and x = 2 in the row
            // background.
            QCOMPARE(list.pixelColor(40, 33 * i + 16), anchors[i]);
            QCOMPARE(list.pixelColor(4, 33 * i + 16), QColor(Qt::black));
            QCOMPARE(list.pixelColor(5, 33 * i + 16), QColor(Qt::white));
            QCOMPARE(list.pixelColor(2, 33 * i + 16), document->palette().color(QPalette::Button));
        }
        // Once row 2 is selected, its background margin turns to the Highlight color.
        SelectPair(document, 2);
        list = document->findChild<QWidget*>("PaintBox2")->grab().toImage();
        QCOMPARE(list.pixelColor(2, 33 * 2 + 16), document->palette().color(QPalette::Highlight));
    }

    void largePictureFitsAtOneToTwelve()
    {
        TMDIChild* document = Open(std::make_unique<KivPicture>(4000, 3000));
        // 4000 by 3000 fits only at 1:12: 4000 / 12 = 333.3, truncated to 333, and 3000 / 12 =
        // 250.
        QCOMPARE(document->View()->ZoomIndex, 19);
        QCOMPARE(document->findChild<QWidget*>("PaintBox1")->size(), QSize(333, 250));
        QVERIFY(!document->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar()->isVisible());
        QVERIFY(!document->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar()->isVisible());
        // The fit button fits the current scroll box; the track bar follows.
        document->findChild<QSlider*>("TrackBar1")->setValue(12);
        QCOMPARE(document->View()->ZoomIndex, 12);
        // The fit button recomputes the fit for the scroll box and moves the track bar back to
        // match.
        document->findChild<QAbstractButton*>("BitBtn1")->click();
        QCOMPARE(document->View()->ZoomIndex, 19);
        QCOMPARE(document->findChild<QSlider*>("TrackBar1")->value(), 19);
    }

    void twoColorRowShowsUnsetSwatchesAndArrow()
    {
        TMDIChild* document = Open(Pattern(100, 80));
        // Adds a sixth pair after the five starting ones, selects it and leaves both of its colors
        // unset.
        form->Addcolor1Click();
        QCOMPARE(document->Document().Pairs().Count, 6);
        const QImage list = document->findChild<QWidget*>("PaintBox2")->grab().toImage();
        // Row 5 starts 5 * 33 = 165 pixels down the list.
        const int t = 33 * 5;
        // half = (124 - 28 - ArrowWidth) / 2; source swatch 6 .. half + 2, destination 124 - half - 22 .. 98.
        const int half = (124 - 28 - (document->PairArrow().width() + 2)) / 2;
        // An unset swatch is black with a red cross; the point halfway across the swatch and just
        // below its top edge lies off the diagonals.
        QCOMPARE(list.pixelColor(6 + (half + 2 - 6) / 2, t + 6 + 2), QColor(Qt::black)); // beside the cross
        QCOMPARE(list.pixelColor(7, t + 7), QColor(Qt::red)); // on the diagonal
        // One pixel inside the destination swatch's left edge and one below its top lies on its
        // diagonal, so the unset destination shows the same red cross.
        QCOMPARE(list.pixelColor(124 - half - 22 + 1, t + 7), QColor(Qt::red));
        // The arrow between them, its key color transparent.
        const QImage arrow = document->PairArrow();
        QVERIFY(!arrow.isNull());
        // The arrow's top-left pixel holds its key color, so zero alpha there shows that the key
        // color was made transparent.
        QCOMPARE(qAlpha(arrow.pixel(0, 0)), 0);
        const QColor between = list.pixelColor(half + 2 + 3, t + 6);
        // The new pair is selected, so the Highlight background shows through the arrow's
        // transparent corner between the two swatches.
        QCOMPARE(between, document->palette().color(QPalette::Highlight)); // selected row, arrow corner see-through
    }

    void meanColorArea_data()
    {
        QTest::addColumn<QRectF>("drag"); // from top-left to bottom-right, in pixel coordinates
        QTest::addColumn<QRect>("area"); // columns and rows averaged; empty: nothing picked
        // Column bounds become floor(left) .. ceil(right) and rows floor(top) .. ceil(bottom):
        // 10.3 .. 12.2 gives columns 10..13, and 20.7 .. 21.1 gives rows 20..22.
        QTest::newRow("fractions round outwards")
            << QRectF(QPointF(10.3, 20.7), QPointF(12.2, 21.1)) << QRect(QPoint(10, 20), QPoint(13, 22));
        // The corners are passed reversed, so left() is 12.2 and right() is 10.3; the rectangle is
        // not normalized, which tests that MeanColor orders the corners itself.
        QTest::newRow("corners in any order")
            << QRectF(QPointF(12.2, 21.1), QPointF(10.3, 20.7)) << QRect(QPoint(10, 20), QPoint(13, 22));
        QTest::newRow("click with fractions: 2 x 2")
            << QRectF(QPointF(10.5, 20.5), QPointF(10.5, 20.5)) << QRect(QPoint(10, 20), QPoint(11, 21));
        // A click on a whole pixel has floor equal to ceil on both axes, which picks nothing, and
        // a click whole on just one axis picks nothing either.
        QTest::newRow("click on a whole pixel") << QRectF(QPointF(10, 20), QPointF(10, 20)) << QRect();
        QTest::newRow("click whole on one axis") << QRectF(QPointF(10.5, 20), QPointF(10.5, 20)) << QRect();
        // The start is clamped to 0, and ceil(1.5) = 2 gives the end, so the area is 0..2 on both
        // axes.
        QTest::newRow("negative start clamped")
            << QRectF(QPointF(-3.5, -2.2), QPointF(1.5, 1.5)) << QRect(QPoint(0, 0), QPoint(2, 2));
        // 96.5 .. 130 gives columns 96 .. 99, clamped to the last column of the 100 by 80 picture,
        // and 76.5 .. 90 gives rows 76 .. 79.
        QTest::newRow("end beyond the picture")
            << QRectF(QPointF(96.5, 76.5), QPointF(130, 90)) << QRect(QPoint(96, 76), QPoint(99, 79));
        QTest::newRow("entirely right of the picture") << QRectF(QPointF(120, 10), QPointF(130, 20)) << QRect();
        QTest::newRow("entirely left of the picture") << QRectF(QPointF(-20, 10), QPointF(-10, 20)) << QRect();
    }
    void meanColorArea()
    {
        QFETCH(QRectF, drag);
        QFETCH(QRect, area);
        const auto picture = Pattern(100, 80);
        int r = -1, g = -1, b = -1;
        const bool picked
            = TMDIChild::MeanColor(*picture, drag.left(), drag.top(), drag.right(), drag.bottom(), r, g, b);
        // QRect() is null and every expected area above is not, so a null area marks the rows
        // where nothing should be picked.
        QCOMPARE(picked, !area.isNull());
        if (picked)
            QCOMPARE(QColor(r, g, b), Mean(*picture, area.left(), area.right(), area.top(), area.bottom()));
    }

    void meanColorRoundsAndHandlesHugeAreas()
    {
        // Values 0 and 1 average to 0.5, which rounds up.
        KivPicture two(2, 2);
        // Only the blue byte of the two pixels in column 0 is set to 1, and the 0.5 click spans
        // all four pixels, so blue averages 2 / 4 = 0.5 and red and green stay 0.
        two.Row(0)[0] = two.Row(1)[0] = 1;
        int r, g, b;
        QVERIFY(TMDIChild::MeanColor(two, 0.5, 0.5, 0.5, 0.5, r, g, b));
        QCOMPARE(QColor(r, g, b), QColor(0, 0, 1));
        // Above 2^23 pixels the sums would overflow 32 bits.
        KivPicture big(4200, 2100);
        std::memset(big.Data(), 255, big.ByteCount());
        // The corners lie outside on both sides, so clamping makes the area the whole picture.
        QVERIFY(TMDIChild::MeanColor(big, -1, -1, 5000, 5000, r, g, b));
        QCOMPARE(QColor(r, g, b), QColor(255, 255, 255));
    }

    void unitConversionKeepsWholePixelsWhole()
    {
        // Through unit and frame coordinates a click on a whole pixel must stay whole, at every size.
        for (int width : { 97, 100, 333, 641, 1000, 4001 }) {
            TMDIChild* document = Open(Pattern(width, 61));
            KivPoint* pair = document->Document().Pairs().FindPair(0);
            SelectPair(document, 0);
            // The source tool is enabled and checked by hand, so PickColor works on the selected
            // anchor without a pending add.
            Part<QToolButton>(*form, "ToolButtonSour")->setEnabled(true);
            Part<QToolButton>(*form, "ToolButtonSour")->setChecked(true);
            // The step is width / 7 + 1, so for width 100 the columns tried are 1, 16, 31, ... 91.
            for (int x = 1; x < width; x += width / 7 + 1) {
                const long double u = static_cast<long double>(x) / width;
                // A sentinel value: if scaling the point back ever turned x into x ± epsilon,
                // floor and ceil would differ, a 2-pixel area would be picked, and the sentinel
                // would be overwritten.
                pair->SourceR = -7;
                // Start and end are the same point, and v = 0.5 of 61 rows is 30.5, so only the x
                // axis is whole; by the rules above that alone picks nothing.
                document->PickColor(u, 0.5L, u, 0.5L);
                QCOMPARE(pair->SourceR, -7);
            }
            Part<QToolButton>(*form, "ToolButtonSour")->setChecked(false);
            // Each width gets its own document, closed and settled before the next one opens.
            document->close();
            Settle();
        }
    }

    void pickByDraggingInTheView()
    {
        const auto picture = Pattern(100, 80);
        // A reference copy taken before opening, since the document gets its own picture.
        const KivPicture copy = *picture;
        TMDIChild* document = Open(Pattern(100, 80));
        QCOMPARE(document->View()->ZoomIndex, 8); // 4 View pixels per picture pixel
        form->Addcolor1Click();
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isChecked());
        KivPoint* pair = document->Document().Pairs().FindPair(5);
        // View (41, 83) .. (49, 85) is pixel (10.25, 20.75) .. (12.25, 21.25).
        Drag(document->findChild<QWidget*>("PaintBox1"), QPoint(41, 83), QPoint(49, 85));
        QCOMPARE(SourceOf(pair), Mean(copy, 10, 13, 20, 22));
        // A negative destination channel marks it as not yet picked.
        QVERIFY(pair->DestR < 0);
        // After the source pick of an add, the pick moves on to the destination tool.
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isChecked());
        QVERIFY(Part<QToolButton>(*form, "ToolButtonDest")->isChecked());
        // 201 / 4 = 50.25 and 230 / 4 = 57.5 give columns 50..58; 201 / 4 and 222 / 4 = 55.5 give
        // rows 50..56.
        Drag(document->findChild<QWidget*>("PaintBox1"), QPoint(201, 201), QPoint(230, 222));
        QCOMPARE(DestOf(pair), Mean(copy, 50, 58, 50, 56));
        QVERIFY(pair->TwoColors);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonDest")->isChecked());
        QVERIFY(!document->IsPicking());
        // Without a pick mode a drag changes nothing.
        Drag(document->findChild<QWidget*>("PaintBox1"), QPoint(1, 1), QPoint(30, 30));
        QCOMPARE(DestOf(pair), Mean(copy, 50, 58, 50, 56));
    }

    void pickRectangleFollowsTheMouse()
    {
        // At 16:1 and scrolled between pixel blocks the outline still sits under the mouse.
        TMDIChild* document = Open(Halves(200, 150, QColor(10, 20, 30), QColor(10, 20, 30)));
        document->findChild<QSlider*>("TrackBar1")->setValue(4);
        // The scroll offsets are chosen so the view is not lined up with the pixel block edges.
        document->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar()->setValue(1000 + 5);
        document->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar()->setValue(700 + 9);
        form->Addflatcolor1Click();
        // The bars are read back, since they hold the values the scroll area actually kept.
        const int hp = document->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar()->value();
        const int vp = document->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar()->value();
        // The press and move points are placed relative to the visible corner.
        QTest::mousePress(document->findChild<QWidget*>("PaintBox1"), Qt::LeftButton, {}, QPoint(hp + 40, vp + 50));
        QTest::mouseMove(document->findChild<QWidget*>("PaintBox1"), QPoint(hp + 120, vp + 150));
        QVERIFY(document->IsPicking());
        // Only the visible 200 by 200 area is grabbed, so the sample points below match the press
        // and move offsets.
        const QImage shown = document->findChild<QWidget*>("PaintBox1")->grab(QRect(hp, vp, 200, 200)).toImage();
        // The red outline crosses the rectangle's four sides, at x = 40 and x = 120, and at y = 50
        // and y = 150; the centre stays unpainted.
        QCOMPARE(shown.pixelColor(40, 100), QColor(Qt::red));
        QCOMPARE(shown.pixelColor(120, 100), QColor(Qt::red));
        QCOMPARE(shown.pixelColor(80, 50), QColor(Qt::red));
        QCOMPARE(shown.pixelColor(80, 150), QColor(Qt::red));
        QVERIFY(shown.pixelColor(80, 100) != QColor(Qt::red));
        QTest::mouseRelease(document->findChild<QWidget*>("PaintBox1"), Qt::LeftButton, {}, QPoint(hp + 120, vp + 150));
        const QImage after = document->findChild<QWidget*>("PaintBox1")->grab(QRect(hp, vp, 200, 200)).toImage();
        // Releasing the mouse ends the pick, and the outline is no longer painted.
        QVERIFY(after.pixelColor(40, 100) != QColor(Qt::red));
        KivPoint* pair = document->Document().Pairs().FindPair(5);
        QCOMPARE(SourceOf(pair), QColor(10, 20, 30));
        QVERIFY(!pair->TwoColors);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonDest")->isChecked()); // a flat color ends after its source
    }

    // Source and destination rules on flat and two-color pairs; the picture's left half is A, the right B.
    void pickRules_data()
    {
        QTest::addColumn<bool>("twoColors");
        QTest::addColumn<QColor>("source");
        QTest::addColumn<QColor>("dest");
        QTest::addColumn<bool>("sourceMode");
        QTest::addColumn<bool>("pickLeft");
        QTest::addColumn<QColor>("newSource");
        QTest::addColumn<QColor>("newDest");
        QTest::addColumn<bool>("newTwoColors");
        // a is the color of the picture's left half, b of its right half, and c a color the
        // picture does not contain, used as the starting value.
        const QColor a(200, 10, 10), b(10, 10, 200), c(1, 2, 3);
        // The rules the rows check: a source pick on a flat pair sets both colors; on a two-color
        // pair it keeps the destination; a destination pick makes a flat pair two-colored; and any
        // pick that leaves source equal to destination makes the pair flat.
        QTest::newRow("source on flat sets both") << false << c << c << true << true << a << a << false;
        QTest::newRow("source on two colors keeps dest") << true << c << b << true << true << a << b << true;
        QTest::newRow("source equal to dest flattens") << true << c << b << true << false << b << b << false;
        QTest::newRow("dest on flat makes two colors") << false << a << a << false << false << a << b << true;
        QTest::newRow("dest equal to source stays flat") << false << a << a << false << true << a << a << false;
        QTest::newRow("dest equal to source flattens") << true << a << b << false << true << a << a << false;
    }
    void pickRules()
    {
        QFETCH(bool, twoColors);
        QFETCH(QColor, source);
        QFETCH(QColor, dest);
        QFETCH(bool, sourceMode);
        QFETCH(bool, pickLeft);
        QFETCH(QColor, newSource);
        QFETCH(QColor, newDest);
        QFETCH(bool, newTwoColors);
        // The new pair becomes index 5, after the five starting pairs, and its starting state
        // comes from the row.
        TMDIChild* document = Open(Halves(100, 80, QColor(200, 10, 10), QColor(10, 10, 200)));
        EditPairs(document, [&](KivPoints& pairs) {
            KivPoint* pair = pairs.AddPair();
            pair->TwoColors = twoColors;
            pair->SourceR = source.red(), pair->SourceG = source.green(), pair->SourceB = source.blue();
            pair->DestR = dest.red(), pair->DestG = dest.green(), pair->DestB = dest.blue();
        });
        (sourceMode ? Part<QToolButton>(*form, "ToolButtonSour") : Part<QToolButton>(*form, "ToolButtonDest"))->setChecked(true);
        // On the 100 by 80 picture, 0.2 .. 0.25 spans about columns 20..25, inside the left half,
        // and 0.7 .. 0.75 about columns 70..75, inside the right; 0.3 .. 0.4 stays within the
        // rows.
        const long double u = pickLeft ? 0.2L : 0.7L;
        document->PickColor(u, 0.3L, u + 0.05L, 0.4L);
        const KivPoint* pair = document->Document().Pairs().FindPair(5);
        QCOMPARE(SourceOf(pair), newSource);
        QCOMPARE(DestOf(pair), newDest);
        QCOMPARE(pair->TwoColors, newTwoColors);
        // Without a pending add the pick buttons stay as they are.
        QCOMPARE(Part<QToolButton>(*form, "ToolButtonSour")->isChecked(), sourceMode);
        QCOMPARE(Part<QToolButton>(*form, "ToolButtonDest")->isChecked(), !sourceMode);
    }

    void pickFromAnotherWindowIntoTheCurrentDocument()
    {
        TMDIChild* a = Open(Pattern(100, 80), "a.bmp");
        TMDIChild* b = Open(Halves(100, 80, QColor(200, 10, 10), QColor(10, 10, 200)), "b.bmp");
        // A is made active, so the pair added next belongs to A.
        form->Workspace()->setActiveSubWindow(a);
        QCOMPARE(form->CurrentDocument(), a);
        form->Addcolor1Click();
        KivPoint* pair = a->Document().Pairs().FindPair(5);
        QVERIFY(pair && pair->Selected);
        // Activating B keeps A current: it has the selected pair.
        form->Workspace()->setActiveSubWindow(b);
        QCOMPARE(form->ActiveDocument(), b);
        QCOMPARE(form->CurrentDocument(), a);
        // View coordinates of B at 4:1: its left half is red, its right half blue.
        Drag(b->findChild<QWidget*>("PaintBox1"), QPoint(20, 20), QPoint(60, 60));
        QCOMPARE(SourceOf(pair), QColor(200, 10, 10));
        QVERIFY(Part<QToolButton>(*form, "ToolButtonDest")->isChecked());
        Drag(b->findChild<QWidget*>("PaintBox1"), QPoint(300, 20), QPoint(340, 60));
        QCOMPARE(DestOf(pair), QColor(10, 10, 200));
        // The picks land in A's pair, and B gains no pair.
        QCOMPARE(b->Document().Pairs().Count, 5);
        // The add sequence ends with A in front.
        QCOMPARE(form->Workspace()->activeSubWindow(), a);
        QCOMPARE(form->CurrentDocument(), a);
    }

    void gammaFields_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: the previous value stays
        QTest::addColumn<QString>("afterExit"); // empty: the previous value is shown again
        const QLocale l;
        // The value is stored with two decimals, while the field keeps the text as typed; rows
        // with empty strings leave the value unchanged and show the previous value again after
        // focus leaves.
        QTest::newRow("2") << "2" << l.toString(2.0, 'f', 2) << "2";
        QTest::newRow("1.5 with blanks") << " " + l.toString(1.5) + " " << l.toString(1.5, 'f', 2)
                                         << " " + l.toString(1.5) + " ";
        // 0.01 and 10 lie outside the accepted range, while 9.99 lies inside it.
        QTest::newRow("0.01 is too small") << l.toString(0.01) << QString() << QString();
        QTest::newRow("10 is too large") << "10" << QString() << QString();
        QTest::newRow("9.99 is fine") << l.toString(9.99) << l.toString(9.99, 'f', 2) << l.toString(9.99);
        QTest::newRow("not a number") << "abc" << QString() << QString();
        QTest::newRow("empty") << "" << QString() << QString();
        QTest::newRow("nan") << "nan" << QString() << QString();
        QTest::newRow("inf") << "inf" << QString() << QString();
    }
    void gammaFields()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, afterExit);
        TMDIChild* document = Open(Pattern(100, 80));
        // A value other than the default is set first, so a rejected entry's fall-back can be told
        // apart from 1.00.
        document->findChild<QLineEdit*>("EditGammaG")->setText(QLocale().toString(3.0));
        const QString previous = QLocale().toString(3.0, 'f', 2);
        QCOMPARE(document->GammaText(1), previous);
        document->findChild<QLineEdit*>("EditGammaG")->setText(typed);
        // A valid entry is stored while it is being typed, before any focus change.
        QCOMPARE(document->GammaText(1), stored.isEmpty() ? previous : stored);
        QCOMPARE(document->findChild<QLineEdit*>("EditGammaG")->text(), typed); // the field keeps what was typed
        LoseFocus(document->findChild<QLineEdit*>("EditGammaG"));
        // On focus loss, a rejected entry is replaced by the last stored value, and a valid one is
        // left as typed.
        QCOMPARE(document->findChild<QLineEdit*>("EditGammaG")->text(), afterExit.isEmpty() ? previous : afterExit);
        QCOMPARE(document->GammaText(0), QLocale().toString(1.0, 'f', 2)); // the others are untouched
    }

    void pairListScrollsToTheSelection()
    {
        TMDIChild* document = Open(Pattern(100, 80));
        // Eight more pairs make 13 rows, taller than the 200-pixel viewport set next.
        for (int i = 0; i < 8; ++i)
            EditPairs(document, [](KivPoints& p) { p.AddPair(); });
        // The scroll box's frame is added twice, so the viewport is exactly 200 pixels tall.
        document->findChild<QScrollArea*>("ScrollBox2")->setFixedHeight(200 + 2 * document->findChild<QScrollArea*>("ScrollBox2")->frameWidth());
        Settle();
        QScrollBar* bar = document->findChild<QScrollArea*>("ScrollBox2")->verticalScrollBar();
        QCOMPARE(document->findChild<QScrollArea*>("ScrollBox2")->viewport()->height(), 200);
        // 13 rows of 33 less the final separator: 428.
        QCOMPARE(document->findChild<QWidget*>("PaintBox2")->height(), 13 * 33 - 1);
        SelectPair(document, 0);
        Settle();
        QCOMPARE(bar->value(), 0);
        SelectPair(document, 12);
        Settle();
        // Row 12 is the last one, so the list scrolls until its bottom is at the viewport's
        // bottom: 428 - 200 = 228.
        QCOMPARE(bar->value(), 428 - 200);
        SelectPair(document, 1);
        Settle();
        // Row 1 starts at y = 33 and lies above the view, so the list scrolls until its top is at
        // the viewport's top.
        QCOMPARE(bar->value(), 33);
        // Row 3 spans y = 99..131, inside the visible 33..233.
        SelectPair(document, 3); // visible: no scroll
        Settle();
        QCOMPARE(bar->value(), 33);
        // An added pair is selected before the list grows; it still ends up in view.
        EditPairs(document, [](KivPoints& p) { p.AddPair(); });
        Settle();
        // The new row 13 ends at 33 * 13 + 32 = 461, which is also the grown list's height, 14 *
        // 33 - 1; bottom-aligned this gives 461 - 200.
        QCOMPARE(bar->value(), 33 * 13 + 32 - 200);
    }

    void pairListMouse()
    {
        TMDIChild* document = Open(Pattern(100, 80));
        // y = 33 * 2 + 10 falls inside row 2.
        QTest::mouseClick(document->findChild<QWidget*>("PaintBox2"), Qt::LeftButton, {}, QPoint(30, 33 * 2 + 10));
        QCOMPARE(document->Document().Pairs().Current, 2);
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isEnabled());
        QVERIFY(Part<QToolButton>(*form, "ToolButtonEdit")->isEnabled());
        // Rows 0..4 are the anchors a document starts with, and they cannot be deleted.
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonDel")->isEnabled()); // an anchor
        // The separator line selects nothing.
        QTest::mouseClick(document->findChild<QWidget*>("PaintBox2"), Qt::LeftButton, {}, QPoint(30, 33 * 3 + 32));
        QCOMPARE(document->Document().Pairs().Current, 2);
        // A right click clears the selection and the tools that need one.
        Part<QToolButton>(*form, "ToolButtonSour")->setChecked(true);
        // A right click anywhere in the list clears the selection.
        QTest::mouseClick(document->findChild<QWidget*>("PaintBox2"), Qt::RightButton, {}, QPoint(30, 10));
        QCOMPARE(document->Document().Pairs().Current, -1);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isEnabled());
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isChecked());
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonDest")->isEnabled());
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonEdit")->isEnabled());
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonDel")->isEnabled());
        QCOMPARE(form->CurrentDocument(), document);

        // A press in another document's list makes it current and clears the first one's selection.
        SelectPair(document, 1);
        TMDIChild* other = Open(Pattern(50, 40));
        // The first document is made current again, with pair 1 selected, before the press in the
        // other list.
        form->Workspace()->setActiveSubWindow(document);
        QCOMPARE(form->CurrentDocument(), document);
        QTest::mouseClick(other->findChild<QWidget*>("PaintBox2"), Qt::LeftButton, {}, QPoint(30, 10));
        QCOMPARE(form->CurrentDocument(), other);
        QCOMPARE(other->Document().Pairs().Current, 0);
        QCOMPARE(document->Document().Pairs().Current, -1);
    }

    void doubleClickRunsEditColor()
    {
        TMDIChild* document = Open(Pattern(100, 80));
        SelectPair(document, 1);
        Part<QToolButton>(*form, "ToolButtonSour")->setChecked(true);
        // Edit color starts by releasing the other tools; close any dialog it opens.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        closer.start(200);
        QTest::mouseDClick(document->findChild<QWidget*>("PaintBox2"), Qt::LeftButton, {}, QPoint(30, 33 + 10));
        // A release completes the double-click sequence, as a real mouse would send.
        QTest::mouseRelease(document->findChild<QWidget*>("PaintBox2"), Qt::LeftButton, {}, QPoint(30, 33 + 10));
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isChecked());
        // The double-clicked row stays selected.
        QCOMPARE(document->Document().Pairs().Current, 1);
    }

    void closing()
    {
        TMDIChild* b = Open(Pattern(100, 80), "b.bmp");
        QCOMPARE(form->CurrentDocument(), b);
        SelectPair(b, 2);
        // The QPointer turns null once the window is actually deleted, which Settle below lets
        // happen.
        QPointer<TMDIChild> gone(b);
        b->close();
        // The view is gone as soon as close returns, before the window itself is deleted.
        QVERIFY(!b->View());
        QCOMPARE(form->CurrentDocument(), nullptr);
        QCOMPARE(form->ActiveDocument(), nullptr);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonRender")->isEnabled());
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isEnabled());
        QCOMPARE(b->Document().Pairs().Current, -1); // its pair was dropped as it stopped being current
        // Until it is gone its events do nothing.
        if (gone) {
            b->PaintBox1MouseDown(Qt::LeftButton, 5, 5);
            b->PaintBox1MouseUp(Qt::LeftButton, 5, 5);
            b->PaintBox3MouseDown(Qt::LeftButton, 5, 5);
            KivZoomTo(*b, 3);
            b->BitBtn1Click();
            b->findChild<QWidget*>("PaintBox1")->repaint();
            b->findChild<QWidget*>("PaintBox3")->repaint();
        }
        Settle();
        QVERIFY(!gone);

        // Closing the current document with a selection while another is open: the other one is
        // activated and becomes current; nothing points at the closed one.
        TMDIChild* a = Open(Pattern(100, 80), "a.bmp");
        TMDIChild* c = Open(Pattern(100, 80), "c.bmp");
        SelectPair(c, 1);
        QCOMPARE(form->CurrentDocument(), c);
        c->close();
        Settle();
        QCOMPARE(form->CurrentDocument(), a);
        QCOMPARE(form->ActiveDocument(), a);
        QCOMPARE(a->Document().Pairs().Current, -1);
    }

    void previewIsExactlyThePicture()
    {
        const auto picture = Pattern(640, 480);
        // The preview is built from the picture, and its title is taken as given.
        TMDIPreview* preview = form->NewPreview("Result 3", *picture);
        QCoreApplication::processEvents();
        QCOMPARE(preview->windowTitle(), QString("Result 3"));
        QCOMPARE(preview->widget()->size(), QSize(640, 480));
        // The image sits at the window's content origin, with no margin.
        QCOMPARE(preview->widget()->pos(), preview->contentsRect().topLeft());
        // Equal minimum and maximum sizes fix the window's size, and it has no maximize button.
        QCOMPARE(preview->minimumSize(), preview->maximumSize());
        QVERIFY(!(preview->windowFlags() & Qt::WindowMaximizeButtonHint));
        const QImage shown = preview->widget()->grab().toImage();
        for (QPoint p : { QPoint(0, 0), QPoint(639, 479), QPoint(123, 321) }) {
            const std::uint8_t* px = picture->Row(p.y()) + 3 * p.x();
            // Stored bytes are blue, green, red, so px[2] is red.
            QCOMPARE(shown.pixelColor(p), QColor(px[2], px[1], px[0]));
        }
        // A resize request leaves the image at the picture's size.
        preview->resize(800, 700);
        QCOMPARE(preview->widget()->size(), QSize(640, 480));
        QVERIFY(preview->testAttribute(Qt::WA_DeleteOnClose));
    }

    void qualityBarAndEditInStep()
    {
        // LastQuality is static, and it sets the dialog's starting value.
        TSaveJpeg::LastQuality = 90;
        TSaveJpeg dialog;
        QCOMPARE(dialog.windowTitle(), QString("JPEG Compression Quality"));
        QCOMPARE(dialog.size(), QSize(274, 105)); // the strip check boxes are in the file dialog
        QCOMPARE(dialog.ScrollBar1->value(), 90);
        QCOMPARE(dialog.Edit1->text(), QString("90"));
        // A valid number in the edit moves the scroll bar at once.
        dialog.Edit1->setText("50");
        QCOMPARE(dialog.ScrollBar1->value(), 50);
        // Out-of-range, non-numeric, empty and fractional entries leave the bar at its last value.
        for (const char* bad : { "150", "-1", "abc", "", "5.5" }) {
            dialog.Edit1->setText(bad);
            QCOMPARE(dialog.ScrollBar1->value(), 50);
        }
        // Losing focus puts the bar's value back into the edit.
        LoseFocus(dialog.Edit1);
        QCOMPARE(dialog.Edit1->text(), QString("50"));
        dialog.ScrollBar1->setValue(77);
        QCOMPARE(dialog.Edit1->text(), QString("77"));
        // The bar tops out at 100, and the edit follows it.
        dialog.ScrollBar1->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(dialog.Edit1->text(), QString("100"));
        QCOMPARE(dialog.Quality(), 100);
    }

    // The Save dialog's note, for each kind of document and format.
    void saveNoteSaysWhatTheFormatKeeps()
    {
        // The masters are named by what they carry: 16 bits per channel, transparency, or both.
        const KivPictureMaster sixteen(4, 4, 3, 16), alpha(4, 4, 4, 8), both(4, 4, 4, 16);
        struct Case {
            KivPictureFormat format;
            const KivPictureMaster* master;
            QString note;
        };
        const Case cases[] = {
            { KivPictureFormatNamed("JPEG"), &sixteen,
                "JPEG keeps only 8 bits per channel: this 16-bit picture will be saved with 8 bits." },
            { KivPictureFormatNamed("BMP"), &both,
                "BMP keeps only 8 bits per channel and no transparency: this 16-bit picture will be saved with 8 "
                "bits, without its transparency." },
            { KivPictureFormatNamed("JPEG"), &alpha,
                "JPEG keeps only 8 bits per channel and no transparency: the picture will be saved without its "
                "transparency." },
            { KivPictureFormatNamed("BMP"), nullptr, "BMP keeps only 8 bits per channel." },
            { KivPictureFormatNamed("TIFF"), &sixteen, "TIFF keeps the 16 bits per channel of this picture." },
            { KivPictureFormatNamed("PNG"), &sixteen, "PNG keeps the 16 bits per channel of this picture." },
            { KivPictureFormatNamed("PNG"), nullptr, "" },
        };
        // The notes are compared as whole strings, so any change in their wording fails this test.
        for (const Case& c : cases)
            QCOMPARE(SaveFormatNote(c.format, c.master), c.note);
    }

    // Picking from a 16-bit document takes the mean of its samples over 257, not of the bytes shown.
    void meanColorOfMaster()
    {
        KivPicture bytes(2, 2);
        KivPictureMaster master(2, 2, 3, 16);
        // 100 * 257 + 129 = 25829, which is about 100.50 in byte terms, while 25700 is exactly
        // 100.
        const std::uint16_t samples[4] = { 100 * 257 + 129, 100 * 257 + 129, 100 * 257 + 129, 100 * 257 };
        for (int i = 0; i < 4; ++i) {
            std::uint16_t* p = master.Row(i / 2) + 3 * (i % 2);
            p[0] = p[1] = p[2] = samples[i];
        }
        KivMakeRendition(master, bytes); // 101, 101, 101, 100
        int r = 0, g = 0, b = 0;
        // This overload averages the master's samples, and the byte-only call below averages the
        // rendition.
        QVERIFY(TMDIChild::MeanColor(bytes, &master, 0, 0, 1, 1, r, g, b));
        // Mean of c / 257: 100 + 3 * 129 / (4 * 257) = 100.38: 100. The bytes' mean 100.75 gives 101.
        QCOMPARE(r, 100);
        QVERIFY(TMDIChild::MeanColor(bytes, 0, 0, 1, 1, r, g, b));
        QCOMPARE(r, 101);
    }

    void saveDialogWritesBmpAndJpeg()
    {
        QTemporaryDir dir;
        TMDIChild* document = Open(Pattern(64, 48));
        // Reset, since a previous test may have changed the static quality.
        TSaveJpeg::LastQuality = 90;
        const QString jpegType = "JPEG file (*.jpg *.jpeg *.JPG *.JPEG)";
        // JPEG chosen by type, no extension typed: ".jpg" is added and the quality asked for.
        WithModals([&] { form->Saveas1Click(); },
            { [&](QWidget* modal) {
                 auto* files = qobject_cast<QFileDialog*>(modal);
                 QVERIFY(files);
                 QCOMPARE(files->windowTitle(), QString("Save picture"));
                 QCOMPARE(files->nameFilters(),
                     QStringList({ "AVIF file (*.avif *.AVIF)", "BMP file (*.bmp *.BMP)",
                         "HEIC file (*.heic *.heif *.HEIC *.HEIF)", jpegType, "JPEG XL file (*.jxl *.JXL)",
                         "PNG file (*.png *.PNG)", "TIFF file (*.tif *.tiff *.TIF *.TIFF)",
                         "WebP file (*.webp *.WEBP)" }));
                 // The Save tool button is held down while its dialog is open.
                 QVERIFY(Part<QToolButton>(*form, "ToolButtonSave")->isDown());
                 // A type chosen after a name was typed gives the name its lower-case extension.
                 auto* name = files->findChild<QLineEdit*>("fileNameEdit");
                 QVERIFY(name);
                 name->setText("photo.png");
                 // Picking the JPEG type turns the typed photo.png into photo.jpg.
                 files->selectNameFilter(jpegType);
                 QCOMPARE(name->text(), QString("photo.jpg"));
                 // The name typed next, "out", has no extension, so the chosen type decides it.
                 Choose(files, dir.path(), "out");
                 static_cast<QDialog*>(files)->accept();
             },
                [&](QWidget* modal) {
                    auto* quality = qobject_cast<TSaveJpeg*>(modal);
                    QVERIFY(quality);
                    QCOMPARE(quality->Edit1->text(), QString("90"));
                    quality->Edit1->setText("40");
                    // Button2 accepts, so 40 becomes the new LastQuality.
                    quality->Button2->click();
                } });
        QCOMPARE(TSaveJpeg::LastQuality, 40);
        KivPicture jpeg;
        // The file exists as out.jpg, so ".jpg" was added, and it loads back at the right width.
        QCOMPARE(LoadPicture(jpeg, dir.filePath("out.jpg").toStdString()), int(KivLoadOk));
        QCOMPARE(jpeg.Width(), 64);
        // The Save button is released once the save is done.
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSave")->isDown());

        // BMP by its typed extension, whatever the type: no quality asked, an exact copy.
        WithModals([&] { SaveDocumentDialog(form.get(), document); }, { [&](QWidget* modal) {
            auto* files = qobject_cast<QFileDialog*>(modal);
            QVERIFY(files);
            // The JPEG type is chosen, but the typed .BMP extension decides the format.
            files->selectNameFilter(jpegType);
            Choose(files, dir.path(), "copy.BMP");
            static_cast<QDialog*>(files)->accept();
        } });
        KivPicture bmp;
        QCOMPARE(LoadPicture(bmp, dir.filePath("copy.BMP").toStdString()), int(KivLoadOk));
        // Level 0 of the pyramid is the full-size bitmap, compared byte for byte, 64 * 3 bytes per
        // row.
        const KivPicture& original = *document->Document().Pyramid()->Level(0).Bitmap;
        QCOMPARE(bmp.Height(), original.Height());
        for (int y = 0; y < original.Height(); ++y)
            QVERIFY(std::memcmp(bmp.Row(y), original.Row(y), 64 * 3) == 0);

        // Cancelling the quality writes nothing and keeps the quality.
        WithModals([&] { SaveDocumentDialog(form.get(), document); },
            { [&](QWidget* modal) {
                 auto* files = qobject_cast<QFileDialog*>(modal);
                 QVERIFY(files);
                 Choose(files, dir.path(), "never.jpg");
                 static_cast<QDialog*>(files)->accept();
             },
                [&](QWidget* modal) {
                    auto* quality = qobject_cast<TSaveJpeg*>(modal);
                    QVERIFY(quality);
                    // The dialog opens with the quality stored by the previous save.
                    QCOMPARE(quality->Edit1->text(), QString("40"));
                    quality->Edit1->setText("10");
                    // Button1 cancels, so no file is written and the 10 just typed is dropped.
                    quality->Button1->click();
                } });
        QVERIFY(!QFile::exists(dir.filePath("never.jpg")));
        QCOMPARE(TSaveJpeg::LastQuality, 40);
    }

    void saveFailureIsReported()
    {
        QTemporaryDir dir;
        TMDIChild* document = Open(Pattern(64, 48));
        // A folder where no file can be made, not even by root: the write fails and says why.
        const QString refused = "/proc/kiv-save-test.bmp";
        const KivPicture& picture = *document->Document().Pyramid()->Level(0).Bitmap;
        QString message;
        bool saved = true;
        WithModals([&] { saved = SaveDocumentReport(form.get(), picture, refused, false, 90); }, { [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QCOMPARE(box->icon(), QMessageBox::Critical);
            message = box->text();
            box->accept();
        } });
        // A failed write returns false and shows a critical box with a non-empty reason.
        QVERIFY(!saved);
        QVERIFY(!message.isEmpty());
        QVERIFY(!QFile::exists(refused));

        // A folder that does not exist is refused before anything is written, and the dialog comes back.
        WithModals([&] { SaveDocumentDialog(form.get(), document); },
            { [&](QWidget* modal) {
                 auto* files = qobject_cast<QFileDialog*>(modal);
                 QVERIFY(files);
                 // The subfolder does not exist inside the temporary folder.
                 Choose(files, dir.path(), "missing/x.bmp");
                 static_cast<QDialog*>(files)->accept();
             },
                [&](QWidget* modal) {
                    // The refusal comes as a message box before anything is written, and then the
                    // file dialog opens again, here dismissed with reject.
                    auto* box = qobject_cast<QMessageBox*>(modal);
                    QVERIFY(box);
                    box->accept();
                },
                [&](QWidget* modal) {
                    auto* files = qobject_cast<QFileDialog*>(modal);
                    QVERIFY(files);
                    files->reject();
                } });
        QVERIFY(!QFile::exists(dir.filePath("missing/x.bmp")));
    }
};

// QTEST_MAIN creates the application and runs each private slot; including the moc output is
// needed because a Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestDocument)
#include "tst_document.moc"
