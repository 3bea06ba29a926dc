// The Match color chart and Match to picture dialogs.
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <QAction>
#include <QMdiArea>

#include "../core/ChartTestUtil.h"
#include "../core/MatchTestUtil.h"
#include "app/MainForm.h"
#include "document/qt/ChildWin.h"
#include "UiTestUtil.h"
#include "engine/KivPoints.h"
#include "match/KivChartReference.h"
#include "match/KivMatchFit.h"
#include "match/qt/ChartDialog.h"
#include "match/qt/PictureMatchDialog.h"
#include "picture/KivPicture.h"

// Each slot builds its own dialogs or form; ChartPhoto is the only shared helper.
class TestMatch : public QObject {
    Q_OBJECT
private slots:
    void chartDialogTakesFourClicksAndFillsTheTable();
    void chartDialogRefusesBadCornersAndKeepsNothing();
    void chartDialogPutsClickedCornersInTheChartsOrder();
    void chartDialogReadsThePictureThroughItsProfile();
    void chartDialogReadsAReferenceFile();
    void pictureDialogMatchesAnotherPictureOfTheSameSize();
    void appendingKeepsHandSetAnchors();
    void menuCommandsAddPairsAsOneUndoStep();

private:
    KivPicture ChartPhoto(const kivtest::ChartShot& shot)
    {
        // The reference patches' RGB values are drawn into a 360 x 240 photo, with the chart
        // placed where the shot says.
        const KivLabConverter lab;
        const KivChartReference chart = KivColorChecker24(lab);
        std::vector<std::array<double, 3>> colors;
        for (const KivChartPatch& p : chart.Patches)
            colors.push_back({ p.Rgb[0], p.Rgb[1], p.Rgb[2] });
        return kivtest::MakeChartPhoto(360, 240, colors, shot);
    }
};

void TestMatch::chartDialogTakesFourClicksAndFillsTheTable()
{
    const kivtest::ChartShot shot;
    const KivPicture photo = ChartPhoto(shot);
    KivChartDialog dialog(photo);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The chart is found as the dialog opens: the grid is shown at once, ready to add.
    QVERIFY(dialog.Prompt->text().contains("The chart was found"));
    // The grid is found when the dialog is constructed, before any click.
    QVERIFY(dialog.HasMatch());
    QVERIFY(dialog.AddButton->isEnabled());
    QCOMPARE(dialog.View->Corners.size(), std::size_t(4));
    for (int i = 0; i < 4; ++i)
        QVERIFY(std::hypot(dialog.View->Corners[i].x() - shot.CornerX[i], dialog.View->Corners[i].y() - shot.CornerY[i])
            < 46.0 / 4); // a quarter of the pitch
    // Four clicks instead.
    QTest::mouseClick(dialog.ResetButton, Qt::LeftButton);
    QVERIFY(dialog.Prompt->text().contains("dark skin"));
    QVERIFY(!dialog.AddButton->isEnabled());
    // Clicks on the view where the corner patches are shown.
    for (int i = 0; i < 4; ++i) {
        // ToView maps picture coordinates to view pixels, so each click lands where the patch is
        // drawn, whatever the view's scale.
        const QPointF at = dialog.View->ToView({ shot.CornerX[i], shot.CornerY[i] });
        QTest::mouseClick(dialog.View, Qt::LeftButton, {}, at.toPoint());
        if (i == 0)
            QVERIFY(dialog.Prompt->text().contains("bluish green"));
    }
    QVERIFY(dialog.HasMatch());
    QVERIFY(dialog.AddButton->isEnabled());
    // The table has 26 rows while 24 patches are used.
    QCOMPARE(dialog.Table->rowCount(), 26);
    QCOMPARE(dialog.Match().Usable, 24);
    QVERIFY(dialog.Table->item(0, 0)->text().contains("dark skin"));
    QVERIFY(!dialog.Table->item(0, 1)->text().isEmpty());
    QVERIFY(dialog.Match().MeanAfter < 2.0);
    QVERIFY(dialog.Summary->text().contains("24 of 24 patches used"));
    // Clicks land within a view pixel of the points: the corners are the ones clicked.
    for (int i = 0; i < 4; ++i)
        QVERIFY(std::hypot(dialog.View->Corners[i].x() - shot.CornerX[i], dialog.View->Corners[i].y() - shot.CornerY[i])
            < 2 / 1.0);

    // A larger square: the table follows, the squares grow.
    const double before = dialog.Match().Rows[0].Sample.Pixels;
    // Raising the square size to 70 must more than double the pixels sampled for the first patch.
    dialog.SizeSlider->setValue(70);
    QVERIFY(dialog.SizeLabel->text().contains("70"));
    QVERIFY(dialog.Match().Rows[0].Sample.Pixels > before * 2);

    // Dragging a corner moves the grid.
    const QPointF corner = dialog.View->ToView(dialog.View->Corners[2]);
    QTest::mousePress(dialog.View, Qt::LeftButton, {}, corner.toPoint());
    QTest::mouseMove(dialog.View, (corner + QPointF(3, 2)).toPoint());
    QTest::mouseRelease(dialog.View, Qt::LeftButton, {}, (corner + QPointF(3, 2)).toPoint());
    // A drag of 3 view pixels to the right moves corner 2 more than one picture pixel to the
    // right.
    QVERIFY(dialog.View->Corners[2].x() > shot.CornerX[2] + 1);

    QTest::mouseClick(dialog.AddButton, Qt::LeftButton);
    // Add pairs accepts the dialog.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestMatch::chartDialogRefusesBadCornersAndKeepsNothing()
{
    const KivPicture photo = ChartPhoto(kivtest::ChartShot());
    KivChartDialog dialog(photo);
    dialog.ResetButton->click(); // the grid found, cleared
    // ClickPicture takes picture coordinates directly; these four points lie near the photo's
    // edges and match no chart.
    for (const QPointF& p : { QPointF(10, 10), QPointF(300, 200), QPointF(300, 10), QPointF(10, 200) })
        dialog.ClickPicture(p);
    QVERIFY(!dialog.HasMatch());
    QVERIFY(!dialog.AddButton->isEnabled());
    QVERIFY(dialog.Prompt->text().contains("do not form a chart"));
    QTest::mouseClick(dialog.ResetButton, Qt::LeftButton);
    QVERIFY(dialog.View->Corners.empty());
    QVERIFY(dialog.Prompt->text().contains("dark skin"));

    // A chart that is not there: every patch left out, no pairs to add.
    KivPicture gray(360, 240);
    KivChartDialog empty(gray);
    const kivtest::ChartShot shot;
    for (int i = 0; i < 4; ++i)
        empty.ClickPicture({ shot.CornerX[i], shot.CornerY[i] });
    // Four corners give a grid and so a match, but with no chart there nothing is usable, and Add
    // stays off.
    QVERIFY(empty.HasMatch());
    QVERIFY(!empty.AddButton->isEnabled());
    QVERIFY(empty.Prompt->text().contains("patches are usable"));
    // Column 4 marks each unused patch as left out.
    QVERIFY(empty.Table->item(0, 4)->text().startsWith("left out"));
}

// Corners clicked in a turned order: the grid takes the chart's order from the colors and
// says so; the table is that of the chart's order.
void TestMatch::chartDialogPutsClickedCornersInTheChartsOrder()
{
    const kivtest::ChartShot shot;
    const KivPicture photo = ChartPhoto(shot);
    KivChartDialog dialog(photo);
    dialog.ResetButton->click();
    // The corners are clicked rotated by two places from the chart's order.
    for (const int i : { 2, 3, 0, 1 })
        dialog.ClickPicture({ shot.CornerX[i], shot.CornerY[i] });
    QVERIFY(dialog.HasMatch());
    QVERIFY(dialog.Prompt->text().contains("another order"));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(dialog.View->Corners[i], QPointF(shot.CornerX[i], shot.CornerY[i]));
    QCOMPARE(dialog.Match().Usable, 24);
    QVERIFY(dialog.AddButton->isEnabled());
}

// A picture with a Display P3 profile: read through it, the pairs carry the patches to the
// published colors in the picture's own encoding; read as sRGB they would not.
void TestMatch::chartDialogReadsThePictureThroughItsProfile()
{
    const std::vector<std::uint8_t> icc = kivtest::DisplayP3Profile();
    const KivChartReference chart = KivColorChecker24(KivLabConverter());
    const KivPicture photo = kivtest::ChartInProfile(chart, icc, 40);
    const KivLabConverter throughP3(icc);
    double means[2] = {};
    for (const bool profiled : { true, false }) {
        // The third argument is the profile to read through; an empty vector reads the picture as
        // sRGB.
        KivChartDialog dialog(photo, nullptr, profiled ? icc : std::vector<std::uint8_t>());
        QVERIFY(dialog.HasMatch());
        QVERIFY(dialog.Match().Problem.empty());
        const KivFittedCorrection fitted(dialog.Match().Correction);
        double sum = 0;
        for (int i = 0; i < 24; ++i) {
            double out[3];
            // Each sampled patch is corrected by the fitted correction, turned to Lab through the
            // P3 profile, and compared by Delta E 2000 with the published Lab.
            fitted.Apply(dialog.Match().Rows[i].Sampled, out);
            const double* l = chart.Patches[i].Lab;
            sum += KivDeltaE2000(throughP3.ToLab(out), { l[0], l[1], l[2] });
        }
        // means[0] holds the profiled read and means[1] the sRGB read.
        means[profiled ? 0 : 1] = sum / 24;
    }
    QVERIFY2(means[0] < 1.0, qPrintable(QString::number(means[0])));
    QVERIFY2(means[1] > 1.5, qPrintable(QString::number(means[1])));
}

void TestMatch::chartDialogReadsAReferenceFile()
{
    QTemporaryDir dir;
    const QString bad = dir.filePath("bad.txt"), good = dir.filePath("two.txt");
    QFile(bad).open(QIODevice::WriteOnly);
    {
        QFile file(bad);
        file.open(QIODevice::WriteOnly);
        file.write("BEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G\nEND_DATA_FORMAT\nBEGIN_DATA\nEND_DATA\n");
    }
    {
        QFile file(good);
        file.open(QIODevice::WriteOnly);
        // Four samples named A1 to B2 form a 2 x 2 grid; the table then has 6 rows, two more than
        // the samples, as 24 patches gave 26.
        file.write("BEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B\nEND_DATA_FORMAT\nBEGIN_DATA\n"
                   "A1 10 20 30\nA2 40 50 60\nB1 70 80 90\nB2 100 110 120\nEND_DATA\n");
    }
    const KivPicture photo = ChartPhoto(kivtest::ChartShot());
    KivChartDialog dialog(photo);
    bool warned = false;
    WithModals([&] { QVERIFY(!dialog.LoadReference(bad)); },
        { [&](QWidget* box) {
            // The text is read from the message box's label by object name; Escape closes the box.
            warned = box->findChild<QLabel*>("qt_msgbox_label")->text().contains("bad.txt:3: missing field RGB_B");
            QTest::keyClick(box, Qt::Key_Escape);
        } });
    QVERIFY(warned);
    // A failed load keeps the previous reference in the table.
    QCOMPARE(dialog.Table->rowCount(), 26); // the chart as it was
    QVERIFY(dialog.LoadReference(good));
    QCOMPARE(dialog.Table->rowCount(), 6);
    QVERIFY(dialog.Prompt->text().contains("A1"));
    QVERIFY(dialog.ReferenceLabel->text().contains("two.txt (2 x 2)"));
}

void TestMatch::pictureDialogMatchesAnotherPictureOfTheSameSize()
{
    const KivPicture source = kivtest::MakeScene(160, 120);
    // Red and green get an exponent of 1.15 and blue 0.8, so the look differs by channel.
    const KivPicture look = kivtest::Transform(source, [](const double in[3], double out[3]) {
        for (int c = 0; c < 3; ++c)
            out[c] = 255 * std::pow(in[c] / 255, c == 2 ? 0.8 : 1.15);
    });
    // This picture is 100 wide, so it never matches the 160 x 120 source.
    const KivPicture other = kivtest::MakeScene(100, 120);
    {
        KivPictureMatchDialog alone(source, { { "other.bmp", &other } });
        QVERIFY(!alone.MatchButton->isEnabled());
        QVERIFY(alone.Report->text().contains("No other open picture has the size of this one (160 x 120"));
    }
    KivPictureMatchDialog dialog(source, { { "self.bmp", &source }, { "other.bmp", &other }, { "look.bmp", &look } });
    // The source itself and the picture of another size are both left out, which leaves only
    // look.bmp.
    QCOMPARE(dialog.ReferenceBox->count(), 1);
    QCOMPARE(dialog.ReferenceBox->itemText(0), QString("look.bmp"));
    QVERIFY(!dialog.AddButton->isEnabled());
    dialog.PairsBox->setValue(10);
    QTest::mouseClick(dialog.MatchButton, Qt::LeftButton);
    QVERIFY(dialog.HasMatch());
    QVERIFY(dialog.AddButton->isEnabled());
    QVERIFY(dialog.Report->text().contains("rendered with the pairs"));
    // The pairs box caps the match at 10 pairs.
    QVERIFY(dialog.Match().Pairs.size() <= 10u);
    // The report wraps within the dialog instead of running off its edge.
    QVERIFY(dialog.Report->wordWrap());
    dialog.PairsBox->setValue(12); // the report is stale now
    // Changing the pair count makes the report stale, so Add stays off until Match runs again.
    QVERIFY(!dialog.AddButton->isEnabled());

    // Return does the step's default: Match first, then Add pairs, also with the focus on Match.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.MatchButton->setFocus();
    // The first Return runs Match and the dialog stays open; the second adds the pairs and
    // accepts.
    QTest::keyClick(&dialog, Qt::Key_Return);
    QVERIFY(dialog.HasMatch());
    QVERIFY(dialog.isVisible());
    dialog.MatchButton->setFocus();
    QTest::keyClick(&dialog, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestMatch::appendingKeepsHandSetAnchors()
{
    KivPoints points;
    // A new KivPoints holds five pairs; pair 4 is changed by hand.
    points.FindPair(4)->TwoColors = true; // a white set by hand
    points.FindPair(4)->DestR = 240;
    // AddPair makes six pairs.
    points.AddPair(); // a pair of the user's
    int counted = 0;
    // The callback counts count-change notices; the append must send none.
    points.OnCountChange = [&] { ++counted; };
    KivMatchAnchors anchors;
    // Anchor 0 is marked as moved, with every destination channel set to 12.
    anchors.Moved[0] = true;
    anchors.Dest[0][0] = anchors.Dest[0][1] = anchors.Dest[0][2] = 12;
    KivCorrection correction = KivMatchCorrection(anchors, {});
    correction.Pairs.push_back({ { 10, 20, 30 }, { 11, 21, 31 }, true });
    correction.Pairs.push_back({ { 40, 50, 60 }, { 41, 51, 61 }, true });
    KivAppendMatch(points, anchors, correction);
    // 6 + 2 appended pairs make 8, with no notice sent and no pair selected.
    QCOMPARE(points.Count, 8);
    QCOMPARE(counted, 0);
    QCOMPARE(points.Current, -1);
    QCOMPARE(points.FindPair(0)->DestG, 12);
    QVERIFY(points.FindPair(0)->TwoColors);
    // The hand-set white keeps its value, while the moved anchor 0 takes 12 and becomes a
    // two-color pair.
    QCOMPARE(points.FindPair(4)->DestR, 240);
    // Pairs 6 and 7 are the two appended correction pairs, in the order they were pushed.
    QCOMPARE(points.FindPair(6)->SourceG, 20);
    QCOMPARE(points.FindPair(7)->DestB, 61);
}

void TestMatch::menuCommandsAddPairsAsOneUndoStep()
{
    const kivtest::ChartShot shot;
    TMainForm form;
    form.show();
    auto* chartItem = form.findChild<QAction*>("Matchcolorchart1");
    auto* pictureItem = form.findChild<QAction*>("Matchtopicture1");
    QVERIFY(chartItem && pictureItem);
    // With no document open the chart command is disabled.
    QVERIFY(!chartItem->isEnabled());
    const KivPicture photo = ChartPhoto(shot);
    TMDIChild* document = form.NewDocument("chart.bmp", std::make_unique<KivPicture>(photo), 0);
    // Processing events lets the actions' enabled state follow the new document.
    QCoreApplication::processEvents();
    QVERIFY(chartItem->isEnabled());
    QVERIFY(pictureItem->isEnabled());

    // Match color chart: four clicks, Add pairs.
    WithModals([&] { chartItem->trigger(); },
        { [&](QWidget* modal) {
            auto* dialog = qobject_cast<KivChartDialog*>(modal);
            QVERIFY(dialog);
            for (int i = 0; i < 4; ++i)
                QTest::mouseClick(dialog->View, Qt::LeftButton, {},
                    dialog->View->ToView({ shot.CornerX[i], shot.CornerY[i] }).toPoint());
            QTest::mouseClick(dialog->AddButton, Qt::LeftButton);
        } });
    // 29 is the 5 starting pairs plus one pair per patch, 24 in all.
    QCOMPARE(document->Document().Pairs().Count, 29);
    QCoreApplication::processEvents();
    QCOMPARE(Part<QAction>(form, "Undo1")->text(), QString("Undo match color chart"));
    Part<QAction>(form, "Undo1")->trigger();
    // A single undo brings the count back to 5, so all 24 pairs came in as one step.
    QCOMPARE(document->Document().Pairs().Count, 5);

    // Match to picture with a second document of the same size; Cancel changes nothing.
    const KivPicture look = kivtest::Transform(photo, [](const double in[3], double out[3]) {
        for (int c = 0; c < 3; ++c)
            out[c] = 255 * std::pow(in[c] / 255, c == 0 ? 0.85 : 1.1);
    });
    form.NewDocument("look.bmp", std::make_unique<KivPicture>(look), 0);
    // The chart document is made current again, since opening look.bmp activated that one.
    form.Workspace()->setActiveSubWindow(document);
    QCoreApplication::processEvents();
    QCOMPARE(form.CurrentDocument(), document);
    WithModals([&] { pictureItem->trigger(); },
        { [&](QWidget* modal) {
            auto* dialog = qobject_cast<KivPictureMatchDialog*>(modal);
            QVERIFY(dialog);
            // Only look.bmp has the same size as the current document.
            QCOMPARE(dialog->ReferenceBox->count(), 1);
            QTest::mouseClick(dialog->CancelButton, Qt::LeftButton);
        } });
    QCOMPARE(document->Document().Pairs().Count, 5);
    WithModals([&] { pictureItem->trigger(); },
        { [&](QWidget* modal) {
            auto* dialog = qobject_cast<KivPictureMatchDialog*>(modal);
            dialog->PairsBox->setValue(8);
            QTest::mouseClick(dialog->MatchButton, Qt::LeftButton);
            QTest::mouseClick(dialog->AddButton, Qt::LeftButton);
        } });
    // At most 8 pairs are added, so the count lies between 6 and 13.
    QVERIFY(document->Document().Pairs().Count > 5 && document->Document().Pairs().Count <= 13);
    QCoreApplication::processEvents();
    QCOMPARE(Part<QAction>(form, "Undo1")->text(), QString("Undo match to picture"));
}

QTEST_MAIN(TestMatch)
#include "tst_match.moc"
