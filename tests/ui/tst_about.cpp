/*
 * Tests the About box and the bitmaps it draws from. Resources load at fixed sizes with
 * recognisable pixels, and ids outside the loaded ranges give null images. The box is a frameless
 * 256 × 128 picture with the version drawn into its lower-right part. A left press on the OK area
 * draws the pressed button and the release then closes the box. Each modal showing from the main
 * form starts with the button raised and is centred on the form.
 */
#include <QMouseEvent>
#include <QtTest>

#include "app/MainForm.h"
#include "document/qt/About.h"
#include "resources/KivResources.h"

namespace {

// True when b matches the rectangle of a whose top-left corner is at; masking with 0xFFFFFF drops
// the alpha byte, so a grabbed widget image can match a bitmap with a different alpha.
bool SameRegion(const QImage& a, QPoint at, const QImage& b)
{
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if ((a.pixel(at.x() + x, at.y() + y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF))
                return false;
    return true;
}

} // namespace

class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void resources()
    {
        // Indexed by id - 1000: id 1002 gives 256 × 128, the size of the box, and 1003 and 1004
        // give the 75 × 25 OK button images.
        const QSize sizes[] = { { 15, 15 }, { 11, 6 }, { 256, 128 }, { 75, 25 }, { 75, 25 }, { 11, 11 } };
        for (int id = 1000; id <= 1005; ++id)
            QCOMPARE(KivLoadBitmapResource(id).size(), sizes[id - 1000]);
        QVERIFY(KivLoadBitmapResource(999).isNull());
        QVERIFY(KivLoadBitmapResource(1006).isNull());
        // Toolbar images 0 to 12 are each 17 × 17; the indices just outside, 13 and -1, give null
        // images.
        for (int i = 0; i < 13; ++i)
            QCOMPARE(KivLoadToolBarImage(i).size(), QSize(17, 17));
        QVERIFY(KivLoadToolBarImage(13).isNull());
        QVERIFY(KivLoadToolBarImage(-1).isNull());

        // The level marker: row k black in the columns 5 - k to 5 + k, white elsewhere.
        const QImage marker = KivLoadBitmapResource(1001);
        // Row 0 is black only at column 5, and row 5 is black from column 0 to 10, so the black
        // part narrows to one point at the top.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 11; ++x)
                QCOMPARE(marker.pixel(x, y) & 0xFFFFFF, (x >= 5 - y && x <= 5 + y) ? 0u : 0xFFFFFFu);

        // The arrow: green around, white in the middle.
        const QImage arrow = KivLoadBitmapResource(1000);
        QCOMPARE(qGreen(arrow.pixel(0, 0)) > 100 && qRed(arrow.pixel(0, 0)) < 50, true);
        QCOMPARE(arrow.pixel(7, 7) & 0xFFFFFF, 0xFFFFFFu);

        // The plane marker: a key color in the corner and the centre, black and white rings between.
        const QImage ring = KivLoadBitmapResource(1005);
        const QRgb key = ring.pixel(0, 0);
        QCOMPARE(ring.pixel(5, 5), key);
        QCOMPARE(ring.pixel(10, 10), key);
        QCOMPARE(ring.pixel(5, 0) & 0xFFFFFF, 0u);
        QCOMPARE(ring.pixel(5, 1) & 0xFFFFFF, 0xFFFFFFu);

        // The raised and pressed OK images must differ, or the press test could not tell which one
        // was drawn.
        QVERIFY(KivLoadBitmapResource(1003) != KivLoadBitmapResource(1004));
    }

    void form()
    {
        TAboutBox box;
        QCOMPARE(box.windowTitle(), QString("About Kiv Color"));
        QCOMPARE(box.size(), QSize(256, 128));
        QCOMPARE(box.PaintBox1->geometry(), QRect(0, 0, 256, 128));
        const Qt::WindowFlags flags = box.windowFlags();
        // Not one title-bar button or system-menu hint is set, so the box can only be closed
        // through its picture.
        QVERIFY(!(flags
            & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                | Qt::WindowSystemMenuHint)));
        QVERIFY(!TAboutBox::VersionText.isEmpty());
        QCOMPARE(TAboutBox::VersionText, QString(KIV_VERSION));
        // The version is written on the picture after the word Version, and nowhere else.
        const QImage plain = KivLoadBitmapResource(1002);
        int changedInside = 0, changedOutside = 0;
        // Every pixel of the drawn picture is compared with the plain bitmap; a change counts as
        // inside when x ≥ 174 and y ≥ 45, the lower-right area where the version is drawn.
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 256; ++x)
                if (box.AboutPicture.pixel(x, y) != plain.pixel(x, y))
                    ++(x >= 174 && y >= 45 ? changedInside : changedOutside);
        QVERIFY(changedInside > 20);
        QCOMPARE(changedOutside, 0);
        QCOMPARE(box.OkUp, KivLoadBitmapResource(1003));
        QCOMPARE(box.OkDown, KivLoadBitmapResource(1004));
    }

    void pressAndRelease_data()
    {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<bool>("closes");
        // The button is drawn at (176, 98) and is 75 × 25, so x = 251 and y = 123 are the first
        // points just outside it. Only the press point decides closing: pressed on it and released
        // off it still closes.
        QTest::newRow("on the button") << QPoint(200, 110) << QPoint(200, 110) << true;
        QTest::newRow("top-left corner of the button") << QPoint(176, 98) << QPoint(176, 98) << true;
        QTest::newRow("pressed on it, released off it") << QPoint(200, 110) << QPoint(20, 20) << true;
        QTest::newRow("just right of the button") << QPoint(251, 110) << QPoint(251, 110) << false;
        QTest::newRow("just below the button") << QPoint(200, 123) << QPoint(200, 123) << false;
        QTest::newRow("on the picture") << QPoint(20, 20) << QPoint(200, 110) << false;
    }
    void pressAndRelease()
    {
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(bool, closes);
        TAboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(box.OkRaised);
        // Before any press, the grab shows the raised image at the button's place.
        QVERIFY(SameRegion(box.PaintBox1->grab().toImage(), QPoint(176, 98), box.OkUp));

        QTest::mousePress(box.PaintBox1, Qt::LeftButton, {}, press);
        // A press on the button lowers it and repaints it at once with the pressed image.
        QCOMPARE(box.OkRaised, !closes);
        if (closes)
            QVERIFY(SameRegion(box.PaintBox1->grab().toImage(), QPoint(176, 98), box.OkDown));
        QTest::mouseRelease(box.PaintBox1, Qt::LeftButton, {}, release);
        QCOMPARE(box.isVisible(), !closes);
    }

    void raisedAgainOnEachShowing()
    {
        TMainForm mainForm;
        mainForm.setGeometry(100, 100, 800, 600);
        mainForm.show();
        // Constructing the box with the main form as parent also makes it the global AboutBox,
        // which About1Click shows.
        TAboutBox box(&mainForm);
        QCOMPARE(AboutBox, &box);
        // Two rounds check that a second showing again starts with the button raised.
        for (int round = 0; round < 2; ++round) {
            bool raisedAtShow = false;
            QPoint placed;
            // Runs once the modal loop of About1Click has started: it records the state and
            // placement, then sends a right-button click on the button.
            QTimer::singleShot(0, [&] {
                raisedAtShow = box.OkRaised;
                placed = box.frameGeometry().center();
                QTest::mousePress(box.PaintBox1, Qt::RightButton, {}, QPoint(190, 100));
                QTest::mouseRelease(box.PaintBox1, Qt::RightButton, {}, QPoint(190, 100));
            });
            // Rejects the box after five seconds if it is still open, so the modal call always
            // returns.
            QTimer::singleShot(5000, &box, &QDialog::reject);
            mainForm.About1Click(); // modal
            QVERIFY(raisedAtShow);
            QVERIFY(!box.isVisible());
            // The box's centre must lie within 2 pixels, in Manhattan distance, of the main form's
            // centre.
            QVERIFY((placed - mainForm.frameGeometry().center()).manhattanLength() <= 2);
        }
    }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
