// One gamma rule in both programs: kivcolor-render and the window program accept and refuse the same
// gamma texts, keep them with two decimals, and render one correction file to the same bytes.
#include <cstring>
#include <memory>

#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/MainForm.h"
#include "document/qt/ChildWin.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureFile.h"
#include "UiTestUtil.h"

namespace {

// Five flat pairs at black, the three primaries and white. They follow the gamma line in every
// correction file written below.
const QByteArray Anchors = "flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";

// A gradient with a few colors, so that the gammas and the pair show.
std::unique_ptr<KivPicture> Gradient()
{
    // At 24 x 16, byte 0 runs from 0 to 230 across x, byte 1 from 0 to 240 down y, and byte 2
    // falls from 255 to 25 across x. The gammas and the pair therefore meet many values.
    auto picture = std::make_unique<KivPicture>(24, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            std::uint8_t* p = picture->Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 10);
            p[1] = static_cast<std::uint8_t>(y * 16);
            p[2] = static_cast<std::uint8_t>(255 - x * 10);
        }
    return picture;
}

// Joins only Width * 3 bytes of each row, so the two programs' pictures are compared pixel by
// pixel without row padding.
QByteArray PixelsOf(const KivPicture& picture)
{
    QByteArray pixels;
    for (int y = 0; y < picture.Height(); ++y)
        pixels.append(reinterpret_cast<const char*>(picture.Row(y)), 3 * picture.Width());
    return pixels;
}

} // namespace

class TestGammaRule : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;
    QTemporaryDir dir;

    // Returns an empty path when the file cannot be opened, which the callers check. The file
    // holds the given gamma line, the anchors and one pair.
    QString WriteCorrection(const QString& name, const QByteArray& gammaLine)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(gammaLine + "\n" + Anchors + "pair 120 128 135  90 150 170\n");
        return path;
    }

    // Gives -1 for a timeout after 60 seconds or for a crash, and otherwise the exit code. The
    // tests expect 0 for an accepted gamma and 1 for a refused one.
    int RenderCli(const QString& correction, const QString& picture, const QString& out)
    {
        QProcess cli;
        cli.start(KIV_RENDER_EXE, { "-c", correction, "-o", out, picture });
        if (!cli.waitForFinished(60000))
            return -1;
        return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        // Fixes '.' as the decimal point, so the "1,5" row is a refusal in the window program on
        // any machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(dir.isValid());
        // The test picture is written once and shared by every test and data row.
        SavePictureBmp(*Gradient(), QFile::encodeName(dir.filePath("photo.bmp")).toStdString());
    }
    void init()
    {
        form = std::make_unique<TMainForm>();
        form->show();
    }
    void cleanup()
    {
        form.reset();
        Settle();
    }

    void sameTextsAcceptedInBoth_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept"); // empty: refused
        // The rows tie the rule to the value after rounding to two decimals. 0.015 rounds to 0.02
        // and is kept, while 0.011 rounds to 0.01 and 9.995 to 10.00, and both are refused. The
        // kept range is thus 0.02 to 9.99.
        QTest::newRow("1.234 is 1.23") << "1.234" << "1.23";
        QTest::newRow("2.675 rounds up") << "2.675" << "2.68";
        QTest::newRow("0.015 is 0.02") << "0.015" << "0.02";
        QTest::newRow("9.994 is 9.99") << "9.994" << "9.99";
        QTest::newRow("an exponent") << "5e-1" << "0.50";
        QTest::newRow("0.011 would be 0.01") << "0.011" << "";
        QTest::newRow("9.995 would be 10.00") << "9.995" << "";
        QTest::newRow("10") << "10" << "";
        QTest::newRow("a comma") << "1,5" << "";
        QTest::newRow("a word") << "abc" << "";
        QTest::newRow("nan") << "nan" << "";
    }
    void sameTextsAcceptedInBoth()
    {
        QFETCH(QString, text);
        QFETCH(QString, kept);
        const bool accepted = !kept.isEmpty();
        // Only the first gamma varies; the other two stay 1.
        const QString correction = WriteCorrection("look.kiv", "gamma " + text.toUtf8() + " 1 1");
        QVERIFY(!correction.isEmpty());

        // kivcolor-render.
        QCOMPARE(RenderCli(correction, dir.filePath("photo.bmp"), dir.filePath("out.bmp")), accepted ? 0 : 1);

        // The window program: Open correction, and the same text typed into a gamma field.
        TMDIChild* document = form->NewDocument("photo.bmp", Gradient(), 0);
        Settle();
        bool opened = false;
        // A refused text is expected to raise one modal dialog, which is rejected. An accepted
        // text is expected to raise none.
        WithModals([&] { opened = form->OpenCorrection(correction); },
            accepted ? std::vector<std::function<void(QWidget*)>> {}
                     : std::vector<std::function<void(QWidget*)>> {
                           [](QWidget* box) { qobject_cast<QDialog*>(box)->reject(); } });
        QCOMPARE(opened, accepted);
        // On refusal, the first gamma keeps its starting text "1.00".
        QCOMPARE(document->GammaText(0), accepted ? kept : QString("1.00"));

        auto* field = document->findChild<QLineEdit*>("EditGammaG");
        QVERIFY(field);
        field->setFocus();
        field->selectAll();
        // Typing into the second gamma field and pressing Return goes through the same rule. On
        // acceptance, the field keeps the typed text while the document keeps the rounded value;
        // on refusal, the field goes back to "1.00".
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(document->GammaText(1), accepted ? kept : QString("1.00"));
        QCOMPARE(field->text(), accepted ? text : QString("1.00"));
    }

    // One .kiv renders the same bytes in both programs, and 1.234 renders as 1.23.
    void sameBytesInBoth()
    {
        // The first file's gammas round to the second's (1.234 to 1.23, 0.8 to 0.80, 1.006 to
        // 1.01). Equal output from the command line shows that the render uses the rounded values.
        const QString precise = WriteCorrection("precise.kiv", "gamma 1.234 0.8 1.006");
        const QString kept = WriteCorrection("kept.kiv", "gamma 1.23 0.80 1.01");
        const QString picture = dir.filePath("photo.bmp");
        QCOMPARE(RenderCli(precise, picture, dir.filePath("precise.bmp")), 0);
        QCOMPARE(RenderCli(kept, picture, dir.filePath("kept.bmp")), 0);
        KivPicture cliPrecise, cliKept;
        QCOMPARE(LoadPicture(cliPrecise, QFile::encodeName(dir.filePath("precise.bmp")).toStdString()), KivLoadOk);
        QCOMPARE(LoadPicture(cliKept, QFile::encodeName(dir.filePath("kept.bmp")).toStdString()), KivLoadOk);
        QCOMPARE(PixelsOf(cliPrecise), PixelsOf(cliKept));

        TMDIChild* document = form->NewDocument("photo.bmp", Gradient(), 0);
        Settle();
        QVERIFY(form->OpenCorrection(precise));
        form->Render2Click();
        Settle();
        TMDIChild* result = form->CurrentDocument();
        QVERIFY(result && result != document);
        KivPictureBitmap& pyramid = *result->Document().Pyramid();
        // Level 0 is made available before it is read, because the result's pyramid is read
        // directly here.
        pyramid.EnsureLevel(0);
        const QByteArray window = PixelsOf(*pyramid.Level(0).Bitmap);
        // The sizes are compared first, so a size mismatch is reported as two numbers before the
        // bytes are compared.
        QCOMPARE(window.size(), PixelsOf(cliPrecise).size());
        QVERIFY(window == PixelsOf(cliPrecise));
        // The gammas made a difference at all.
        QVERIFY(window != PixelsOf(*Gradient()));
    }
};

QTEST_MAIN(TestGammaRule)
#include "tst_gammarule.moc"
