/*
 * Installs the built project into a temporary prefix once, then checks the installed tree. It
 * checks that each expected file exists with the right executable bit and is not empty, and that
 * the help lookup prefers a copy beside the program over the shared one. It also checks that the
 * batch program starts and that the menu entry names the program, icon and image types. Every test
 * slot reads the same prefix directory, which initTestCase fills before any of them runs. External
 * tools are started through Run, which merges their output so a failure message can show it.
 */
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "app/MainForm.h"

namespace {

// Runs a program to its end; its exit code, or -1 when it could not run or did not end.
int Run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    // Standard error joins standard output, so the text handed back to a failing check holds both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // 300000 ms gives the program five minutes; a start failure or a timeout returns -1 before any
    // output is read.
    if (!process.waitForStarted() || !process.waitForFinished(300000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // A crash has no meaningful exit code, so it maps to -1 as well.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(prefix.isValid());
        QString output;
        // Runs cmake's install step for the build tree with --prefix pointing into the temporary
        // directory, so every installed file lands under prefix.
        const int code = Run(KIV_CMAKE_COMMAND, { "--install", KIV_BINARY_DIR, "--prefix", prefix.path() }, &output);
        QVERIFY2(code == 0, qPrintable(output));
    }

    void filesInPlace_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("program") << "bin/kivcolor" << true;
        QTest::newRow("batch program") << "bin/kivcolor-render" << true;
        QTest::newRow("help") << "share/kivcolor/KivColor.hlp" << false;
        QTest::newRow("menu entry") << "share/applications/kivcolor.desktop" << false;
        QTest::newRow("icon") << "share/icons/hicolor/scalable/apps/kivcolor.svg" << false;
    }
    void filesInPlace()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(prefix.filePath(path));
        QVERIFY2(file.isFile(), qPrintable(file.filePath()));
        // The executable bit must match exactly both ways: data files must not be marked
        // executable.
        QCOMPARE(file.isExecutable(), executable);
        QVERIFY(file.size() > 0);
    }

    void installedProgramFindsItsHelp()
    {
        // Nothing beside the installed program: the shared copy.
        const QString program = prefix.filePath("bin/kivcolor");
        // The lookup must fall back to share/kivcolor only when no copy sits beside the program,
        // so the test first makes sure there is none.
        QVERIFY(!QFile::exists(prefix.filePath("bin/KivColor.hlp")));
        QCOMPARE(KivFindHelpFile(program), prefix.filePath("share/kivcolor/KivColor.hlp"));
        QCOMPARE(QFile(KivFindHelpFile(program)).size(), QFileInfo(prefix.filePath("share/kivcolor/KivColor.hlp")).size());
        // A copy beside the program comes first.
        QFile beside(prefix.filePath("bin/KivColor.hlp"));
        QVERIFY(beside.open(QIODevice::WriteOnly));
        beside.write("<html></html>");
        beside.close();
        QCOMPARE(KivFindHelpFile(program), prefix.filePath("bin/KivColor.hlp"));
        QVERIFY(beside.remove());
        // Neither: the name beside the program, for the message that it is missing.
        QCOMPARE(KivFindHelpFile("/nonexistent/bin/kivcolor"), QString("/nonexistent/bin/KivColor.hlp"));
    }

    void installedBatchProgramRuns()
    {
        QString output;
        QCOMPARE(Run(prefix.filePath("bin/kivcolor-render"), { "--help" }, &output), 0);
        QVERIFY(output.contains("kivcolor-render"));
    }

    void menuEntry()
    {
        QFile file(prefix.filePath("share/applications/kivcolor.desktop"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        QVERIFY(lines.contains("Exec=kivcolor %F"));
        QVERIFY(lines.contains("Icon=kivcolor"));
        QStringList types;
        for (const QString& line : lines)
            if (line.startsWith("MimeType="))
                types = line.mid(9).split(';', Qt::SkipEmptyParts);
        QVERIFY(types.contains("image/jpeg"));
        QVERIFY(types.contains("image/bmp"));

        const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
        if (validator.isEmpty())
            QSKIP("desktop-file-validate is not installed");
        QString output;
        QCOMPARE(Run(validator, { file.fileName() }, &output), 0);
        // A zero exit is not enough: any printed hint from the validator fails the test too.
        QVERIFY2(output.trimmed().isEmpty(), qPrintable(output));
    }

private:
    // Shared by every slot and deleted with its contents when the test object is destroyed.
    QTemporaryDir prefix;
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
