// File › Correct pictures: the results equal kivcolor-render's, the reasons of what failed are
// listed, a cancel leaves no half-written file, and the window keeps serving events meanwhile.
#include <algorithm>
#include <cmath>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/MainForm.h"
#include "document/KivRecipe.h"
#include "batch/qt/BatchDialog.h"
#include "batch/qt/BatchRun.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMeta.h"
#include "UiTestUtil.h"

namespace {

const QByteArray Correction = "gamma 1 1.2 0.9\n"
                              "flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n"
                              "pair 180 140 120  200 145 110\n";

// Gradients with a little texture, each picture its own.
KivPicture Photo(int width, int height, unsigned seed)
{
    KivPicture picture(width, height);
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.Row(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>(state >> 28) - 8;
            row[3 * x] = static_cast<std::uint8_t>(std::clamp(40 + 160 * x / width + noise, 0, 255));
            row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(30 + 180 * y / height + noise, 0, 255));
            row[3 * x + 2]
                = static_cast<std::uint8_t>(std::clamp(128 + int(90 * std::sin(x / 9.0 + seed)) + noise, 0, 255));
        }
    }
    return picture;
}

QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The writers' temporaries and anything else hidden.
QStringList Hidden(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QRegularExpression("^\\."));
}

// The longest pause between ticks of a 10 ms timer of the UI thread while it lives.
class PauseMeter {
public:
    PauseMeter()
    {
        since_.start();
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, static_cast<int>(since_.restart()));
            ++ticks_;
        });
        tick_.start(10);
    }
    int Longest() const { return longest_; }
    int Ticks() const { return ticks_; }

private:
    QTimer tick_;
    QElapsedTimer since_;
    int longest_ = 0;
    int ticks_ = 0;
};

// Waits, serving events, until the batch's report opens.
QDialog* WaitForReport(TBatchProgress* progress)
{
    QDialog* report = nullptr;
    QObject::connect(progress, &TBatchProgress::Finished, [&](QDialog* shown) { report = shown; });
    QElapsedTimer clock;
    clock.start();
    while (!report && clock.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return report;
}

} // namespace

class TestBatchWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;
    QTemporaryDir dir;
    QString correction;

    QString Write(const QString& name, const KivPicture& picture, int quality = 92)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        if (name.endsWith(".png"))
            SavePicturePng(picture, nullptr, QFile::encodeName(path).toStdString(), 8);
        else
            SavePictureJpeg(picture, QFile::encodeName(path).toStdString(), quality);
        return path;
    }

    // kivcolor-render's result of one picture with the batch's options.
    QByteArray Reference(const QString& picture, const QString& output, const QStringList& options)
    {
        QProcess cli;
        cli.start(KIV_RENDER_EXE, QStringList { "-c", correction } + options + QStringList { "-o", output, picture });
        if (!cli.waitForFinished(120000) || cli.exitCode() != 0)
            qWarning("kivcolor-render: %s", cli.readAllStandardError().constData());
        return Bytes(output);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        KivPictureMetaInitialize(); // as the program does before its threads read metadata
        KivRecipeInitialize();
        // Results carry the time they were made in their recipe's history: one fixed time for the
        // window and for the command-line program it is compared with.
        qputenv("SOURCE_DATE_EPOCH", "1700000000");
        correction = dir.filePath("warm.kiv");
        QFile file(correction);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Correction);
        file.close();
        form = std::make_unique<TMainForm>();
        form->show();
    }

    void cleanupTestCase() { form.reset(); }

    // Five pictures, one of them unreadable and two of one name: the report names both failures with
    // their reasons, and every result written equals kivcolor-render's file for the same options.
    void resultsAndReasons()
    {
        QStringList pictures;
        for (int i = 0; i < 3; ++i)
            pictures << Write(QString("in/photo%1.jpg").arg(i), Photo(320 + 16 * i, 240, i + 1));
        pictures << Write("in/other/photo1.png", Photo(200, 150, 9)); // its result's name is taken
        QFile broken(dir.filePath("in/broken.jpg"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray("\xff\xd8\xff\xe0 not really a JPEG", 21));
        broken.close();
        pictures.insert(1, broken.fileName());
        const QString out = dir.filePath("out");
        QVERIFY(QDir().mkpath(out));

        KivBatchSettings settings;
        settings.Pictures = pictures;
        settings.OutputFolder = out;
        settings.Format = KivPictureFormatNamed("JPEG");
        settings.Quality = 85;
        settings.Pattern = "{name}-warm";
        settings.UseDocument = false;
        settings.CorrectionFile = correction;
        QString problem;
        TBatchProgress* progress = KivStartBatch(form.get(), nullptr, settings, problem);
        QVERIFY2(progress, qPrintable(problem));
        QDialog* report = WaitForReport(progress);
        QVERIFY(report);
        const QString text = Part<QPlainTextEdit>(*report, "ReportText")->toPlainText();
        const QString summary = Part<QLabel>(*report, "ReportSummary")->text();
        QVERIFY2(summary.startsWith("3 of 5 pictures written"), qPrintable(summary));
        QVERIFY2(text.contains("broken.jpg: cannot read the picture"), qPrintable(text));
        QVERIFY2(text.contains("photo1.png: its result '" + out + "/photo1-warm.jpg' is also the result of '"
                     + pictures[2] + "'; only the first is written"),
            qPrintable(text));
        report->close();

        for (int i = 0; i < 3; ++i) {
            const QString name = QString("photo%1-warm.jpg").arg(i);
            const QByteArray ours = Bytes(out + "/" + name);
            QVERIFY2(!ours.isEmpty(), qPrintable(name));
            QCOMPARE(ours, Reference(pictures[i < 1 ? 0 : i + 1], dir.filePath("cli-" + name), { "-q", "85" }));
        }
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 3);
        QVERIFY(Hidden(out).isEmpty());
    }

    // 16-bit PNG results without metadata: the depth and the strip options reach the writer as
    // kivcolor-render's options do.
    void optionsAsTheCommandLine()
    {
        const QString picture = Write("opt/photo.jpg", Photo(240, 180, 4));
        const QString out = dir.filePath("opt-out");
        QVERIFY(QDir().mkpath(out));
        KivBatchSettings settings;
        settings.Pictures = { picture };
        settings.OutputFolder = out;
        settings.Format = KivPictureFormatNamed("PNG");
        settings.Depth = 16;
        settings.StripMetadata = true;
        settings.Pattern = "{n}_{name}";
        settings.UseDocument = false;
        settings.CorrectionFile = correction;
        QString problem;
        TBatchProgress* progress = KivStartBatch(form.get(), nullptr, settings, problem);
        QVERIFY2(progress, qPrintable(problem));
        QDialog* report = WaitForReport(progress);
        QVERIFY(report);
        report->close();
        QCOMPARE(Bytes(out + "/1_photo.png"),
            Reference(picture, dir.filePath("cli-1_photo.png"), { "--depth", "16", "--strip-metadata" }));
    }

    // A cancel after the first picture: no further picture starts, those under way end whole, and
    // no temporary is left. Meanwhile the UI thread keeps serving its timers.
    void cancelMidway()
    {
        QStringList pictures;
        for (int i = 0; i < 16; ++i)
            pictures << Write(QString("many/p%1.jpg").arg(i, 2, 10, QChar('0')), Photo(1200, 900, 20 + i));
        const QString out = dir.filePath("many-out");
        QVERIFY(QDir().mkpath(out));
        KivBatchSettings settings;
        settings.Pictures = pictures;
        settings.OutputFolder = out;
        settings.Format = KivPictureFormatNamed("TIFF");
        settings.UseDocument = false;
        settings.CorrectionFile = correction;
        const PauseMeter meter;
        QString problem;
        TBatchProgress* progress = KivStartBatch(form.get(), nullptr, settings, problem);
        QVERIFY2(progress, qPrintable(problem));
        // Started beside the window, not run inside this call.
        QVERIFY(!progress->Job().Finished());
        QVERIFY(progress->isVisible());
        QElapsedTimer clock;
        clock.start();
        while (progress->Job().Done() < 1 && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::mouseClick(progress->CancelButton, Qt::LeftButton);
        QVERIFY(!progress->CancelButton->isEnabled());
        QDialog* report = WaitForReport(progress);
        QVERIFY(report);
        const QString summary = Part<QLabel>(*report, "ReportSummary")->text();
        QVERIFY2(summary.contains("Cancelled:"), qPrintable(summary));
        report->close();
        // The pictures run on other threads: the UI thread's timer never waited long (generous for a
        // loaded machine; 16 pictures corrected in this thread, or a wait for them, take longer).
        qInfo("longest pause of the UI thread: %d ms over %d ticks", meter.Longest(), meter.Ticks());
        QVERIFY2(meter.Longest() < 1500, qPrintable(QString::number(meter.Longest())));
        QVERIFY(meter.Ticks() > 10);
        QVERIFY(Hidden(out).isEmpty());
        const QStringList written = QDir(out).entryList(QDir::Files);
        QVERIFY(!written.isEmpty());
        QVERIFY2(written.size() < pictures.size(), qPrintable(written.join(' ')));
        // Whatever was written is whole: the same file kivcolor-render writes.
        const QString name = written.back();
        QCOMPARE(Bytes(out + "/" + name),
            Reference(dir.filePath("many/" + QFileInfo(name).completeBaseName() + ".jpg"), dir.filePath("cli-" + name),
                {}));
    }

    // The command is in the File menu, usable without a document (a correction file serves), and
    // offers the current document's correction when there is one.
    void fileMenuCommand()
    {
        auto* action = form->findChild<QAction*>("Correctpictures1");
        QVERIFY(action);
        QVERIFY(action->isEnabled());
        bool offered = true;
        WithModals([&] { action->trigger(); },
            { [&](QWidget* modal) {
                auto* dialog = qobject_cast<TCorrectPictures*>(modal);
                QVERIFY(dialog);
                offered = Part<QRadioButton>(*dialog, "FromDocument")->isEnabled();
                QVERIFY(!Part<QPushButton>(*dialog, "CorrectButton")->isEnabled());
                dialog->reject();
            } });
        QVERIFY(!offered);

        form->NewDocument("photo.bmp", std::make_unique<KivPicture>(Photo(32, 24, 3)), 0);
        WithModals([&] { action->trigger(); },
            { [&](QWidget* modal) {
                auto* dialog = qobject_cast<TCorrectPictures*>(modal);
                QVERIFY(dialog);
                offered = Part<QRadioButton>(*dialog, "FromDocument")->isChecked();
                dialog->reject();
            } });
        QVERIFY(offered);
    }
};

QTEST_MAIN(TestBatchWindow)
#include "tst_batchwindow.moc"
