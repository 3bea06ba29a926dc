/*
 * Tests the colour-editing dialog TEditColor against a shared KivColor space and a TThrCalc thread
 * that computes the 256 x 256 gradient planes. Each test gets a fresh thread and dialog: init
 * starts the thread before building the dialog on it, and cleanup stops the thread before the
 * dialog goes. The tests cover the static FormatValue and ReadValue helpers, how entries, sliders,
 * labels and swatches stay in step, the planes and their marker ring, the copy buttons and the
 * width toggle. They also run the main form's edit command end to end, including its undo step.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include "app/MainForm.h"
#include "colorspace/KivColor.h"
#include "colorspace/qt/Color.h"
#include "document/qt/ChildWin.h"
#include "UiTestUtil.h"
#include "calc/qt/Thread.h"
#include "resources/KivResources.h"

namespace {

// Collects the three entry texts in order, so one QCOMPARE checks a whole half of the dialog.
QStringList Texts(const QLineEdit* a, const QLineEdit* b, const QLineEdit* c)
{
    return { a->text(), b->text(), c->text() };
}

// Same as Texts for the three scroll bar positions, in R, G, B order of the half.
QList<int> Positions(const QScrollBar* a, const QScrollBar* b, const QScrollBar* c)
{
    return { a->value(), b->value(), c->value() };
}

QStringList LabelTexts(const QLabel* a, const QLabel* b, const QLabel* c) { return { a->text(), b->text(), c->text() }; }

// Reads the label's pixmap as an image so single pixels of the swatch can be compared.
QImage SwatchOf(const QLabel* image) { return image->pixmap().toImage(); }

// A swatch with the red cross: black off the diagonals, red on them.
bool ShowsCross(const QImage& swatch)
{
    // Samples only four pixels: the width guard keeps the points at 4 and n/2 off both diagonals.
    // For a 68-pixel swatch, (34,34) and (0,0) must be red, and (34,4) and (4,34) black.
    const int n = swatch.width();
    return n > 20 && swatch.pixelColor(n / 2, n / 2) == QColor(Qt::red) && swatch.pixelColor(0, 0) == QColor(Qt::red)
        && swatch.pixelColor(n / 2, 4) == QColor(Qt::black) && swatch.pixelColor(4, n / 2) == QColor(Qt::black);
}

// The ring of resource 1005 with its transparent color, as the marker's reference.
QImage MarkerResource() { return KivLoadBitmapResource(1005); }

} // namespace

// Holds one colour space for the whole run, with a thread and a dialog rebuilt around every test.
class TestEditColor : public QObject {
    Q_OBJECT

    std::unique_ptr<KivColor> space;
    // Computes the source and destination planes; the dialog is built on a reference to it, so it
    // must exist before the dialog.
    std::unique_ptr<TThrCalc> thread;
    std::unique_ptr<TEditColor> dialog;

    // Hiding first makes the following show() a real show again, so the dialog re-reads
    // InputColors and CheckBox1. The first three ints are the source RGB and the last three the
    // destination; -1 marks an unset colour (see unsetSource).
    void Open(const std::array<int, 6>& colors, bool two = true)
    {
        dialog->hide();
        dialog->CheckBox1->setChecked(two);
        dialog->InputColors = colors;
        dialog->show();
    }
    // Source (200, 100, 50) and destination (10, 20, 30), both halves shown; most tests start from
    // here.
    void OpenDefault() { Open({ 200, 100, 50, 10, 20, 30 }); }
    // Spins the event loop for up to 10 s until both halves report a finished plane from the
    // thread.
    bool WaitPlanes()
    {
        return QTest::qWaitFor([&] { return dialog->SourcePlaneValid && dialog->DestPlaneValid; }, 10000);
    }

private slots:
    // Built once; every thread and dialog of the run take it by reference.
    void initTestCase() { space = std::make_unique<KivColor>(); }

    // Forces the C locale so numbers use a point unless a test changes it. The thread is started
    // at low priority before the dialog that posts jobs to it is created.
    void init()
    {
        QLocale::setDefault(QLocale::c());
        thread = std::make_unique<TThrCalc>(*space);
        thread->start(QThread::LowPriority);
        dialog = std::make_unique<TEditColor>(*space, *thread);
    }

    void cleanup()
    {
        // The thread goes first: its completion calls point into the dialog.
        thread->Stop();
        thread.reset();
        dialog.reset();
        // Undoes the German locale that commaLocale sets, so later tests see a point again.
        QLocale::setDefault(QLocale::c());
    }

    // Only the text column is read. The rows fix FormatValue's rules: at most twelve significant
    // digits, so 123456789012 stays plain and 1234567890123 switches to an exponent.
    // 0.99999999999999 rounds to "1", and -0 prints as "0".
    void formatValue_data()
    {
        QTest::addColumn<double>("dummy");
        QTest::addColumn<QString>("text");
        // Values as long double are given by the row index below.
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("negative zero") << 0.0 << "0";
        QTest::newRow("integer") << 0.0 << "360";
        QTest::newRow("brightness 200") << 0.0 << "78.431372549";
        QTest::newRow("third") << 0.0 << "0.333333333333";
        QTest::newRow("negative") << 0.0 << "-86.2";
        QTest::newRow("small") << 0.0 << "1e-05";
        QTest::newRow("twelve digits") << 0.0 << "123456789012";
        QTest::newRow("thirteen digits") << 0.0 << "1.23456789012e+12";
        QTest::newRow("rounding up") << 0.0 << "1";
    }
    void formatValue()
    {
        QFETCH(QString, text);
        const QString row = QTest::currentDataTag();
        // The tag selects the value; any tag not listed, here "rounding up", falls through to
        // 0.99999999999999.
        const long double value = row == "zero" ? 0.0L
            : row == "negative zero"            ? -0.0L
            : row == "integer"                  ? 360.0L
            : row == "brightness 200"           ? 100.0L * 200.0L / 255.0L
            : row == "third"                    ? 1.0L / 3.0L
            : row == "negative"                 ? -86.2L
            : row == "small"                    ? 0.00001L
            : row == "twelve digits"            ? 123456789012.0L
            : row == "thirteen digits"          ? 1234567890123.0L
                                                : 0.99999999999999L;
        QCOMPARE(TEditColor::FormatValue(value), text);
    }

    // Accepted: blanks around the number, an exponent, a leading plus or point. Refused: empty
    // input, a lone sign, inf, nan, hex, two signs, a trailing letter, and a comma while the C
    // locale is in force.
    void readValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << "200" << true << 200.0;
        QTest::newRow("blanks") << " 12.5 " << true << 12.5;
        QTest::newRow("exponent") << "1e3" << true << 1000.0;
        QTest::newRow("plus") << "+3" << true << 3.0;
        QTest::newRow("negative") << "-86.2" << true << -86.2;
        QTest::newRow("leading point") << ".5" << true << 0.5;
        QTest::newRow("letters") << "abc" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("minus only") << "-" << false << 0.0;
        QTest::newRow("infinity") << "inf" << false << 0.0;
        QTest::newRow("not a number") << "nan" << false << 0.0;
        QTest::newRow("hex") << "0x10" << false << 0.0;
        QTest::newRow("comma in C") << "1,5" << false << 0.0;
        QTest::newRow("two signs") << "+-3" << false << 0.0;
        QTest::newRow("trailing letter") << "12a" << false << 0.0;
    }
    void readValue()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        // Preset to -1 but only compared when the text is accepted; what ReadValue leaves on
        // refusal is not checked.
        long double read = -1;
        QCOMPARE(TEditColor::ReadValue(text, read), ok);
        if (ok)
            QCOMPARE(static_cast<double>(read), value);
    }

    void readValueBeyondDouble()
    {
        // Extended precision reaches further than double: such a value is a number, and in
        // RGB it is limited to 255 rather than refused.
        long double read = 0;
        QVERIFY(TEditColor::ReadValue("1e4000", read));
        // Shows the value is finite and near 1e4000; the 0.99 factor allows for rounding in the
        // long double product.
        QVERIFY(read > 1e4000L * 0.99L);
        OpenDefault();
        dialog->EditSR->setText("1e4000");
        // Only red clamps to 255; green and blue keep their values from the open.
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 255, 100, 50 }));
        QCOMPARE(dialog->ScrollBarSR->value(), 255);
    }

    void commaLocale()
    {
        // In German the comma is the decimal separator for both formatting and reading.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(TEditColor::FormatValue(100.0L * 200.0L / 255.0L), QString("78,431372549"));
        QCOMPARE(TEditColor::FormatValue(-0.5L), QString("-0,5"));
        long double read = 0;
        QVERIFY(TEditColor::ReadValue("12,5", read));
        QCOMPARE(static_cast<double>(read), 12.5);
        // A dot groups thousands there: "1.000" is refused rather than read as 1 or 1000.
        QVERIFY(!TEditColor::ReadValue("1.000", read));

        OpenDefault();
        // Switching the source half to HSB reformats the entries with the locale's comma.
        dialog->RadioGroupS->SetItemIndex(KivSpaceHsb);
        QCOMPARE(dialog->EditSB->text(), QString("78,431372549"));
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 200, 100, 50 }));
        // HSB (20, 75, 50.5): V = 128.775, p = 32.19375, t = V - 0.75 * V * 2/3 = 64.3875.
        dialog->EditSB->setText("50,5");
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 129, 64, 32 }));
        dialog->EditSB->setText("50.5");
        // With a comma locale "50.5" is refused, so the source New colour becomes unset (-1, -1,
        // -1).
        QCOMPARE(dialog->SourceNew, (KivRgbInts { -1, -1, -1 }));
    }

    // Opens in RGB with red as the fixed channel: entries, sliders, Old labels and swatches all
    // show the input colours.
    void openRgb()
    {
        OpenDefault();
        QCOMPARE(dialog->windowTitle(), QString("Edit Colors"));
        QCOMPARE(Texts(dialog->EditSR, dialog->EditSG, dialog->EditSB), (QStringList { "200", "100", "50" }));
        QCOMPARE(Texts(dialog->EditDR, dialog->EditDG, dialog->EditDB), (QStringList { "10", "20", "30" }));
        QCOMPARE(Positions(dialog->ScrollBarSR, dialog->ScrollBarSG, dialog->ScrollBarSB), (QList<int> { 200, 100, 50 }));
        QCOMPARE(Positions(dialog->ScrollBarDR, dialog->ScrollBarDG, dialog->ScrollBarDB), (QList<int> { 10, 20, 30 }));
        QCOMPARE(LabelTexts(dialog->LabelSR_A, dialog->LabelSG_A, dialog->LabelSB_A), (QStringList { "200", "100", "50" }));
        QCOMPARE(LabelTexts(dialog->LabelDR_B, dialog->LabelDG_B, dialog->LabelDB_B), (QStringList { "10", "20", "30" }));
        QCOMPARE(SwatchOf(dialog->ImageS_A).pixelColor(34, 34), QColor(200, 100, 50));
        QCOMPARE(SwatchOf(dialog->ImageD_B).pixelColor(34, 34), QColor(10, 20, 30));
        QCOMPARE(dialog->RadioButtonSR->text(), QString("R"));

        // The planes are computed on the thread, so wait for both before reading them.
        QVERIFY(WaitPlanes());
        // Green down the rows, blue across the columns, at the fixed red.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                // Row y is green and column x is blue, so pixel (x, y) is (200, y, x) for the
                // source and (10, y, x) for the destination.
                if (dialog->SourcePlane.pixel(x, y) != qRgb(200, y, x))
                    QFAIL(qPrintable(QString("source plane at %1, %2").arg(x).arg(y)));
                if (dialog->DestPlane.pixel(x, y) != qRgb(10, y, x))
                    QFAIL(qPrintable(QString("destination plane at %1, %2").arg(x).arg(y)));
            }

        // The painted box is the plane with the ring centred on column 50, row 100.
        const QImage painted = dialog->PaintBoxGradS->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The ring's top-left pixel is taken as its transparent colour, which the painted box must
        // not show.
        const QImage ring = MarkerResource();
        const QRgb clear = ring.pixel(0, 0);
        QCOMPARE(painted.size(), QSize(256, 256));
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                // The ring is 11 x 11, so centring it on column 50 (blue) and row 100 (green) puts
                // its top-left at (45, 95).
                const int mx = x - 45, my = y - 95;
                QRgb expected = qRgb(200, y, x);
                // Only the ring's non-transparent pixels cover the plane; everywhere else the
                // painted box must equal the computed plane.
                if (mx >= 0 && mx < 11 && my >= 0 && my < 11 && ring.pixel(mx, my) != clear)
                    expected = ring.pixel(mx, my);
                if (painted.pixel(x, y) != expected)
                    QFAIL(qPrintable(QString("painted plane at %1, %2").arg(x).arg(y)));
            }
        // The ring is black outside and white inside, visible on any plane.
        QCOMPARE(QColor(painted.pixel(50, 95)), QColor(Qt::black));
        QCOMPARE(QColor(painted.pixel(50, 96)), QColor(Qt::white));
    }

    // (200, 100, 50) in HSB: max 200, min 50, so hue = 60 * (100 - 50) / 150 = 20 and saturation =
    // 150 / 200 = 75%.
    void switchToHsb()
    {
        OpenDefault();
        dialog->RadioGroupS->SetItemIndex(KivSpaceHsb);
        // Brightness 100 * 200/255 = 78.4313725490196...: twelve digits, the trailing zero dropped.
        QCOMPARE(Texts(dialog->EditSR, dialog->EditSG, dialog->EditSB), (QStringList { "20", "75", "78.431372549" }));
        QCOMPARE(dialog->RadioButtonSR->text(), QString("H"));
        QCOMPARE(dialog->RadioButtonSG->text(), QString("S"));
        QCOMPARE(dialog->RadioButtonSB->text(), QString("B"));
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 200, 100, 50 }));
        // 20/360 * 255 = 14.17, 75/100 * 255 = 191.25, 200.
        QCOMPARE(Positions(dialog->ScrollBarSR, dialog->ScrollBarSG, dialog->ScrollBarSB), (QList<int> { 14, 191, 200 }));
        // The destination half is not touched.
        QCOMPARE(dialog->RadioButtonDR->text(), QString("R"));
        QCOMPARE(dialog->DestNew, (KivRgbInts { 10, 20, 30 }));

        // The new plane holds the hue 20: saturation down, brightness across.
        QVERIFY(WaitPlanes());
        // At hue 20, row 0 is saturation 0 and column 255 is brightness 100, so the top row runs
        // from black to white.
        QCOMPARE(QColor(dialog->SourcePlane.pixel(0, 0)), QColor(0, 0, 0));
        QCOMPARE(QColor(dialog->SourcePlane.pixel(255, 0)), QColor(255, 255, 255));
        // HSB (20, 100, 100): f = 1/3, so (V, V f, 0).
        QCOMPARE(QColor(dialog->SourcePlane.pixel(255, 255)), QColor(255, 85, 0));
    }

    // Letters make the source New colour unset, blank its New labels and show the cross swatch.
    // The sliders stay where they were.
    void lettersInAnEntry()
    {
        OpenDefault();
        QVERIFY(WaitPlanes());
        const QList<int> before = Positions(dialog->ScrollBarSR, dialog->ScrollBarSG, dialog->ScrollBarSB);
        dialog->EditSG->setText("abc");
        QCOMPARE(dialog->SourceNew, (KivRgbInts { -1, -1, -1 }));
        QVERIFY(ShowsCross(SwatchOf(dialog->ImageS_B)));
        QCOMPARE(LabelTexts(dialog->LabelSR_B, dialog->LabelSG_B, dialog->LabelSB_B), (QStringList { "", "", "" }));
        QCOMPARE(Positions(dialog->ScrollBarSR, dialog->ScrollBarSG, dialog->ScrollBarSB), before);
        // A free channel: the plane stays, only the marker goes.
        QVERIFY(dialog->SourcePlaneValid);
        const QImage painted = dialog->PaintBoxGradS->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(painted, dialog->SourcePlane.convertToFormat(QImage::Format_RGB32));

        // The fixed channel: the plane becomes the red cross, no job is posted.
        dialog->EditSR->setText("x");
        QVERIFY(!dialog->SourcePlaneValid);
        QVERIFY(ShowsCross(dialog->SourcePlane));
        // Waits long enough for a job to come back if one had been posted; the plane must still be
        // invalid.
        QTest::qWait(120);
        QVERIFY(!dialog->SourcePlaneValid);
    }

    // An emptied entry reads as 0 and the dialog writes "0" back into it.
    void clearingAnEntry()
    {
        OpenDefault();
        dialog->EditSG->clear();
        QCOMPARE(dialog->EditSG->text(), QString("0"));
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 200, 0, 50 }));
        QCOMPARE(dialog->ScrollBarSG->value(), 0);
    }

    // With an unset source, New is the selected space's reading of the zeroed entries: black in
    // RGB, HSB and LAB, but pure red in HWB.
    void unsetSource_data()
    {
        QTest::addColumn<int>("space");
        QTest::addColumn<QColor>("color");
        QTest::newRow("RGB") << int(KivSpaceRgb) << QColor(0, 0, 0);
        QTest::newRow("HSB") << int(KivSpaceHsb) << QColor(0, 0, 0);
        QTest::newRow("LAB") << int(KivSpaceLab) << QColor(0, 0, 0);
        // Hue 0 with whiteness and blackness 0.
        QTest::newRow("HWB") << int(KivSpaceHwb) << QColor(255, 0, 0);
    }
    void unsetSource()
    {
        QFETCH(int, space);
        QFETCH(QColor, color);
        // The space is chosen before Open so that the open converts into it.
        dialog->RadioGroupS->SetItemIndex(space);
        Open({ -1, -1, -1, 10, 20, 30 });
        QVERIFY(ShowsCross(SwatchOf(dialog->ImageS_A)));
        QCOMPARE(LabelTexts(dialog->LabelSR_A, dialog->LabelSG_A, dialog->LabelSB_A), (QStringList { "", "", "" }));
        QCOMPARE(Texts(dialog->EditSR, dialog->EditSG, dialog->EditSB), (QStringList { "0", "0", "0" }));
        QCOMPARE(dialog->SourceNew, (KivRgbInts { color.red(), color.green(), color.blue() }));
        QCOMPARE(SwatchOf(dialog->ImageS_B).pixelColor(34, 34), color);
    }

    // After the edits the source New colour is (0, 100, 50) and the destination New colour is (10,
    // 0, 30). BitBtn3 copies the source Old colour into the destination and BitBtn4 the
    // destination Old colour into the source. BitBtn1 and BitBtn2 restore each half's own Old
    // colour.
    void copyButtons()
    {
        OpenDefault();
        dialog->EditSR->setText("0");
        dialog->EditDG->setText("0");
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 0, 100, 50 }));
        // The bottom buttons copy the other half's Old color, not its New one.
        dialog->BitBtn3->click();
        QCOMPARE(dialog->DestNew, (KivRgbInts { 200, 100, 50 }));
        QCOMPARE(Texts(dialog->EditDR, dialog->EditDG, dialog->EditDB), (QStringList { "200", "100", "50" }));
        dialog->BitBtn4->click();
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 10, 20, 30 }));
        dialog->BitBtn1->click();
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 200, 100, 50 }));
        dialog->BitBtn2->click();
        QCOMPARE(dialog->DestNew, (KivRgbInts { 10, 20, 30 }));
        QCOMPARE(Positions(dialog->ScrollBarDR, dialog->ScrollBarDG, dialog->ScrollBarDB), (QList<int> { 10, 20, 30 }));
    }

    // The hue slider's last position maps to hue 360.
    void hwbHueSliderAtEnd()
    {
        dialog->RadioGroupS->SetItemIndex(KivSpaceHwb);
        OpenDefault();
        dialog->ScrollBarSR->setValue(255);
        QCOMPARE(dialog->EditSR->text(), QString("360"));
        // Hue 360 marks a gray: 255 * (1 - blackness), the largest channel of (200, 100, 50).
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 200, 200, 200 }));
        QCOMPARE(dialog->ScrollBarSR->value(), 255);
    }

    // Hue spans 0 to 360 and saturation 0 to 100, each mapped onto slider positions 0 to 255.
    void slidersAndEntries()
    {
        dialog->RadioGroupS->SetItemIndex(KivSpaceHsb);
        OpenDefault();
        // Slider to entry: 360 * 128/255 = 180.70588235294...
        dialog->ScrollBarSR->setValue(128);
        QCOMPARE(dialog->EditSR->text(), QString("180.705882353"));
        QCOMPARE(dialog->ScrollBarSR->value(), 128);
        // Entry to slider: 50/100 * 255 = 127.5 rounds up.
        dialog->EditSG->setText("50");
        QCOMPARE(dialog->ScrollBarSG->value(), 128);
        // Out of range is converted as typed; the slider stops at its end.
        dialog->EditSG->setText("150");
        QCOMPARE(dialog->ScrollBarSG->value(), 255);
        QCOMPARE(dialog->EditSG->text(), QString("150"));
    }

    // With blue fixed, row y is red and column x is green.
    void clickIntoPlane()
    {
        OpenDefault();
        dialog->RadioButtonSB->setChecked(true);
        QVERIFY(WaitPlanes());
        // Red runs down the rows, green across: column 0, row 255 is red max, green min.
        QTest::mouseClick(dialog->PaintBoxGradS, Qt::LeftButton, {}, QPoint(0, 255));
        // The click at column 0, row 255 sets red 255 and green 0; blue stays at 50.
        QCOMPARE(Texts(dialog->EditSR, dialog->EditSG, dialog->EditSB), (QStringList { "255", "0", "50" }));
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 255, 0, 50 }));
        QCOMPARE(Positions(dialog->ScrollBarSR, dialog->ScrollBarSG, dialog->ScrollBarSB), (QList<int> { 255, 0, 50 }));
        // Any button picks; the fixed channel did not change, so the plane stays.
        QTest::mouseClick(dialog->PaintBoxGradS, Qt::RightButton, {}, QPoint(128, 7));
        // Column 128, row 7 gives red 7 and green 128.
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 7, 128, 50 }));
        QVERIFY(dialog->SourcePlaneValid);
        QTest::qWait(120);
        // The plane was not recomputed: pixel (3, 5) is still red 5, green 3 at blue 50.
        QCOMPARE(QColor(dialog->SourcePlane.pixel(3, 5)), QColor(5, 3, 50));
    }

    // Only a change of the fixed channel, or of which channel is fixed, makes the plane invalid
    // until the thread answers.
    void planesFollowTheFixedChannel()
    {
        OpenDefault();
        QVERIFY(WaitPlanes());
        // A free channel moves: no new plane.
        dialog->ScrollBarSG->setValue(30);
        QVERIFY(dialog->SourcePlaneValid);
        // The fixed channel moves fast: only the newest plane is shown.
        for (int r = 0; r <= 240; r += 8)
            dialog->ScrollBarSR->setValue(r);
        // Right after the burst the newest job has not come back yet.
        QVERIFY(!dialog->SourcePlaneValid);
        // No marker on a plane that is not valid.
        QCOMPARE(dialog->PaintBoxGradS->grab().toImage().convertToFormat(QImage::Format_RGB32),
            dialog->SourcePlane.convertToFormat(QImage::Format_RGB32));
        QVERIFY(QTest::qWaitFor([&] { return dialog->SourcePlaneValid; }, 10000));
        // Red 240 fixed, row 17 green and column 9 blue.
        QCOMPARE(QColor(dialog->SourcePlane.pixel(9, 17)), QColor(240, 17, 9));
        // Another fixed channel posts anew.
        dialog->RadioButtonSG->setChecked(true);
        QVERIFY(!dialog->SourcePlaneValid);
        QVERIFY(QTest::qWaitFor([&] { return dialog->SourcePlaneValid; }, 10000));
        QCOMPARE(QColor(dialog->SourcePlane.pixel(9, 17)), QColor(17, 30, 9));
    }

    // Signals are blocked so the typed 7 is not taken in yet; Return must then apply it without
    // closing the dialog.
    void enterIsSwallowed()
    {
        OpenDefault();
        dialog->EditSG->blockSignals(true);
        dialog->EditSG->setText("7");
        dialog->EditSG->blockSignals(false);
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 200, 100, 50 }));
        QTest::keyClick(dialog->EditSG, Qt::Key_Return);
        QCOMPARE(dialog->SourceNew, (KivRgbInts { 200, 7, 50 }));
        QVERIFY(dialog->isVisible());
        // A result of 0 shows that Return did not accept the dialog.
        QCOMPARE(dialog->result(), 0);
        QTest::keyClick(dialog->EditDR, Qt::Key_Enter);
        QVERIFY(dialog->isVisible());
        // Other keys type as usual.
        QTest::keyClick(dialog->EditSB, Qt::Key_End);
        QTest::keyClicks(dialog->EditSB, "1");
        QCOMPARE(dialog->EditSB->text(), QString("501"));
    }

    // Clearing CheckBox1 narrows the dialog from 792 to 396 and moves it 202 to the right;
    // checking it again reverses both.
    void twoColorsWidth()
    {
        OpenDefault();
        QCOMPARE(dialog->width(), 792);
        dialog->move(300, 50);
        const int x = dialog->pos().x();
        dialog->CheckBox1->setChecked(false);
        QCOMPARE(dialog->width(), 396);
        QCOMPARE(dialog->pos().x(), x + 202);
        QVERIFY(dialog->GroupBoxD->isHidden());
        QVERIFY(dialog->BitBtn3->isHidden());
        QVERIFY(dialog->BitBtn4->isHidden());
        // OK and Cancel stay at the right edge.
        QCOMPARE(dialog->ButtonOK->mapTo(dialog.get(), QPoint(dialog->ButtonOK->width(), 0)).x(), 396 - 8);
        dialog->CheckBox1->setChecked(true);
        QCOMPARE(dialog->width(), 792);
        QCOMPARE(dialog->pos().x(), x);
        QVERIFY(!dialog->GroupBoxD->isHidden());
        QCOMPARE(dialog->ButtonOK->mapTo(dialog.get(), QPoint(dialog->ButtonOK->width(), 0)).x(), 792 - 8);
        // Never beyond the screen's left edge.
        dialog->CheckBox1->setChecked(false);
        // From x = 100, widening would move the dialog 202 to the left, to -102, which is clamped
        // to 0.
        dialog->move(100, 50);
        dialog->CheckBox1->setChecked(true);
        QCOMPARE(dialog->pos().x(), 0);
        // The hidden half keeps working.
        dialog->CheckBox1->setChecked(false);
        dialog->EditDR->setText("77");
        QCOMPARE(dialog->DestNew, (KivRgbInts { 77, 20, 30 }));
    }

    // One row per space from KivSpaceRgb to KivSpaceUcs, tagged by its number.
    void spacesKeepTheirColor_data()
    {
        QTest::addColumn<int>("space");
        for (int s = KivSpaceRgb; s <= KivSpaceUcs; ++s)
            QTest::newRow(qPrintable(QString::number(s))) << s;
    }
    void spacesKeepTheirColor()
    {
        QFETCH(int, space);
        // Light enough that one step of any plane stays a few RGB units.
        Open({ 200, 100, 50, 120, 160, 200 });
        dialog->RadioGroupD->SetItemIndex(space);
        // Indexed directly by the space value, so the names follow the order of the space
        // constants.
        const char* const names[] = { "RGB", "HSB", "HLS", "HWB", "HSI", "XYZ", "LAB", "LCH", "UCS" };
        QCOMPARE(dialog->RadioButtonDR->text() + dialog->RadioButtonDG->text() + dialog->RadioButtonDB->text(),
            QString(names[space]));
        QCOMPARE(dialog->DestNew, (KivRgbInts { 120, 160, 200 }));
        QVERIFY(QTest::qWaitFor([&] { return dialog->DestPlaneValid; }, 10000));
        // Where the ring is drawn the plane shows the New color, within a step of the plane:
        // rows and columns of the thread's plane and of the marker agree.
        const QImage plane = dialog->DestPlane.convertToFormat(QImage::Format_RGB32);
        const QImage painted = dialog->PaintBoxGradD->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The bounding box of every pixel where the painted box differs from the plane is the
        // drawn ring.
        QRect ring;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                if (painted.pixel(x, y) != plane.pixel(x, y))
                    ring |= QRect(x, y, 1, 1);
        QVERIFY(!ring.isEmpty());
        QVERIFY(ring.width() <= 11 && ring.height() <= 11);
        // The ring is 11 x 11 and touches its square's four sides; at an edge of the box it is cut.
        const QPoint centre(ring.left() == 0 ? ring.right() - 5 : ring.left() + 5,
            ring.top() == 0 ? ring.bottom() - 5 : ring.top() + 5);
        const QColor under(plane.pixel(centre));
        // Allows 6 units per channel, a step of the plane at these light colours.
        QVERIFY2(std::abs(under.red() - 120) <= 6 && std::abs(under.green() - 160) <= 6 && std::abs(under.blue() - 200) <= 6,
            qPrintable(under.name()));
    }

    // The command end to end: a pair of a document, a double click on it in the pair list (or
    // the menu item), the dialog, and the pair and its list after the dialog closed.
    void editCommand_data()
    {
        QTest::addColumn<bool>("twoBefore");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("menu");
        QTest::addColumn<QList<int>>("source");
        QTest::addColumn<QList<int>>("dest");
        QTest::addColumn<bool>("twoAfter");
        // Each action is a comma list of steps: "Name=text" types into the entry of that object
        // name, BitBtn3 and CheckBox1 are clicked, and Cancel closes with Cancel instead of OK.
        QTest::newRow("edit destination") << true << "EditDR=99" << false << QList<int> { 200, 100, 50 }
                                          << QList<int> { 99, 20, 30 } << true;
        // An unreadable source entry is stored as (0, 0, 0) once the dialog is accepted.
        QTest::newRow("letters store 0") << true << "EditSG=abc" << false << QList<int> { 0, 0, 0 }
                                         << QList<int> { 10, 20, 30 } << true;
        // Copying the source into the destination makes the two colours equal, and the stored pair
        // comes back with TwoColors cleared.
        QTest::newRow("equal colors make it flat") << true << "BitBtn3" << false << QList<int> { 200, 100, 50 }
                                                   << QList<int> { 200, 100, 50 } << false;
        QTest::newRow("two colors cleared") << true << "CheckBox1" << false << QList<int> { 200, 100, 50 }
                                            << QList<int> { 10, 20, 30 } << false;
        QTest::newRow("cancel") << true << "EditDR=99,Cancel" << false << QList<int> { 200, 100, 50 }
                                << QList<int> { 10, 20, 30 } << true;
        QTest::newRow("menu item") << true << "EditSB=5" << true << QList<int> { 200, 100, 5 }
                                   << QList<int> { 10, 20, 30 } << true;
        // A pair without two colours opens the dialog narrow, and OK leaves it unchanged.
        QTest::newRow("flat pair opens narrow") << false << "" << false << QList<int> { 200, 100, 50 }
                                                << QList<int> { 10, 20, 30 } << false;
    }
    void editCommand()
    {
        QFETCH(bool, twoBefore);
        QFETCH(QString, action);
        QFETCH(bool, menu);
        QFETCH(QList<int>, source);
        QFETCH(QList<int>, dest);
        QFETCH(bool, twoAfter);

        TMainForm form;
        form.show();
        TMDIChild* document = form.NewDocument("a.bmp", std::make_unique<KivPicture>(40, 30), 0);
        EditPairs(document, [&](KivPoints& pairs) {
            KivPoint* pair = pairs.AddPair();
            pair->SourceR = 200, pair->SourceG = 100, pair->SourceB = 50;
            pair->DestR = 10, pair->DestG = 20, pair->DestB = 30;
            pair->TwoColors = twoBefore;
        });
        // Clicking at y = 33 * 5 + 10 = 175 in the pair list must make pair 5 current.
        const QPoint row(30, 33 * 5 + 10);
        QTest::mouseClick(document->findChild<QWidget*>("PaintBox2"), Qt::LeftButton, {}, row);
        QCOMPARE(document->Document().Pairs().Current, 5);
        // Checked here so that the modal check can show the edit command releases it.
        Part<QToolButton>(form, "ToolButtonSour")->setChecked(true);
        // Taken before the command so the comparison further down can tell whether exactly one
        // step was added.
        const std::size_t steps = document->Document().History().UndoCount();

        bool seen = false;
        // A zero-delay timer fires inside the dialog's modal loop. From there it checks the opened
        // dialog, plays the action steps and closes it.
        QTimer::singleShot(0, [&] {
            auto* edit = qobject_cast<TEditColor*>(QApplication::activeModalWidget());
            QVERIFY(edit);
            seen = true;
            QVERIFY(Part<QToolButton>(form, "ToolButtonEdit")->isDown());
            QVERIFY(!Part<QToolButton>(form, "ToolButtonSour")->isChecked());
            QCOMPARE(edit->CheckBox1->isChecked(), twoBefore);
            QCOMPARE(edit->width(), twoBefore ? 792 : 396);
            QCOMPARE(Texts(edit->EditSR, edit->EditSG, edit->EditSB), (QStringList { "200", "100", "50" }));
            QCOMPARE(Texts(edit->EditDR, edit->EditDG, edit->EditDB), (QStringList { "10", "20", "30" }));
            bool cancel = false;
            for (const QString& step : action.split(',', Qt::SkipEmptyParts)) {
                if (step == "Cancel")
                    cancel = true;
                else if (step == "BitBtn3")
                    edit->BitBtn3->click();
                else if (step == "CheckBox1")
                    edit->CheckBox1->click();
                else
                    edit->findChild<QLineEdit*>(step.section('=', 0, 0))->setText(step.section('=', 1));
            }
            (cancel ? edit->ButtonCancel : edit->ButtonOK)->click();
        });
        // Rejects any modal dialog still open after 5 s, so a failed check above cannot leave the
        // test hanging.
        QTimer::singleShot(5000, [] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                modal->reject();
        });
        if (menu) {
            QVERIFY(Part<QAction>(form, "Editcolor1")->isEnabled());
            Part<QAction>(form, "Editcolor1")->trigger();
        } else {
            // The double click on the current row opens the dialog; the release follows it.
            QTest::mouseDClick(document->findChild<QWidget*>("PaintBox2"), Qt::LeftButton, {}, row);
            QTest::mouseRelease(document->findChild<QWidget*>("PaintBox2"), Qt::LeftButton, {}, row);
        }
        // Only set by the timer, so this proves the dialog was shown modally.
        QVERIFY(seen);
        const KivPoint* pair = document->Document().Pairs().FindPair(5);
        QCOMPARE((QList<int> { pair->SourceR, pair->SourceG, pair->SourceB }), source);
        QCOMPARE((QList<int> { pair->DestR, pair->DestG, pair->DestB }), dest);
        QCOMPARE(pair->TwoColors, twoAfter);
        QVERIFY(!Part<QToolButton>(form, "ToolButtonEdit")->isDown());

        // The pair list shows the result: the right-hand swatch of the row is the destination
        // of a two-color pair and the one color of a flat one.
        const QImage list = document->findChild<QWidget*>("PaintBox2")->grab().toImage();
        const QList<int>& shown = twoAfter ? dest : source;
        QCOMPARE(list.pixelColor(124 - 30, 33 * 5 + 16), QColor(shown[0], shown[1], shown[2]));

        // A change is one undo step that brings back the pair as it was; no change, no step.
        QCoreApplication::processEvents();
        const bool changed = source != QList<int> { 200, 100, 50 } || dest != QList<int> { 10, 20, 30 }
            || twoAfter != twoBefore;
        // Undo must restore the source, destination and TwoColors flag as they were before the
        // command.
        QCOMPARE(document->Document().History().UndoCount(), steps + (changed ? 1 : 0));
        if (changed) {
            QCOMPARE(Part<QAction>(form, "Undo1")->text(), QString("Undo edit color"));
            Part<QAction>(form, "Undo1")->trigger();
            const KivPoint* back = document->Document().Pairs().FindPair(5);
            QVERIFY(back);
            QCOMPARE((QList<int> { back->SourceR, back->SourceG, back->SourceB }), (QList<int> { 200, 100, 50 }));
            QCOMPARE((QList<int> { back->DestR, back->DestG, back->DestB }), (QList<int> { 10, 20, 30 }));
            QCOMPARE(back->TwoColors, twoBefore);
        }
    }

    // The command must do nothing, and release the button, both with no document and with a
    // document that has no selected pair.
    void editCommandWithoutPair()
    {
        TMainForm form;
        form.show();
        // Nothing without a current document, nothing without a selected pair; the button is released.
        bool opened = false;
        // Polls every 50 ms and rejects any modal dialog it finds, noting that one was opened.
        QTimer closer;
        connect(&closer, &QTimer::timeout, [&] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                opened = true;
                modal->reject();
            }
        });
        closer.start(50);
        form.Editcolor1Click();
        TMDIChild* document = form.NewDocument("a.bmp", std::make_unique<KivPicture>(40, 30), 0);
        // -1 leaves no pair selected in the new document.
        SelectPair(document, -1);
        form.Editcolor1Click();
        QTest::qWait(120);
        QVERIFY(!opened);
        QVERIFY(!Part<QToolButton>(form, "ToolButtonEdit")->isDown());
        // The form still owns an edit dialog even though none was shown.
        QVERIFY(form.EditColor());
        QCOMPARE(form.EditColor()->parent(), &form);
    }
};

// Creates the application and runs every private slot above as a test, each data row on its own.
QTEST_MAIN(TestEditColor)
#include "tst_editcolor.moc"
