/*
 * Tests how a render result is compared with the picture it came from, and how each document's
 * undo history behaves. Holding backslash shows the original in place, and the Compare action
 * splits the view with a divider that can be dragged. The readout gives both pixel values. Each
 * test gets a fresh TMainForm from init, and cleanup destroys it. The tests open generated
 * pictures whose every pixel can be worked out from its coordinates, then compare painted pixels
 * and label texts with those values. Read and Shown take plain snapshots of a document's pairs and
 * gammas, so QCOMPARE can check history steps against each other and print them through the
 * toString specialisation.
 */
#include <array>
#include <memory>
#include <vector>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QStandardPaths>
#include <QtTest>

#include "app/MainForm.h"
#include "picture/KivPictureBitmap.h"
#include "document/qt/ChildWin.h"
#include "engine/qt/GammaField.h"
#include "UiTestUtil.h"

namespace {

// Blue = x mod 251, green = y mod 241, red = (x * y) mod 256; `invert` gives 255 minus each.
std::array<int, 3> PatternRgb(int x, int y, bool invert)
{
    // The array is ordered red, green, blue, the same order Rgb uses, so the two compare directly.
    // For x 300 and y 2: red is 600 % 256 = 88, green is 2 and blue is 300 % 251 = 49. Inverted,
    // they become 167, 253 and 206.
    std::array<int, 3> rgb { (x * y) % 256, y % 241, x % 251 };
    if (invert)
        for (int& c : rgb)
            c = 255 - c;
    return rgb;
}

std::unique_ptr<KivPicture> Pattern(int width, int height, bool invert = false)
{
    // Each row holds three bytes per pixel, reached through Row(y), so pixel x starts at byte 3 *
    // x.
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto rgb = PatternRgb(x, y, invert);
            std::uint8_t* p = picture->Row(y) + 3 * x;
            // Bytes are stored blue, green, red, which is why rgb[2] goes first and rgb[0] goes
            // last.
            p[0] = static_cast<std::uint8_t>(rgb[2]);
            p[1] = static_cast<std::uint8_t>(rgb[1]);
            p[2] = static_cast<std::uint8_t>(rgb[0]);
        }
    return picture;
}


// Puts a painted pixel in the same red, green, blue order as PatternRgb, so the two arrays can be
// compared directly.
std::array<int, 3> Rgb(QRgb pixel) { return { qRed(pixel), qGreen(pixel), qBlue(pixel) }; }

// A pair list and the gammas as plain values, read without the history's own snapshot code.
struct Shown {
    // Three source channels, then three destination channels, then TwoColors stored as 0 or 1.
    std::vector<std::array<int, 7>> rows; // source, destination, two colors
    // Copied from Pairs().Current by Read.
    int current = -1;
    QString gammas[3];
    // Every field takes part, and the gammas are compared as their displayed text. The step
    // lambda's != relies on C++20 rewriting it from this operator.
    bool operator==(const Shown& o) const
    {
        return rows == o.rows && current == o.current && gammas[0] == o.gammas[0] && gammas[1] == o.gammas[1]
            && gammas[2] == o.gammas[2];
    }
};
Shown Read(const TMDIChild* d)
{
    Shown s;
    // Walks the pair list from Head through Next, so the rows keep list order and a reordering
    // counts as a change.
    for (const KivPoint* p = d->Document().Pairs().Head(); p; p = p->Next)
        s.rows.push_back({ p->SourceR, p->SourceG, p->SourceB, p->DestR, p->DestG, p->DestB, p->TwoColors });
    s.current = d->Document().Pairs().Current;
    s.gammas[0] = d->GammaText(0);
    s.gammas[1] = d->GammaText(1);
    s.gammas[2] = d->GammaText(2);
    return s;
}
char* Describe(const Shown& s)
{
    // Builds one line holding the current index, the three gammas and each row as
    // "source>destination two-colors".
    QString text = QString("current %1 gammas %2 %3 %4 rows").arg(s.current).arg(s.gammas[0], s.gammas[1], s.gammas[2]);
    for (const auto& r : s.rows)
        text
            += QString(" [%1 %2 %3>%4 %5 %6 %7]").arg(r[0]).arg(r[1]).arg(r[2]).arg(r[3]).arg(r[4]).arg(r[5]).arg(r[6]);
    // qstrdup allocates with new[]; QTest frees the returned buffer after it prints a failed
    // comparison.
    return qstrdup(qPrintable(text));
}

} // namespace

namespace QTest {
// Lets a failed QCOMPARE on two Shown values print both snapshots in full instead of a generic
// message.
template <> char* toString(const Shown& s) { return Describe(s); }
} // namespace QTest

class TestCompare : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

    TMDIChild* Open(std::unique_ptr<KivPicture> picture, const QString& name, int generation = 0)
    {
        // generation is passed straight to NewDocument; ResultWithOriginal uses 1 for the result
        // and 0 for the original.
        TMDIChild* document = form->NewDocument(name, std::move(picture), generation);
        // Settling lets the new window lay out, so the view's zoom, scroll positions and viewport
        // size can be read right away.
        Settle();
        return document;
    }
    // A result (inverted pattern) that knows its original (the pattern).
    std::pair<TMDIChild*, TMDIChild*> ResultWithOriginal(int width, int height)
    {
        // Both documents carry the same name; RememberOriginal is what links the inverted one to
        // the plain one, not the name.
        TMDIChild* original = Open(Pattern(width, height), "p.bmp");
        TMDIChild* result = Open(Pattern(width, height, true), "p.bmp", 1);
        form->RememberOriginal(result, original);
        return { original, result };
    }
    void Zoom(TMDIChild* d, int index)
    {
        // The zoom is driven through the TrackBar1 slider as a user would drive it, and the check
        // then confirms the view took that index.
        d->findChild<QSlider*>("TrackBar1")->setValue(index);
        Settle();
        QCOMPARE(d->View()->ZoomIndex, index);
    }
    // What the view shows, at View coordinates (the test runs at one device pixel per pixel).
    QImage Grab(TMDIChild* d)
    {
        KivImageShow& show = *d->View();
        // The visible part is a viewport-sized rectangle at the scroll position, clipped to
        // PaintBox1's size, so a small picture does not give a rectangle bigger than what is
        // painted.
        const QRect visible = QRect(show.HorzPosition(), show.VertPosition(), d->findChild<QScrollArea*>("ScrollBox1")->viewport()->width(),
            d->findChild<QScrollArea*>("ScrollBox1")->viewport()->height())
                                  .intersected(QRect(QPoint(0, 0), d->findChild<QWidget*>("PaintBox1")->size()));
        // The image reaches from the origin to the visible rectangle's far corner, so a View
        // coordinate indexes it directly. With scroll 37, 21 and a 600 x 400 viewport it is 637 x
        // 421, and everything above or left of the visible part stays white.
        QImage image(visible.right() + 1, visible.bottom() + 1, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.drawPixmap(visible.topLeft(), d->findChild<QWidget*>("PaintBox1")->grab(visible));
        return image;
    }
    // The picture pixel a View pixel shows at the document's zoom (num/den), computed here.
    static QPoint PictureOf(const TMDIChild* d, int vx, int vy)
    {
        // Integer division rounds down. With num 4 and den 1, View x 101 gives picture x 101 / 4 =
        // 25, so every View pixel in a magnified block maps to one picture pixel.
        return { vx * d->View()->ZoomDen / d->View()->ZoomNum,
            vy * d->View()->ZoomDen / d->View()->ZoomNum };
    }
    void MouseMoveOver(TMDIChild* d, QPoint at)
    {
        // No button is held, so this can only be a hover. The global position is mapped from the
        // same point, so both coordinates the handler may read agree.
        QMouseEvent move(QEvent::MouseMove, QPointF(at), d->findChild<QWidget*>("PaintBox1")->mapToGlobal(QPointF(at)), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the event at once, so the readout label is already updated when this
        // returns.
        QApplication::sendEvent(d->findChild<QWidget*>("PaintBox1"), &move);
    }

private slots:
    // Test mode sends QStandardPaths lookups to test locations, so the tests do not read or write
    // the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        form = std::make_unique<TMainForm>();
        // A fixed window size gives each document's viewport the same size from run to run, and
        // the scroll values the tests set depend on that.
        form->resize(1200, 900);
        form->show();
        // Waiting for exposure makes sure that later grabs of PaintBox1 render real pixels.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup()
    {
        // Destroying the form and settling lets deferred deletions finish before the next test
        // builds a new form.
        form.reset();
        Settle();
    }

    void renderSharesTheOriginalsPyramid()
    {
        // Without live correction an opened picture has nothing to compare with.
        Part<QAction>(*form, "LiveCorrection1")->setChecked(false);
        TMDIChild* original = Open(Pattern(120, 90), "p.bmp");
        // Render2Click opens the result as the active subwindow, which is how the next line finds
        // it.
        form->Render2Click();
        Settle();
        auto* result = qobject_cast<TMDIChild*>(form->Workspace()->activeSubWindow());
        QVERIFY(result && result != original);
        // The result's Original is the very pyramid object the original document holds, so the two
        // share it; no copy is made.
        QCOMPARE(result->View()->Original.get(), original->Document().Pyramid().get());
        // Only the result is linked: the original itself has no original.
        QVERIFY(!original->HasOriginal());
        QVERIFY(Part<QAction>(*form, "Compare1")->isEnabled());
        // The original's window may go; its picture stays for the result.
        original->close();
        Settle();
        QVERIFY(result->HasOriginal());
        // Level 0, row 5, byte 3 * 7 is the blue of pixel (7, 5), which the pattern sets to 7 %
        // 251 = 7. This shows the pyramid still holds the original's pixels after its window has
        // closed.
        QCOMPARE(result->View()->Original->Level(0).Bitmap->Row(5)[3 * 7], std::uint8_t(7));
        // An opened picture has nothing to compare with.
        TMDIChild* plain = Open(Pattern(50, 40), "q.bmp");
        form->Workspace()->setActiveSubWindow(plain);
        Settle();
        // Compare follows the active window, and this plain picture has no original to compare
        // with.
        QVERIFY(!Part<QAction>(*form, "Compare1")->isEnabled());
        Part<QAction>(*form, "LiveCorrection1")->setChecked(true);
    }

    void backslashShowsTheOriginalInPlace_data()
    {
        QTest::addColumn<int>("zoom");
        // The values are zoom indexes into the slider; the row names give the scale each one
        // shows.
        QTest::newRow("1:1") << 12;
        QTest::newRow("4:1") << 8;
        QTest::newRow("1:2") << 14;
    }
    void backslashShowsTheOriginalInPlace()
    {
        QFETCH(int, zoom);
        // At 700 x 500 the picture is larger than the viewport, so both scroll bars can move.
        auto [original, result] = ResultWithOriginal(700, 500);
        Zoom(result, zoom);
        result->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar()->setValue(37);
        result->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar()->setValue(21);
        Settle();
        // The positions are read back from the view rather than assumed to be 37 and 21, so the
        // checks hold even if the view adjusts the values it was given.
        const int hp = result->View()->HorzPosition(), vp = result->View()->VertPosition();
        // All three points are offset from the scroll origin, so they fall inside the visible area
        // for every zoom in the data.
        const QPoint points[] = { { hp + 3, vp + 5 }, { hp + 101, vp + 77 }, { hp + 250, vp + 160 } };
        // At a reduction the shown pixels are means of blocks; the check against the original's own window
        // below covers that zoom.
        const auto check = [&](bool invert, QImage& shown) {
            shown = Grab(result);
            for (QPoint v : points) {
                const QPoint p = PictureOf(result, v.x(), v.y());
                // Only zoom indexes up to 12, where each View pixel shows a single picture pixel,
                // are checked against the pattern. The 1:2 row relies on the comparison with the
                // original's own window instead.
                if (zoom <= 12)
                    QCOMPARE(Rgb(shown.pixel(v)), PatternRgb(p.x(), p.y(), invert));
            }
        };
        QImage before, held;
        // Before the key is pressed, the result shows the inverted pattern.
        check(true, before);
        QVERIFY(result->findChild<QLabel*>("ShownLabel")->text().contains("result"));
        // The key goes to the slider; the original stays shown only for as long as the key is
        // held.
        QTest::keyPress(result->findChild<QSlider*>("TrackBar1"), Qt::Key_Backslash);
        Settle();
        check(false, held);
        QVERIFY(result->findChild<QLabel*>("ShownLabel")->text().contains("original"));
        // Showing the original leaves scroll and zoom exactly as they were, so the two pictures
        // line up pixel for pixel.
        QCOMPARE(result->View()->HorzPosition(), hp);
        QCOMPARE(result->View()->VertPosition(), vp);
        QCOMPARE(result->View()->ZoomIndex, zoom);
        // What is shown is the original's view at this zoom: the original's own window shows the same pixels.
        Zoom(original, zoom);
        // The original's window gets the same zoom and scroll as the result, so its grab can be
        // compared point by point with the held image.
        original->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar()->setValue(37);
        original->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar()->setValue(21);
        Settle();
        const QImage own = Grab(original);
        for (QPoint v : points)
            QCOMPARE(held.pixel(v), own.pixel(v));
        // Guards against a held image that never changed, which would make the point checks above
        // pass without showing anything.
        QVERIFY(held != before);
        QTest::keyRelease(result->findChild<QSlider*>("TrackBar1"), Qt::Key_Backslash);
        Settle();
        // Releasing the key brings back exactly the image grabbed before the press.
        QCOMPARE(Grab(result), before);
        QVERIFY(result->findChild<QLabel*>("ShownLabel")->text().contains("result"));
    }

    // Backslash works in the active result whatever has the focus: a gamma field of it, or the MDI area.
    void backslashWhereverTheFocusIs()
    {
        TMDIChild* original = Open(Pattern(120, 90), "p.bmp");
        form->Render2Click();
        Settle();
        auto* result = qobject_cast<TMDIChild*>(form->Workspace()->activeSubWindow());
        QVERIFY(result && result != original && result->HasOriginal());
        // The first place is a field that accepts text and the second is the MDI area itself; both
        // must pass backslash on to the active result.
        QWidget* places[] = { result->findChild<QLineEdit*>("EditGammaG"), form->Workspace() };
        for (QWidget* focus : places) {
            QTest::keyPress(focus, Qt::Key_Backslash);
            // The key press is handled at once, with no settling, and only the active result
            // switches to its original.
            QVERIFY(result->OriginalShown());
            QVERIFY(!original->OriginalShown());
            QTest::keyRelease(focus, Qt::Key_Backslash);
            QVERIFY(!result->OriginalShown());
        }
        // The gamma field still shows the text for gamma 1, so the backslash was not typed into
        // it.
        QCOMPARE(result->findChild<QLineEdit*>("EditGammaG")->text(), KivGammaFieldText(1)); // nothing typed
    }

    void splitShowsOriginalLeftAndResultRight_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::newRow("1:1") << 12;
        // Index 4 is the 16:1 magnification, where one picture pixel covers a block of View
        // pixels.
        QTest::newRow("16:1") << 4;
    }
    void splitShowsOriginalLeftAndResultRight()
    {
        QFETCH(int, zoom);
        auto [original, result] = ResultWithOriginal(700, 500);
        Q_UNUSED(original);
        Zoom(result, zoom);
        // The result is made active because Compare acts on the active document.
        form->Workspace()->setActiveSubWindow(result);
        Settle();
        QVERIFY(Part<QAction>(*form, "Compare1")->isEnabled());
        Part<QAction>(*form, "Compare1")->trigger();
        Settle();
        QVERIFY(result->CompareShown());
        QCOMPARE(result->View()->Shows, KivViewShows::Split);
        QVERIFY(result->findChild<QLabel*>("ShownLabel")->text().contains("Original | result"));
        const int num = result->View()->ZoomNum;
        // Away from the divider and, at 16:1, in the middle of a pixel's block (off the grid).
        const auto check = [&](const char* when) {
            const QImage shown = Grab(result);
            const int divider = result->View()->DividerX();
            const int vp = result->View()->VertPosition();
            for (int offset : { -40, -9, 9, 40 }) {
                int vx = divider + offset;
                // Moves vx to the middle of its num-wide block. With num 16, vx 345 becomes 345 /
                // 16 * 16 + 8 = 344, well away from the block's edges.
                if (num > 1)
                    vx = vx / num * num + num / 2;
                // vy is taken 30 pixels below the top of the visible area and centred in its block
                // in the same way.
                const int vy = (vp + 30) / num * num + num / 2;
                const QPoint p = PictureOf(result, vx, vy);
                // Pixels left of the divider must show the original, which is not inverted; pixels
                // at or right of the divider must show the result, which is inverted.
                QVERIFY2(Rgb(shown.pixel(vx, vy)) == PatternRgb(p.x(), p.y(), vx >= divider),
                    qPrintable(QString("%1: view %2,%3 picture %4,%5 divider %6")
                                   .arg(when)
                                   .arg(vx)
                                   .arg(vy)
                                   .arg(p.x())
                                   .arg(p.y())
                                   .arg(divider)));
            }
        };
        check("at first");
        // Scrolling moves both halves together; the divider stays at its place in the window.
        const int client = result->View()->DividerX() - result->View()->HorzPosition();
        result->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar()->setValue(200);
        result->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar()->setValue(64);
        Settle();
        QCOMPARE(result->View()->DividerX() - result->View()->HorzPosition(), client);
        check("scrolled");
        // The divider follows a drag.
        const QPoint from(result->View()->DividerX() - result->View()->HorzPosition(), 50);
        // from is in window coordinates. Adding the scroll positions turns it into PaintBox1
        // coordinates, which is where the mouse events are sent.
        const QPoint start = from + QPoint(result->View()->HorzPosition(), result->View()->VertPosition());
        QTest::mousePress(result->findChild<QWidget*>("PaintBox1"), Qt::LeftButton, Qt::NoModifier, start);
        QTest::mouseMove(result->findChild<QWidget*>("PaintBox1"), start - QPoint(100, 0));
        QTest::mouseRelease(result->findChild<QWidget*>("PaintBox1"), Qt::LeftButton, Qt::NoModifier, start - QPoint(100, 0));
        Settle();
        // The divider lands exactly where the mouse was released, 100 pixels to the left of where
        // it started.
        QCOMPARE(result->View()->DividerX(), start.x() - 100);
        QVERIFY2(!result->IsPicking(), "a drag of the divider is no pick");
        check("dragged");
        // Zooming keeps the split.
        Zoom(result, zoom == 12 ? 4 : 12);
        check("zoomed");
        // Triggering Compare a second time turns the split off again.
        Part<QAction>(*form, "Compare1")->trigger();
        Settle();
        QCOMPARE(result->View()->Shows, KivViewShows::Result);
    }

    void readoutShowsThePictureValues_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::newRow("1:1") << 12;
        QTest::newRow("4:1") << 8;
        QTest::newRow("16:1") << 4;
        QTest::newRow("1:2") << 14;
        QTest::newRow("1:3") << 15;
    }
    void readoutShowsThePictureValues()
    {
        QFETCH(int, zoom);
        // The original is zoomed too, so that the same View point maps to the same picture pixel
        // in both windows.
        auto [original, result] = ResultWithOriginal(900, 700);
        Zoom(result, zoom);
        Zoom(original, zoom);
        result->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar()->setValue(30);
        result->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar()->setValue(10);
        Settle();
        // num and den are taken straight from the zoom table, independent of the view's own
        // fields, so a wrong view scale would show up here.
        const int num = KivImageShow::ZoomTable[zoom][0], den = KivImageShow::ZoomTable[zoom][1];
        for (QPoint v : { QPoint(31, 11), QPoint(100, 57), QPoint(333, 222) }) {
            MouseMoveOver(result, v);
            const QPoint p(v.x() * den / num, v.y() * den / num);
            // At a reduction, a View point can lie past the picture. With num 1 and den 3, View
            // point (333, 222) maps to (999, 666), beyond the width of 900, and the readout must
            // then be empty.
            if (p.x() >= 900 || p.y() >= 700) { // beyond the picture's edge at this reduction
                QVERIFY(result->findChild<QLabel*>("ReadoutLabel")->text().isEmpty());
                continue;
            }
            // The result's pixel value is the inverted pattern; the original's is the plain one.
            const auto after = PatternRgb(p.x(), p.y(), true);
            const auto before = PatternRgb(p.x(), p.y(), false);
            QCOMPARE(result->findChild<QLabel*>("ReadoutLabel")->text(),
                QString("x %1  y %2    R %3  G %4  B %5    original R %6  G %7  B %8")
                    .arg(p.x())
                    .arg(p.y())
                    .arg(after[0])
                    .arg(after[1])
                    .arg(after[2])
                    .arg(before[0])
                    .arg(before[1])
                    .arg(before[2]));
            // A picture without an original shows its own values only.
            MouseMoveOver(original, v);
            QCOMPARE(original->findChild<QLabel*>("ReadoutLabel")->text(),
                QString("x %1  y %2    R %3  G %4  B %5")
                    .arg(p.x())
                    .arg(p.y())
                    .arg(before[0])
                    .arg(before[1])
                    .arg(before[2]));
        }
        // Leaving the view clears it.
        QEvent leave(QEvent::Leave);
        // A Leave event on PaintBox1 is all it takes to clear the readout.
        QApplication::sendEvent(result->findChild<QWidget*>("PaintBox1"), &leave);
        QVERIFY(result->findChild<QLabel*>("ReadoutLabel")->text().isEmpty());
    }

    void undoAndRedoRestoreEveryKindOfChange()
    {
        TMDIChild* d = Open(Pattern(300, 200), "p.bmp");
        // states[0] is the freshly opened document. After each step, names[i] names the change
        // that turned states[i] into states[i + 1].
        std::vector<Shown> states { Read(d) };
        std::vector<QString> names;
        // Each step must change the snapshot and must show its name in the Undo action's text.
        const auto step = [&](const QString& name) {
            Settle();
            states.push_back(Read(d));
            names.push_back(name);
            QVERIFY2(states.back() != states[states.size() - 2], qPrintable(name));
            QCOMPARE(Part<QAction>(*form, "Undo1")->text(), "Undo " + name);
            QVERIFY(Part<QAction>(*form, "Undo1")->isEnabled());
        };
        QVERIFY(!Part<QAction>(*form, "Undo1")->isEnabled());
        // With nothing to undo, the action is disabled and its text has no name after it.
        QCOMPARE(Part<QAction>(*form, "Undo1")->text(), QString("Undo"));

        form->Addcolor1Click();
        step("add color");
        // A source and a destination pick as the add sequence runs them (a 4 x 3 block, its mean).
        d->PickColor(10.5L / 300, 20.5L / 200, 13.5L / 300, 22.5L / 200);
        step("pick source color");
        // After a source pick, the add sequence moves on to the destination button.
        QVERIFY(Part<QToolButton>(*form, "ToolButtonDest")->isChecked());
        d->PickColor(100.5L / 300, 50.5L / 200, 101.5L / 300, 51.5L / 200);
        step("pick destination color");
        form->Addflatcolor1Click();
        step("add flat color");
        d->PickColor(200.5L / 300, 150.5L / 200, 201.5L / 300, 151.5L / 200);
        step("pick source color");
        d->findChild<QLineEdit*>("EditGammaG")->setFocus();
        d->findChild<QLineEdit*>("EditGammaG")->selectAll();
        QTest::keyClicks(d->findChild<QLineEdit*>("EditGammaG"), "2.5");
        // Moving focus away from the gamma field is what commits the typed text as a step.
        d->findChild<QSlider*>("TrackBar1")->setFocus();
        step("gamma green");
        // The field shows the gamma in the current locale with two decimals.
        QCOMPARE(d->GammaText(1), QLocale().toString(2.5, 'f', 2));
        SelectPair(d, 5);
        // Selecting pair 5 is not a history step, so the last snapshot is replaced: undoing the
        // delete must bring back the selection as well.
        states.back() = Read(d); // a selection is no step: the delete's undo comes back to it
        form->Deletecolor1Click();
        step("delete color");
        // As Level and gamma does, through the hook: an anchor and a gamma.
        d->Model().Apply([](KivDocument& doc) {
            // Edit takes the name that the Undo action later shows, and a lambda that changes
            // pairs and gammas together, which makes them one step.
            return doc.Edit("level and gamma correction", [](KivPoints& pairs, KivGammaSet& gammas) {
                pairs.FindPair(1)->DestR = 1;
                pairs.FindPair(1)->TwoColors = true;
                gammas[2] = 50;
            });
        });
        step("level and gamma correction");
        form->Initcolortable1Click();
        step("init color table");
        // Init color table also resets the gammas: green shows 1.00 again in the locale's format.
        QCOMPARE(states.back().gammas[1], QLocale().toString(1.0, 'f', 2));

        // Undoes the steps from last to first. Each undo must restore the matching snapshot,
        // update the field's text and offer a redo under the same name.
        for (int i = static_cast<int>(names.size()) - 1; i >= 0; --i) {
            QCOMPARE(Part<QAction>(*form, "Undo1")->text(), "Undo " + names[i]);
            Part<QAction>(*form, "Undo1")->trigger();
            Settle();
            QCOMPARE(Read(d), states[i]);
            QCOMPARE(d->findChild<QLineEdit*>("EditGammaG")->text(), states[i].gammas[1]);
            QCOMPARE(Part<QAction>(*form, "Redo1")->text(), "Redo " + names[i]);
        }
        QVERIFY(!Part<QAction>(*form, "Undo1")->isEnabled());
        // Redoing them all in order must reach every later snapshot in turn.
        for (std::size_t i = 0; i < names.size(); ++i) {
            Part<QAction>(*form, "Redo1")->trigger();
            Settle();
            QCOMPARE(Read(d), states[i + 1]);
        }
        QVERIFY(!Part<QAction>(*form, "Redo1")->isEnabled());

        // Ctrl+Z and Ctrl+Y work from the keyboard, also with the focus in a gamma field.
        d->findChild<QLineEdit*>("EditGammaR")->setFocus();
        QTest::keySequence(form.get(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        Settle();
        QCOMPARE(Read(d), states[states.size() - 2]);
        QTest::keySequence(form.get(), QKeySequence(Qt::CTRL | Qt::Key_Y));
        Settle();
        QCOMPARE(Read(d), states.back());
        QTest::keySequence(form.get(), QKeySequence(Qt::CTRL | Qt::Key_Z));
        // Ctrl+Shift+Z redoes just like Ctrl+Y, so one undo followed by it returns to the last
        // state.
        QTest::keySequence(form.get(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        Settle();
        QCOMPARE(Read(d), states.back());
    }

    void newChangeAfterUndoDropsRedo()
    {
        TMDIChild* d = Open(Pattern(300, 200), "p.bmp");
        // Two steps are made, so that after one undo there is a redo left to lose.
        form->Addcolor1Click();
        form->Addflatcolor1Click();
        Settle();
        Part<QAction>(*form, "Undo1")->trigger();
        Settle();
        QVERIFY(Part<QAction>(*form, "Redo1")->isEnabled());
        QCOMPARE(Part<QAction>(*form, "Redo1")->text(), QString("Redo add flat color"));
        // Delete of an anchor changes nothing: no step, the redo stays.
        SelectPair(d, 0);
        form->Deletecolor1Click();
        Settle();
        QVERIFY(Part<QAction>(*form, "Redo1")->isEnabled());
        // Deleting pair 5 is a real step, so it drops the redo.
        SelectPair(d, 5);
        form->Deletecolor1Click();
        Settle();
        QVERIFY(!Part<QAction>(*form, "Redo1")->isEnabled());
        QCOMPARE(Part<QAction>(*form, "Undo1")->text(), QString("Undo delete color"));
        // The opened document has 5 pairs. Add color and add flat color make 7, the undo leaves 6,
        // and the delete leaves 5.
        QCOMPARE(d->Document().Pairs().Count, 5);
    }

    void eachDocumentHasItsOwnHistory()
    {
        TMDIChild* a = Open(Pattern(300, 200), "a.bmp");
        form->Addcolor1Click();
        Settle();
        TMDIChild* b = Open(Pattern(200, 100), "b.bmp");
        QCOMPARE(form->CurrentDocument(), b);
        // The new document b is current, and its history starts empty even though a already has a
        // step.
        QVERIFY2(!Part<QAction>(*form, "Undo1")->isEnabled(), "b has no steps");
        form->Addflatcolor1Click();
        form->Addflatcolor1Click();
        Settle();
        QCOMPARE(Part<QAction>(*form, "Undo1")->text(), QString("Undo add flat color"));
        Part<QAction>(*form, "Undo1")->trigger();
        Settle();
        // b dropped from 7 pairs to 6, and a still has the 6 from its own add color.
        QCOMPARE(b->Document().Pairs().Count, 6);
        QCOMPARE(a->Document().Pairs().Count, 6);
        SelectPair(b, -1); // else b stays current for picking into it
        form->Workspace()->setActiveSubWindow(a);
        Settle();
        QCOMPARE(form->CurrentDocument(), a);
        // Once a is active again, Undo offers a's own step, and a has no redo because nothing was
        // undone in a.
        QCOMPARE(Part<QAction>(*form, "Undo1")->text(), QString("Undo add color"));
        QVERIFY(!Part<QAction>(*form, "Redo1")->isEnabled());
        Part<QAction>(*form, "Undo1")->trigger();
        Settle();
        QCOMPARE(a->Document().Pairs().Count, 5);
        QCOMPARE(b->Document().Pairs().Count, 6);
        // A pick made in b into a's selected pair is a step of a's history, not of b's.
        SelectPair(a, 2);
        // An armed source pick keeps a current even when b's window becomes active.
        Part<QToolButton>(*form, "ToolButtonSour")->setChecked(true); // armed, the pick keeps a current while b is activated
        form->Workspace()->setActiveSubWindow(b);
        Settle();
        QCOMPARE(form->CurrentDocument(), a);
        const std::size_t bSteps = b->Document().History().UndoCount();
        b->PickColor(10.5L / 200, 10.5L / 100, 12.5L / 200, 12.5L / 100);
        Settle();
        // The pick is taken from b's pixels, yet b's history gains no step.
        QCOMPARE(b->Document().History().UndoCount(), bSteps);
        QCOMPARE(Part<QAction>(*form, "Undo1")->text(), QString("Undo pick source color"));
        const int pickedRed = a->Document().Pairs().FindPair(2)->SourceR;
        QVERIFY(pickedRed != 0);
        Part<QAction>(*form, "Undo1")->trigger();
        Settle();
        // Undoing the pick brings pair 2's red source back to 0.
        QCOMPARE(a->Document().Pairs().FindPair(2)->SourceR, 0);
        SelectPair(a, -1);
        Settle();

        // Without a current document the items are off.
        a->close();
        b->close();
        Settle();
        // With both windows closed there is no current document, and both items are disabled.
        QVERIFY(!Part<QAction>(*form, "Undo1")->isEnabled());
        QVERIFY(!Part<QAction>(*form, "Redo1")->isEnabled());
    }
};

QTEST_MAIN(TestCompare)
#include "tst_compare.moc"
