// The Level adjust dialog on a real calculation thread, and the Level and gamma command.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QAbstractButton>
#include <QTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include "app/MainForm.h"
#include "colorspace/KivColor.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureFile.h"
#include "document/qt/ChildWin.h"
#include "base/KivMatrix.h"
#include "base/KivProgress.h"
#include "calc/qt/Thread.h"
#include "levels/qt/Hyst.h"
#include "UiTestUtil.h"

namespace {

// Rows of flat colors, blue-green-red bytes from red, green, blue components.
KivPicture Stripes(int width, int height, const std::vector<QColor>& colors)
{
    KivPicture picture(width, height);
    for (int y = 0; y < height; ++y) {
        // Row y takes color y * count / height, so the colors split the rows into equal bands; for
        // example, 2 colors over 10 rows give rows 0 to 4 the first and rows 5 to 9 the second.
        const QColor& c = colors[static_cast<std::size_t>(y) * colors.size() / static_cast<std::size_t>(height)];
        for (int x = 0; x < width; ++x) {
            // Each pixel is 3 bytes, stored blue, green, red.
            std::uint8_t* p = picture.Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(c.blue());
            p[1] = static_cast<std::uint8_t>(c.green());
            p[2] = static_cast<std::uint8_t>(c.red());
        }
    }
    return picture;
}

// A horizontal grey ramp 0..255 with a tint: a picture with every level present.
KivPicture Ramp(int width, int height)
{
    KivPicture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Column x gets level x * 255 / (width - 1), so the first column is 0 and the last
            // 255; width must be at least 2. For width 64, column 1 gets 255 / 63 = 4.
            const int v = x * 255 / (width - 1);
            std::uint8_t* p = picture.Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(v * 3 / 4);
            p[1] = static_cast<std::uint8_t>(v);
            // Red adds y % 8, capped at 255, so rows differ slightly and the three channels never
            // match.
            p[2] = static_cast<std::uint8_t>(std::min(255, v + y % 8));
        }
    return picture;
}

bool IsBlack(QRgb pixel) { return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0; }
bool IsWhite(QRgb pixel) { return qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255; }

// The marker of level v with its top at row top: an 11 x 6 black triangle, tip at x = v + 6,
// base from v + 1 to v + 11, nothing black beside its tip.
bool MarkerAt(const QImage& image, int v, int top)
{
    // The tip row must be black only at v + 6; a black pixel on either side means this is not a
    // lone tip at that level.
    if (!IsBlack(image.pixel(v + 6, top)) || IsBlack(image.pixel(v + 5, top)) || IsBlack(image.pixel(v + 7, top)))
        return false;
    for (int x = v + 1; x <= v + 11; ++x)
        if (!IsBlack(image.pixel(x, top + 5)))
            return false;
    return true;
}

// The level columns of a histogram box that hold a white marker line.
QList<int> LineLevels(const QImage& box)
{
    QList<int> levels;
    for (int v = 0; v < 256; ++v) {
        bool line = true;
        // Level v is drawn at x = v + 6; rows 4 to 126 must all be white there, so the marker
        // triangle below does not count as a line.
        for (int y = 4; y < 127 && line; ++y)
            line = IsWhite(box.pixel(v + 6, y));
        if (line)
            levels << v;
    }
    return levels;
}

// RGB32 makes pixel() comparable with qRgb values and with IsBlack and IsWhite.
QImage Grab(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Runs act on the Level adjust dialog that the command opens; a guard rejects it should the test
// fail to close it.
bool WithDialog(TMainForm& form, const std::function<void(THystogram*)>& act)
{
    bool seen = false;
    // Timers of this call only: when the command opens nothing, they must not fire in a later one.
    QTimer opener;
    // A zero timer fires only once an event loop runs, which here is the modal loop of the dialog
    // the command opens; if the command opens no THystogram, act never runs and seen stays false.
    opener.setSingleShot(true);
    QObject::connect(&opener, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<THystogram*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        act(dialog);
    });
    opener.start(0);
    QTimer guard;
    guard.setSingleShot(true);
    // After 10 s, whatever modal dialog is still open is rejected, so a failing act cannot hang
    // the test run.
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    guard.start(10000);
    // Blocks until the command returns, so both timers still exist while they can fire and are
    // destroyed with this call.
    form.Levelandgammaadjust1Click();
    return seen;
}

QString PairText(const KivPoints& pairs, int index)
{
    // Formats a pair as its source triple, followed by " -> " and the destination when TwoColors
    // is set, or by " plain" otherwise.
    const KivPoint* p = pairs.FindPair(index);
    auto triple = [](int r, int g, int b) { return QString("(%1, %2, %3)").arg(r).arg(g).arg(b); };
    return triple(p->SourceR, p->SourceG, p->SourceB)
        + (p->TwoColors ? " -> " + triple(p->DestR, p->DestG, p->DestB) : QString(" plain"));
}

QStringList Anchors(const KivPoints& pairs)
{
    QStringList list;
    // Five pairs, indices 0 to 4; on a fresh document they read as CornerAnchors: black, red,
    // green, blue, white.
    for (int i = 0; i < 5; ++i)
        list << PairText(pairs, i);
    return list;
}

QStringList Gammas(const TMDIChild* document)
{
    // Reads the document window's three gamma edits by object name, in red, green, blue order.
    return { document->findChild<QLineEdit*>("EditGammaR")->text(), document->findChild<QLineEdit*>("EditGammaG")->text(), document->findChild<QLineEdit*>("EditGammaB")->text() };
}

const QStringList CornerAnchors = { "(0, 0, 0) plain", "(255, 0, 0) plain", "(0, 255, 0) plain", "(0, 0, 255) plain",
    "(255, 255, 255) plain" };

// Records the captions and maxima of the progress operations.
class RecordingProgress : public KivProgressDisplay {
public:
    void Start(int maximum, const std::string& caption) override
    {
        // Each Start adds one entry such as "Image scaling 256", so the test can check the order
        // and maximum of every operation.
        Operations << QString("%1 %2").arg(QString::fromStdString(caption)).arg(maximum);
        maximum_ = maximum;
    }
    // Only the latest position is kept.
    void SetPosition(int position) override { Last = position; }
    int Maximum() const override { return maximum_; }
    void Hide() override { Operations << "hide"; }

    QStringList Operations;
    int Last = -1;

private:
    int maximum_ = 0;
};

int Brightest(const KivPicture& picture)
{
    int brightest = 0;
    for (int y = 0; y < picture.Height(); ++y)
        for (int i = 0; i < 3 * picture.Width(); ++i)
            brightest = std::max<int>(brightest, picture.Row(y)[i]);
    return brightest;
}

bool Same(const KivPicture& a, const KivPicture& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Row(y), b.Row(y), 3 * static_cast<std::size_t>(a.Width())) != 0)
            return false;
    return true;
}

// Moves the picture into the owning pointer that NewDocument takes.
std::unique_ptr<KivPicture> Owned(KivPicture picture) { return std::make_unique<KivPicture>(std::move(picture)); }

} // namespace

class TestLevels : public QObject {
    Q_OBJECT

    KivColor space;
    // Rebuilt around every test by init and cleanup; dialog is built on *calc, so calc must
    // outlive it.
    std::unique_ptr<TThrCalc> calc;
    std::unique_ptr<THystogram> dialog;

    // Shows the dialog on the picture with identity values, as the command does.
    void Open(const KivPicture& picture)
    {
        // KivMatrix's constructor takes a non-const picture, hence the cast.
        KivMatrix pixels(const_cast<KivPicture&>(picture));
        // The values go in before show, which fills the edits from them and posts the first
        // preview request.
        dialog->SetLevels(KivLevelSettings {});
        for (long double& g : dialog->Gamma)
            g = 1;
        dialog->CalculateHistograms(pixels);
        dialog->ScaleImage(picture);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Waits until the thread has answered the newest request.
    static bool WaitForPreview(const THystogram& on, const TThrCalc& thread)
    {
        return QTest::qWaitFor(
            [&] { return thread.JobState(KivSlotLevel) == KivJobDone && !on.After.Empty(); }, 5000);
    }
    bool WaitForPreview() { return WaitForPreview(*dialog, *calc); }

private slots:
    // OK would lose an anchor edited beyond what levels say: the user is asked, and Replace is one undo step.
    void editedAnchorsAreReplacedOnlyWhenTheUserAgrees()
    {
        TMainForm form;
        form.show();
        TMDIChild* document = form.NewDocument("ramp.bmp", Owned(Ramp(64, 48)), 0);
        EditPairs(document, [](KivPoints& pairs) {
            // Anchor 1 (red) gets a destination that no level values would produce here, so OK has
            // something to lose.
            KivPoint* red = pairs.FindPair(1);
            red->TwoColors = true;
            red->DestR = 255, red->DestG = 128, red->DestB = 0; // red to orange
        });
        const QStringList edited = Anchors(document->Document().Pairs());
        const QStringList before = edited;
        // The first pass declines and the second agrees; each pass opens the dialog afresh through
        // WithDialog.
        for (const bool replace : { false, true }) {
            QString asked;
            const bool seen = WithDialog(form, [&](THystogram* dialog) {
                dialog->EditMaxR->setText("200");
                // Queued before the OK click: the question box runs its own modal loop inside the
                // click, and this zero timer fires within it.
                QTimer::singleShot(0, [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    if (!box)
                        return;
                    asked = box->text();
                    for (QAbstractButton* button : box->buttons())
                        if ((button->text() == "Replace") == replace && box->buttonRole(button) != QMessageBox::NoRole) {
                            button->click();
                            return;
                        }
                });
                dialog->Button1->click();
            });
            QVERIFY(seen);
            QCOMPARE(asked, QString("Replace the edited anchors with these levels?"));
            // Declining must leave the anchors exactly as edited.
            if (!replace)
                QCOMPARE(Anchors(document->Document().Pairs()), edited);
        }
        QVERIFY(Anchors(document->Document().Pairs()) != before);
        // The replacement is one undo step named after the command, and a single Undo restores the
        // edited anchors.
        QCOMPARE(QString::fromStdString(document->Document().History().UndoName()), QString("level and gamma correction"));
        form.Undo1Click();
        QCOMPARE(Anchors(document->Document().Pairs()), before);
    }

    void init()
    {
        calc = std::make_unique<TThrCalc>(space);
        calc->start(QThread::LowPriority);
        dialog = std::make_unique<THystogram>(*calc);
    }
    void cleanup()
    {
        // The thread goes first, so no completion reaches a freed dialog.
        calc->Stop();
        // The dialog goes before calc because it was built on *calc.
        dialog.reset();
        calc.reset();
    }

    void layoutLinesUpLevels()
    {
        QCOMPARE(dialog->windowTitle(), QString("Level adjust"));
        QCOMPARE(dialog->size(), QSize(556, 553));
        QWidget* histograms[4] = { dialog->PaintBoxR, dialog->PaintBoxG, dialog->PaintBoxB, dialog->PaintBoxRGB };
        QWidget* ramps[4] = { dialog->ImageR, dialog->ImageG, dialog->ImageB, dialog->ImageRGB };
        QWidget* sliders[4]
            = { dialog->PaintBoxSlideR, dialog->PaintBoxSlideG, dialog->PaintBoxSlideB, dialog->PaintBoxSlideRGB };
        for (int c = 0; c < 4; ++c)
            for (int v : { 0, 1, 128, 255 }) {
                // Level v sits at x = v + 6 in the histogram and slider boxes but at x = v in the
                // ramp strips; all three must meet in dialog coordinates for levels 0, 1, 128 and
                // 255.
                const int x = histograms[c]->mapTo(dialog.get(), QPoint(v + 6, 0)).x();
                QCOMPARE(ramps[c]->mapTo(dialog.get(), QPoint(v, 0)).x(), x);
                QCOMPARE(sliders[c]->mapTo(dialog.get(), QPoint(v + 6, 0)).x(), x);
            }
        // The ramps: column v of the red strip is (v, 0, 0); the combined strip has three bands.
        const QImage red = Grab(dialog->ImageR), all = Grab(dialog->ImageRGB);
        QCOMPARE(red.pixel(77, 6), qRgb(77, 0, 0));
        // Rows 1, 5 and 10 of the combined strip fall in its red, green and blue bands.
        QCOMPARE(all.pixel(200, 1), qRgb(200, 0, 0));
        QCOMPARE(all.pixel(200, 5), qRgb(0, 200, 0));
        QCOMPARE(all.pixel(200, 10), qRgb(0, 0, 200));
        QCOMPARE(dialog->EditMinRGB->geometry(), QRect(283, 164, 40, 21));
        QCOMPARE(dialog->EditMaxG->width(), 35);
        QCOMPARE(dialog->Button1->text(), QString("OK"));
        QCOMPARE(dialog->GroupBox2->title(), QString("Combined"));
    }

    void freshValuesShowInCombinedEdits()
    {
        Open(Ramp(64, 48));
        // The five columns are Min, Gamma, Max, OutMin and OutMax; row 3 of Edits and Valid is the
        // combined one.
        const char* expected[5] = { "0", "1.00", "255", "0", "255" };
        for (int p = 0; p < 5; ++p) {
            QCOMPARE(dialog->Edits[3][p]->text(), QString(expected[p]));
            QVERIFY(dialog->Valid[3][p]);
            for (int c = 0; c < 3; ++c)
                QCOMPARE(dialog->Edits[c][p]->text(), QString(expected[p]));
        }
        QVERIFY(dialog->PreviewRequests > 0);
        // Differing channels leave the combined edit empty and its marker undrawn.
        dialog->EditMaxG->setText("200");
        QCOMPARE(dialog->EditMaxRGB->text(), QString());
        QVERIFY(!dialog->Valid[3][KivLevelMax]);
        // In the combined box, Min at 0 and gamma at floor(0 + 0.5 x 255 + 0.5) = 128 stay, while
        // Max is undrawn because green's Max differs.
        QCOMPARE(LineLevels(Grab(dialog->PaintBoxRGB)), (QList<int> { 0, 128 }));
        QCOMPARE(LineLevels(Grab(dialog->PaintBoxG)), (QList<int> { 0, 100, 200 })); // gamma at 0 + 0.5 x 200
    }

    void markersStandUnderTheirLevels()
    {
        Open(Ramp(64, 48));
        dialog->EditMinR->setText("37");
        dialog->EditMaxR->setText("201");
        dialog->EditGammaR->setText("2");
        dialog->EditOutMinR->setText("12");
        dialog->EditOutMaxR->setText("250");
        // Gamma 2 stands at floor(37 + 0.25 x 164 + 0.5) = 78.
        const QImage box = Grab(dialog->PaintBoxR);
        QCOMPARE(LineLevels(box), (QList<int> { 37, 78, 201 }));
        for (int v : { 37, 78, 201 })
            QVERIFY2(MarkerAt(box, v, 127), qPrintable(QString::number(v)));
        // The columns of levels 0 and 255 are black on row 126, just above the markers.
        QVERIFY(IsBlack(box.pixel(6, 126)) && IsBlack(box.pixel(261, 126)));
        const QImage slider = Grab(dialog->PaintBoxSlideR);
        // Output markers have their tip on row 0 of the slider box, while input markers have
        // theirs on row 127 of the histogram box.
        QVERIFY(MarkerAt(slider, 12, 0));
        QVERIFY(MarkerAt(slider, 250, 0));
        // A gamma below 0.01 typed while valid is kept, with two decimals as every gamma, and stands at level 0.
        dialog->EditGammaR->setText("0.005");
        QVERIFY(dialog->Valid[0][KivLevelGamma]);
        QCOMPARE(static_cast<double>(dialog->Gamma[0]), 0.01);
        QCOMPARE(LineLevels(Grab(dialog->PaintBoxR)), (QList<int> { 0, 37, 201 }));
    }

    void combinedMinWritesChannelsAndRequestsOnePreview()
    {
        Open(Ramp(64, 48));
        const int before = dialog->PreviewRequests;
        dialog->EditMinRGB->setText("40");
        for (QLineEdit* edit : { dialog->EditMinR, dialog->EditMinG, dialog->EditMinB })
            QCOMPARE(edit->text(), QString("40"));
        for (int c = 0; c < 3; ++c)
            QCOMPARE(dialog->Min[c], 40);
        // Writing three channels through one combined edit costs a single preview request.
        QCOMPARE(dialog->PreviewRequests, before + 1);
        // Levels holds Min and Max of red, green and blue, then OutMin and OutMax of each; index 2
        // is green's Min and index 9 is green's OutMax.
        const int levels[12] = { 40, 255, 40, 255, 40, 255, 0, 255, 0, 255, 0, 255 };
        QVERIFY(std::equal(std::begin(levels), std::end(levels), dialog->LastRequest.Levels));
    }

    void clearingCombinedMinKeepsChannels()
    {
        Open(Ramp(64, 48));
        dialog->EditMinRGB->setText("25");
        dialog->EditMinRGB->setText("");
        // Emptying the combined edit empties the channel edits but keeps their stored values and
        // valid flags. Only the combined flag goes invalid, the last request still carries 25, and
        // OK accepts.
        for (int c = 0; c < 3; ++c) {
            QCOMPARE(dialog->Edits[c][KivLevelMin]->text(), QString());
            QCOMPARE(dialog->Min[c], 25);
            QVERIFY(dialog->Valid[c][KivLevelMin]);
        }
        QVERIFY(!dialog->Valid[3][KivLevelMin]);
        QCOMPARE(dialog->LastRequest.Levels[2], 25);
        dialog->Button1->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

    void outOfRangeIsStoredAndAccepted()
    {
        Open(Ramp(64, 48));
        dialog->EditMinR->setText("300");
        QCOMPARE(dialog->Min[0], 300);
        QVERIFY(dialog->Valid[0][KivLevelMin]);
        QCOMPARE(dialog->EditMinRGB->text(), QString());
        // Levels[0] is red's Min, sent unclamped.
        QCOMPARE(dialog->LastRequest.Levels[0], 300);
        // Off the box: only Gamma and Max stay in view.
        // Off the box: Min at 300 and Gamma at floor(300 - 22.5 + 0.5) = 278; only Max stays in view.
        QCOMPARE(LineLevels(Grab(dialog->PaintBoxR)), (QList<int> { 255 }));
        dialog->Button1->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }

    void unreadableGammaHidesMarkerAndOkCancels()
    {
        Open(Ramp(64, 48));
        QCOMPARE(LineLevels(Grab(dialog->PaintBoxG)), (QList<int> { 0, 128, 255 }));
        const int before = dialog->PreviewRequests;
        dialog->EditGammaG->setText("abc");
        QVERIFY(!dialog->Valid[1][KivLevelGamma]);
        QCOMPARE(static_cast<double>(dialog->Gamma[1]), 1.0); // kept
        // The unparsed gamma keeps its old value but loses its marker: only Min at 0 and Max at
        // 255 remain.
        QCOMPARE(LineLevels(Grab(dialog->PaintBoxG)), (QList<int> { 0, 255 }));
        QCOMPARE(dialog->EditGammaRGB->text(), QString());
        // While any channel value is invalid, no request is posted.
        QCOMPARE(dialog->PreviewRequests, before);

        // The next request empties the After box instead of posting.
        dialog->After = KivPicture(4, 4);
        dialog->EditMinR->setText("3");
        QVERIFY(dialog->After.Empty());
        QCOMPARE(dialog->PreviewRequests, before);

        // With an invalid value in place, OK ends as Rejected, just like Cancel.
        dialog->Button1->click();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // "#" in a channel edit changes nothing.
        dialog->show();
        dialog->EditMaxB->setText("#");
        QCOMPARE(dialog->Max[2], 255);
        QVERIFY(dialog->Valid[2][KivLevelMax]);
        // In the combined edit, "#" invalidates only the combined Max and empties the channel
        // edits, while their stored Max stays 255.
        dialog->EditMaxRGB->setText("#");
        QVERIFY(!dialog->Valid[3][KivLevelMax]);
        QCOMPARE(dialog->EditMaxR->text(), QString());
        QCOMPARE(dialog->Max[0], 255);
    }

    void overlappingMarkersFollowTheDirection_data()
    {
        // A marker at level v is hit for x = v to v + 11, and a drag sets the level to x - 6, so a
        // move to 90 gives 84. When one press hits several markers, the first move picks one: left
        // takes the lower, right the upper, and a move that stays put takes the upper. Output
        // levels stop at 255.
        QTest::addColumn<QString>("box"); // "histogram" or "slider"
        QTest::addColumn<int>("low");
        QTest::addColumn<QString>("gamma");
        QTest::addColumn<int>("high");
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<QString>("expected"); // low, gamma, high texts after the moves
        // Min 100, Max 105, gamma at floor(100 + 2.5 + 0.5) = 103: a press at 106 hits all three.
        QTest::newRow("three, left drags Min") << "histogram" << 100 << "1.00" << 105 << QList<int> { 106, 90 }
                                               << "84 1.00 105";
        QTest::newRow("three, right drags Max") << "histogram" << 100 << "1.00" << 105 << QList<int> { 106, 120 }
                                                << "100 1.00 114";
        QTest::newRow("three, still then left keeps Max")
            << "histogram" << 100 << "1.00" << 105 << QList<int> { 106, 106, 60 } << "100 1.00 54";
        // Gamma 5 between 100 and 200 stands at 103, overlapping Min only.
        QTest::newRow("min and gamma, left drags Min")
            << "histogram" << 100 << "5.00" << 200 << QList<int> { 105, 96 } << "90 5.00 200";
        QTest::newRow("min and gamma, right drags Gamma") // ln(0.54) / ln(0.5) = 0.889
            << "histogram" << 100 << "5.00" << 200 << QList<int> { 105, 160 } << "100 0.89 200";
        QTest::newRow("min and gamma, still keeps Gamma")
            << "histogram" << 100 << "5.00" << 200 << QList<int> { 105, 105, 20 } << "100 5.00 200";
        // Gamma 0.02 between 0 and 200 stands at 197, overlapping Max only.
        QTest::newRow("gamma and max, left drags Gamma") // ln(0.72) / ln(0.5) = 0.474
            << "histogram" << 0 << "0.02" << 200 << QList<int> { 203, 150 } << "0 0.47 200";
        QTest::newRow("gamma and max, right drags Max")
            << "histogram" << 0 << "0.02" << 200 << QList<int> { 203, 220 } << "0 0.02 214";
        QTest::newRow("outputs, left drags OutMin") << "slider" << 100 << "" << 104 << QList<int> { 106, 50 }
                                                    << "44 104";
        QTest::newRow("outputs, right drags OutMax") << "slider" << 100 << "" << 104 << QList<int> { 106, 107 }
                                                     << "100 101";
        QTest::newRow("outputs, past the end") << "slider" << 100 << "" << 104 << QList<int> { 106, 400 }
                                               << "100 255";
    }

    void overlappingMarkersFollowTheDirection()
    {
        QFETCH(QString, box);
        QFETCH(int, low);
        QFETCH(QString, gamma);
        QFETCH(int, high);
        QFETCH(QList<int>, moves);
        QFETCH(QString, expected);
        Open(Ramp(64, 48));
        QWidget* widget;
        QString actual;
        if (box == "histogram") {
            dialog->EditMinB->setText(QString::number(low));
            dialog->EditMaxB->setText(QString::number(high));
            dialog->EditGammaB->setText(gamma);
            widget = dialog->PaintBoxB;
        } else {
            dialog->EditOutMinB->setText(QString::number(low));
            dialog->EditOutMaxB->setText(QString::number(high));
            widget = dialog->PaintBoxSlideB;
        }
        // All events use y = 2: the press at the first x, each further x as a move, then the
        // release at the last x.
        QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(moves[0], 2));
        for (int i = 1; i < moves.size(); ++i)
            QTest::mouseMove(widget, QPoint(moves[i], 2));
        QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(moves.last(), 2));
        if (box == "histogram")
            actual = dialog->EditMinB->text() + " " + dialog->EditGammaB->text() + " " + dialog->EditMaxB->text();
        else
            actual = dialog->EditOutMinB->text() + " " + dialog->EditOutMaxB->text();
        QCOMPARE(actual, expected);
    }

    void missesAndOtherButtonsDragNothing()
    {
        Open(Ramp(64, 48));
        // Between the markers, and with the right button on a marker.
        QTest::mousePress(dialog->PaintBoxR, Qt::LeftButton, {}, QPoint(60, 50));
        QTest::mouseMove(dialog->PaintBoxR, QPoint(30, 50));
        QTest::mouseRelease(dialog->PaintBoxR, Qt::LeftButton, {}, QPoint(30, 50));
        QTest::mousePress(dialog->PaintBoxR, Qt::RightButton, {}, QPoint(5, 50));
        QTest::mouseMove(dialog->PaintBoxR, QPoint(30, 50));
        QTest::mouseRelease(dialog->PaintBoxR, Qt::RightButton, {}, QPoint(30, 50));
        QCOMPARE(dialog->EditMinR->text(), QString("0"));
        QCOMPARE(dialog->EditGammaR->text(), QString("1.00"));
        QCOMPARE(dialog->EditMaxR->text(), QString("255"));
        // The hit zone of Min at 0 is x = 0 to 11.
        QTest::mousePress(dialog->PaintBoxR, Qt::LeftButton, {}, QPoint(11, 50));
        QTest::mouseMove(dialog->PaintBoxR, QPoint(26, 50));
        QTest::mouseRelease(dialog->PaintBoxR, Qt::LeftButton, {}, QPoint(26, 50));
        // 26 - 6 = 20: the level follows the pointer's x less 6, not the distance moved, which
        // would have given 15.
        QCOMPARE(dialog->EditMinR->text(), QString("20"));
        QCOMPARE(dialog->EditMinRGB->text(), QString()); // red alone changed
    }

    void combinedDragWritesAllChannels()
    {
        Open(Ramp(64, 48));
        const int before = dialog->PreviewRequests;
        // 263 lies in Max's hit zone 255 to 266, and the last move to 206 gives 206 - 6 = 200.
        QTest::mousePress(dialog->PaintBoxRGB, Qt::LeftButton, {}, QPoint(263, 60));
        QTest::mouseMove(dialog->PaintBoxRGB, QPoint(240, 60));
        QTest::mouseMove(dialog->PaintBoxRGB, QPoint(206, 60));
        QTest::mouseRelease(dialog->PaintBoxRGB, Qt::LeftButton, {}, QPoint(206, 60));
        // Index 3, the combined row, takes the same Max.
        for (int c = 0; c < 4; ++c)
            QCOMPARE(dialog->Max[c], 200);
        QCOMPARE(dialog->EditMaxG->text(), QString("200"));
        QCOMPARE(dialog->PreviewRequests, before + 2); // one per move
    }

    void extremeStoredValuesPaintAndDrag()
    {
        // Out of range but parsed: stored while the flags stay valid, drawn off the box, and the
        // gamma between them still follows a drag (its marker stands at 0 + 0.5 x 2^32 - 2^31 = 0).
        Open(Ramp(64, 48));
        dialog->EditMinR->setText("-2147483648");
        dialog->EditMaxR->setText("2147483647");
        // -2147483648 arrives as INT_MIN, written as -2147483647 - 1 because 2147483648 alone does
        // not fit an int.
        QCOMPARE(dialog->Min[0], -2147483647 - 1);
        QCOMPARE(dialog->Max[0], 2147483647);
        QCOMPARE(LineLevels(Grab(dialog->PaintBoxR)), (QList<int> { 0 }));
        dialog->EditGammaR->setText("1"); // the drag shows itself by rewriting the text
        // The press at 5 hits only the gamma marker at level 0 (zone 0 to 11). At level 100 the
        // ratio (100 + 2^31) / (2^32 - 1) is just over 0.5, so the gamma comes out 1.00 again and
        // the extreme Max is sent unchanged.
        QTest::mousePress(dialog->PaintBoxR, Qt::LeftButton, {}, QPoint(5, 60));
        QTest::mouseMove(dialog->PaintBoxR, QPoint(106, 60));
        QTest::mouseRelease(dialog->PaintBoxR, Qt::LeftButton, {}, QPoint(106, 60));
        QCOMPARE(dialog->EditGammaR->text(), QString("1.00"));
        QCOMPARE(dialog->LastRequest.Levels[1], 2147483647);
    }

    void gammaDraggedToAnEndStays()
    {
        Open(Ramp(64, 48));
        dialog->EditMinR->setText("50");
        dialog->EditMaxR->setText("200");
        // Gamma 1 stands at 125; dragged to level 80: ln(30 / 150) / ln(0.5) = 2.32.
        QTest::mousePress(dialog->PaintBoxR, Qt::LeftButton, {}, QPoint(133, 60));
        QTest::mouseMove(dialog->PaintBoxR, QPoint(86, 60));
        QCOMPARE(dialog->EditGammaR->text(), QString("2.32"));
        // 56 and 206 put the level exactly on Min and on Max, and the others go beyond the ends;
        // none of them changes the gamma from 2.32.
        for (int x : { 56, 30, 206, 262, 600, -40 }) {
            QTest::mouseMove(dialog->PaintBoxR, QPoint(x, 60));
            QCOMPARE(dialog->EditGammaR->text(), QString("2.32"));
        }
        QTest::mouseRelease(dialog->PaintBoxR, Qt::LeftButton, {}, QPoint(50, 60));
        // Dragging the gamma never moves Min or Max, even when the release lands on Min's level.
        QCOMPARE(dialog->Min[0], 50);
        QCOMPARE(dialog->Max[0], 200);
        // Moves without the button do nothing.
        QTest::mouseMove(dialog->PaintBoxR, QPoint(150, 60));
        QCOMPARE(dialog->EditGammaR->text(), QString("2.32"));
    }

    void clipRangeButtons_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("expected"); // Min and Max of red, green, blue
        // 81 pixels: threshold 0, so 0 and 255 whatever the picture.
        QTest::newRow("under 100 pixels") << 9 << 9 << "0 255 0 255 0 255";
        // 100 pixels of (128, 90, 30): threshold 1 stops at the color itself.
        QTest::newRow("100 pixels") << 10 << 10 << "128 128 90 90 30 30";
    }

    void clipRangeButtons()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, expected);
        Open(Stripes(width, height, { QColor(128, 90, 30) }));
        // Red Min and green Max are moved off first, so the result shows that Button4 rewrote
        // them.
        dialog->EditMinR->setText("30");
        dialog->EditMaxG->setText("100");
        dialog->Button4->click();
        QString actual;
        for (QLineEdit* edit : { dialog->EditMinR, dialog->EditMaxR, dialog->EditMinG, dialog->EditMaxG,
                 dialog->EditMinB, dialog->EditMaxB })
            actual += (actual.isEmpty() ? "" : " ") + edit->text();
        QCOMPARE(actual, expected);
        // The stored values must match the edits, not only the texts.
        QCOMPARE(QString("%1 %2 %3 %4 %5 %6")
                     .arg(dialog->Min[0])
                     .arg(dialog->Max[0])
                     .arg(dialog->Min[1])
                     .arg(dialog->Max[1])
                     .arg(dialog->Min[2])
                     .arg(dialog->Max[2]),
            expected);
    }

    void combinedButtonsWriteAllChannels()
    {
        // Combined samples: 30, 90 and 128, equally often; its median is 90.
        Open(Stripes(10, 12, { QColor(128, 90, 30) }));
        // Button3 sets the combined range to the lowest and highest combined samples, 30 and 128,
        // in every channel.
        dialog->Button3->click();
        QCOMPARE(dialog->EditMinRGB->text(), QString("30"));
        QCOMPARE(dialog->EditMaxRGB->text(), QString("128"));
        for (int c = 0; c < 3; ++c) {
            QCOMPARE(dialog->Min[c], 30);
            QCOMPARE(dialog->Max[c], 128);
        }
        // Gamma putting 90 halfway between 30 and 128: ln(60 / 98) / ln(0.5) = 0.708.
        dialog->Button6->click();
        for (QLineEdit* edit : { dialog->EditGammaR, dialog->EditGammaG, dialog->EditGammaB, dialog->EditGammaRGB })
            QCOMPARE(edit->text(), QString("0.71"));
    }

    void separatedGammaButton()
    {
        // Red median 64 in 0..255 gives ln(64 / 255) / ln(0.5) = 1.99; green's median 255 is on its Max
        // and blue's median 0 on its Min: both keep their gamma.
        Open(Stripes(8, 8, { QColor(64, 255, 0) }));
        // Green's gamma is set to 2.50 first, so finding it unchanged shows that the button
        // skipped green.
        dialog->EditGammaG->setText("2.50");
        dialog->Button5->click();
        QCOMPARE(dialog->EditGammaR->text(), QString("1.99"));
        QCOMPARE(dialog->EditGammaG->text(), QString("2.50"));
        QCOMPARE(dialog->EditGammaB->text(), QString("1.00"));
    }

    void previewReadyIgnoresAnIdleSlot()
    {
        // Nothing was posted: a completion call is not for this dialog's newest request.
        QCOMPARE(calc->JobState(KivSlotLevel), int(KivJobIdle));
        dialog->PreviewReady(KivPicture(3, 3));
        QVERIFY(dialog->After.Empty());
    }

    void commandWritesTheLevelPairs_data()
    {
        QTest::addColumn<QStringList>("edits"); // edit name, text, ...
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("anchors");
        QTest::addColumn<QStringList>("gammas");
        QTest::newRow("fresh, OK") << QStringList {} << true << CornerAnchors
                                   << QStringList { "1.00", "1.00", "1.00" };
        // A destination is shown only where it differs from the source; red's OutMax moves both
        // the red and the white anchor.
        QTest::newRow("red OutMax 200") << QStringList { "EditOutMaxR", "200" } << true
                                        << QStringList { "(0, 0, 0) plain", "(255, 0, 0) -> (200, 0, 0)",
                                               "(0, 255, 0) plain", "(0, 0, 255) plain",
                                               "(255, 255, 255) -> (200, 255, 255)" }
                                        << QStringList { "1.00", "1.00", "1.00" };
        QTest::newRow("Min 10 everywhere") << QStringList { "EditMinRGB", "10" } << true
                                           << QStringList { "(10, 10, 10) -> (0, 0, 0)", "(255, 0, 0) plain",
                                                  "(0, 255, 0) plain", "(0, 0, 255) plain",
                                                  "(255, 255, 255) plain" }
                                           << QStringList { "1.00", "1.00", "1.00" };
        QTest::newRow("red Max and OutMax 200")
            << QStringList { "EditMaxR", "200", "EditOutMaxR", "200" } << true
            << QStringList { "(0, 0, 0) plain", "(200, 0, 0) plain", "(0, 255, 0) plain", "(0, 0, 255) plain",
                   "(200, 255, 255) plain" }
            << QStringList { "1.00", "1.00", "1.00" };
        // OutMin 300 for green shows as 255 in the black anchor's destination, and 0.456 reaches
        // the document as 0.46.
        QTest::newRow("gammas in two decimals")
            << QStringList { "EditGammaR", "2.5", "EditGammaB", "0.456", "EditOutMinG", "300" } << true
            << QStringList { "(0, 0, 0) -> (0, 255, 0)", "(255, 0, 0) plain", "(0, 255, 0) plain",
                   "(0, 0, 255) plain", "(255, 255, 255) plain" }
            << QStringList { "2.50", "1.00", "0.46" };
        QTest::newRow("Cancel") << QStringList { "EditMinRGB", "10", "EditGammaR", "2" } << false << CornerAnchors
                                << QStringList { "1.00", "1.00", "1.00" };
        QTest::newRow("OK with a value that does not parse")
            << QStringList { "EditMinR", "10", "EditGammaG", "abc" } << true << CornerAnchors
            << QStringList { "1.00", "1.00", "1.00" };
    }

    void commandWritesTheLevelPairs()
    {
        QFETCH(QStringList, edits);
        QFETCH(bool, ok);
        QFETCH(QStringList, anchors);
        QFETCH(QStringList, gammas);
        TMainForm form;
        form.show();
        TMDIChild* document = form.NewDocument("ramp.bmp", Owned(Ramp(64, 48)), 0);
        int counted = 0;
        QObject::connect(&document->Model(), &DocumentModel::changed, [&counted] { ++counted; });
        const bool seen = WithDialog(form, [&](THystogram* dialog) {
            // edits holds pairs of an edit's object name in the dialog and the text to type into
            // it.
            for (int i = 0; i + 1 < edits.size(); i += 2)
                dialog->findChild<QLineEdit*>(edits[i])->setText(edits[i + 1]);
            (ok ? dialog->Button1 : dialog->Button2)->click();
        });
        QVERIFY(seen);
        QCOMPARE(Anchors(document->Document().Pairs()), anchors);
        QCOMPARE(Gammas(document), gammas);
        // The command rewrites the five anchors in place and never adds pairs.
        QCOMPARE(document->Document().Pairs().Count, 5);
        // An OK that changes nothing tells nothing (and leaves no undo step).
        const bool changed = ok && !edits.isEmpty() && !edits.contains("abc");
        QCOMPARE(counted, changed ? 1 : 0);

        // A change is one undo step back to the corners and gammas of 1.
        QCoreApplication::processEvents();
        const QStringList ones { "1.00", "1.00", "1.00" };
        // Undo must be enabled exactly when the anchors or gammas differ from the fresh ones.
        const bool stepped = anchors != CornerAnchors || gammas != ones;
        QCOMPARE(Part<QAction>(form, "Undo1")->isEnabled(), stepped);
        if (stepped) {
            QCOMPARE(Part<QAction>(form, "Undo1")->text(), QString("Undo level and gamma correction"));
            Part<QAction>(form, "Undo1")->trigger();
            QCOMPARE(Anchors(document->Document().Pairs()), CornerAnchors);
            QCOMPARE(Gammas(document), ones);
        }
    }

    void commandReadsTheDocumentBack()
    {
        TMainForm form;
        form.show();
        TMDIChild* document = form.NewDocument("ramp.bmp", Owned(Ramp(64, 48)), 0);
        QVERIFY(WithDialog(form, [](THystogram* dialog) {
            dialog->EditMinRGB->setText("10");
            dialog->EditMaxB->setText("240");
            dialog->EditOutMaxG->setText("230");
            dialog->EditGammaG->setText("1.7");
            dialog->Button1->click();
        }));
        document->findChild<QLineEdit*>("EditGammaR")->setText("zz"); // does not parse: opens as 1
        QStringList shown;
        QVERIFY(WithDialog(form, [&shown](THystogram* dialog) {
            for (int c = 0; c < 4; ++c) {
                QStringList texts;
                for (int p = 0; p < 5; ++p)
                    texts << dialog->Edits[c][p]->text();
                shown << texts.join(' ');
            }
            dialog->Button2->click();
        }));
        // Combined row: Min 10 is common and OutMin 0 too, while Gamma, Max and OutMax differ;
        // joining "10", "", "", "0" and "" with spaces gives "10   0 ".
        QCOMPARE(shown,
            (QStringList { "10 1.00 255 0 255", "10 1.70 255 0 230", "10 1.00 240 0 255", "10   0 " }));
    }

    void commandShowsProgressAndNeedsADocument()
    {
        TMainForm form;
        form.show();
        RecordingProgress progress;
        KivSetProgressDisplay(&progress);
        // With no document the command opens no dialog: act never runs and no progress is started.
        const bool withoutDocument = WithDialog(form, [](THystogram* dialog) { dialog->reject(); });
        QVERIFY(!withoutDocument);
        QVERIFY(progress.Operations.isEmpty());

        form.NewDocument("ramp.bmp", Owned(Ramp(600, 450)), 0);
        progress.Operations.clear();
        const bool seen = WithDialog(form, [](THystogram* dialog) {
            // The 600-pixel-wide picture reaches the dialog scaled to 200 pixels wide.
            QCOMPARE(dialog->Histogram.Before.Width(), 200);
            dialog->Button2->click();
        });
        // Unset before the checks: a failing check returns at once, and progress lives on this
        // stack frame.
        KivSetProgressDisplay(nullptr);
        QVERIFY(seen);
        // One histogram operation with maximum 450, the picture's height, then one scaling with
        // maximum 256, each closed by hide.
        QCOMPARE(progress.Operations,
            (QStringList { "Calculations of Histograms 450", "hide", "Image scaling 256", "hide" }));
    }

    void previewFollowsTheValues()
    {
        // Identity values give the Before image back; Min 100 darkens the preview.
        Open(Ramp(300, 120));
        QVERIFY(WaitForPreview());
        QVERIFY(Same(dialog->After, dialog->Histogram.Before));
        dialog->EditMinRGB->setText("100");
        // First wait for an After that differs, then for the job to finish, so the checked After
        // belongs to the newest request.
        QVERIFY(QTest::qWaitFor([this] { return !Same(dialog->After, dialog->Histogram.Before); }, 5000));
        QVERIFY(WaitForPreview());
        // Levels at or below 100 go to 0: the darkest quarter of the ramp is black.
        const KivPicture& after = dialog->After;
        // Columns in the first quarter hold ramp levels of about 64 at most, all under 100; byte 1
        // is green, which carries the level, and a value of 1 is still allowed.
        for (int x = 0; x < after.Width() / 4; ++x)
            QVERIFY2(after.Row(after.Height() / 2)[3 * x + 1] <= 1, qPrintable(QString::number(x)));
        QCOMPARE(dialog->After.Width(), dialog->Histogram.Before.Width());
        // An invalid value empties the After box at the next request.
        dialog->EditGammaB->setText("?");
        dialog->EditMinR->setText("99");
        QVERIFY(dialog->After.Empty());
    }

    void endToEndDragWhiteMarkerThenRender()
    {
        QTemporaryDir dir;
        TMainForm form;
        form.resize(1200, 900);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // A dim picture: its brightest samples are 200.
        KivPicture dim = Ramp(240, 160);
        for (int y = 0; y < dim.Height(); ++y)
            for (int i = 0; i < 3 * dim.Width(); ++i)
                dim.Row(y)[i] = static_cast<std::uint8_t>(dim.Row(y)[i] * 200 / 255);
        const QString file = dir.filePath("dim.bmp");
        SavePictureBmp(dim, file.toStdString());
        QVERIFY(form.OpenPicture(file));
        TMDIChild* document = form.CurrentDocument();
        QVERIFY(document);
        // Snapshot of the document's pair list, to show later that OK repainted it.
        const QImage listBefore = Grab(document->findChild<QWidget*>("PaintBox2"));

        int afterImages = 0;
        QVERIFY(WithDialog(form, [&](THystogram* dialog) {
            QVERIFY(WaitForPreview(*dialog, *form.CalcThread()));
            KivPicture shown = dialog->After;
            // Drag the white marker of the combined histogram from 255 to 200; the After box follows.
            QTest::mousePress(dialog->PaintBoxRGB, Qt::LeftButton, {}, QPoint(263, 60));
            // Moves to x = 251, 236, 221 and 206, four in all; each must bring a new After image
            // within 5 s.
            for (int x = 251; x >= 206; x -= 15) {
                QTest::mouseMove(dialog->PaintBoxRGB, QPoint(x, 60));
                if (QTest::qWaitFor([&] { return !Same(dialog->After, shown); }, 5000)) {
                    ++afterImages;
                    shown = dialog->After;
                }
            }
            QTest::mouseRelease(dialog->PaintBoxRGB, Qt::LeftButton, {}, QPoint(206, 60));
            QCOMPARE(dialog->EditMaxRGB->text(), QString("200"));
            QVERIFY(WaitForPreview(*dialog, *form.CalcThread()));
            // Max at 200 stretches 200 up to 255, so the preview is brighter than Before.
            QVERIFY(Brightest(dialog->After) > Brightest(dialog->Histogram.Before));
            dialog->Button1->click();
        }));
        QCOMPARE(afterImages, 4);
        // Each colored anchor and the white one now map their 200 source to 255, while black stays
        // plain.
        QCOMPARE(Anchors(document->Document().Pairs()),
            (QStringList { "(0, 0, 0) plain", "(200, 0, 0) -> (255, 0, 0)", "(0, 200, 0) -> (0, 255, 0)",
                "(0, 0, 200) -> (0, 0, 255)", "(200, 200, 200) -> (255, 255, 255)" }));
        QVERIFY(Grab(document->findChild<QWidget*>("PaintBox2")) != listBefore);

        // Render2Click opens the result in a new window, found here by its title.
        form.Render2Click();
        TMDIChild* rendered = nullptr;
        for (QMdiSubWindow* window : form.Workspace()->subWindowList())
            if (window->windowTitle() == "dim.bmp - 1")
                rendered = qobject_cast<TMDIChild*>(window);
        QVERIFY(rendered);
        // Level 0 of the rendered document's pyramid holds the full picture.
        const KivPicture& result = *rendered->Document().Pyramid()->Level(0).Bitmap;
        QCOMPARE(Brightest(dim), 200);
        QVERIFY2(Brightest(result) >= 250, qPrintable(QString::number(Brightest(result))));
    }

    void showingAgainRestoresTheCommandsValues()
    {
        Open(Ramp(64, 48));
        dialog->EditGammaB->setText("x");
        // Clears the combined Min, which also empties the channel Min edits.
        dialog->EditMinRGB->setText("");
        dialog->reject();
        // After reject, stored values are changed directly; show must rebuild every edit from them
        // and make every flag valid again.
        dialog->Min[0] = 5;
        dialog->Min[1] = 6;
        dialog->Min[2] = 7;
        dialog->Gamma[2] = 1.5;
        dialog->OutMax[1] = 254;
        dialog->show();
        QVERIFY(dialog->AllChannelsValid());
        QCOMPARE(dialog->EditMinG->text(), QString("6"));
        QCOMPARE(dialog->EditGammaB->text(), QString("1.50"));
        QCOMPARE(dialog->EditOutMaxG->text(), QString("254"));
        // Min (5, 6, 7) and Gamma differ between channels, so their combined edits stay empty,
        // while Max is 255 everywhere.
        QCOMPARE(dialog->EditMinRGB->text(), QString());
        QCOMPARE(dialog->EditGammaRGB->text(), QString());
        QCOMPARE(dialog->EditMaxRGB->text(), QString("255"));
        // The request posted by show carries the new values: blue's Min, green's OutMax and blue's
        // gamma.
        QCOMPARE(dialog->LastRequest.Levels[4], 7);
        QCOMPARE(dialog->LastRequest.Levels[9], 254);
        QCOMPARE(static_cast<double>(dialog->LastRequest.Gammas[2]), 1.5);
    }
};

QTEST_MAIN(TestLevels)
#include "tst_levels.moc"
