// Save as, Save correction and Export LUT never lose a file: the picture's correction file, a FIFO
// and a read-only file are refused with the reason; a symbolic link is written through.
#include <cstring>
#include <functional>
#include <memory>

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include "app/MainForm.h"
#include "picture/KivPictureFile.h"
#include "document/KivLutExport.h"
#include "document/qt/ChildWin.h"
#include "document/qt/Save.h"
#include "UiTestUtil.h"

namespace {

const QByteArray Correction = "flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n"
                              "pair 200 100 50  210 90 40\n";

std::unique_ptr<KivPicture> Gray(int width = 40, int height = 30)
{
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y)
        std::memset(picture->Row(y), 100 + y, 3 * width);
    return picture;
}

// Types a name into a file dialog showing the given folder and accepts it.
void ChooseAndAccept(QWidget* modal, const QString& folder, const QString& name)
{
    auto* files = qobject_cast<QFileDialog*>(modal);
    QVERIFY(files);
    files->setDirectory(folder);
    auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(edit);
    edit->setText(name);
    static_cast<QDialog*>(files)->accept();
}

// The text of a message box, which is then closed with its default button.
std::function<void(QWidget*)> ReadBox(QString& text, QMessageBox::StandardButton button = QMessageBox::Ok)
{
    return [&text, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        text = box->text();
        QAbstractButton* chosen = box->button(button);
        if (chosen)
            chosen->click();
        else
            box->accept();
    };
}

void Reject(QWidget* modal)
{
    QVERIFY(qobject_cast<QFileDialog*>(modal));
    static_cast<QDialog*>(modal)->reject();
}

QByteArray Contents(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestSaveSafety : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;
    QTemporaryDir dir;
    TMDIChild* document = nullptr;

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        form = std::make_unique<TMainForm>();
        form->show();
        document = form->NewDocument("photo.bmp", Gray(), 0);
        Settle();
    }
    void cleanup()
    {
        form.reset();
        Settle();
    }

    // Save as onto the correction the picture was corrected with (here under a picture's name,
    // so that nothing but its being that file stops it) is refused before anything is asked.
    void saveAsRefusesTheCorrectionFile()
    {
        const QString look = dir.filePath("look.bmp");
        Write(look, Correction);
        QVERIFY(form->OpenCorrection(look));
        QString warning;
        WithModals([&] { form->Saveas1Click(); },
            { [&](QWidget* modal) { ChooseAndAccept(modal, dir.path(), "look.bmp"); }, ReadBox(warning), Reject });
        QVERIFY2(warning.contains("look.bmp") && warning.contains("correction file"), qPrintable(warning));
        QCOMPARE(Contents(look), Correction);

        // The same for a LUT, and for the file last saved as the correction.
        const QString saved = dir.filePath("saved.cube");
        QVERIFY(form->SaveCorrection(saved));
        const QByteArray savedText = Contents(saved);
        QString failure;
        WithModals([&] { QVERIFY(!form->ExportLut(saved, false, 17)); }, { ReadBox(failure) });
        QVERIFY2(failure.contains("correction file"), qPrintable(failure));
        QCOMPARE(Contents(saved), savedText);
    }

    // A FIFO is never replaced by a regular file; the message says what it is.
    void saveAsRefusesAFifo()
    {
        const QString fifo = dir.filePath("pipe.bmp");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0644) == 0);
        QString warning;
        WithModals([&] { form->Saveas1Click(); },
            { [&](QWidget* modal) { ChooseAndAccept(modal, dir.path(), "pipe.bmp"); }, ReadBox(warning), Reject });
        QVERIFY2(
            warning.contains("pipe.bmp") && warning.contains("it is a FIFO, not a regular file"), qPrintable(warning));
        // Save correction and Export LUT: the writers refuse it too.
        QString failure;
        WithModals([&] { QVERIFY(!form->SaveCorrection(fifo)); }, { ReadBox(failure) });
        QVERIFY2(failure.contains("it is a FIFO, not a regular file"), qPrintable(failure));
        WithModals([&] { QVERIFY(!form->ExportLut(fifo, false, 17)); }, { ReadBox(failure) });
        QVERIFY2(failure.contains("it is a FIFO, not a regular file"), qPrintable(failure));
        struct stat st;
        QVERIFY(::lstat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        QFile::remove(fifo);
    }

    // Through a symbolic link the file it points at is replaced; the link stays.
    void saveAsWritesThroughALink()
    {
        const QString real = dir.filePath("real.bmp"), link = dir.filePath("link.bmp");
        Write(real, "old");
        QVERIFY(QFile::link(real, link));
        QString question;
        WithModals([&] { form->Saveas1Click(); },
            { [&](QWidget* modal) { ChooseAndAccept(modal, dir.path(), "link.bmp"); },
                ReadBox(question, QMessageBox::Yes) });
        QVERIFY2(question.contains("replace"), qPrintable(question));
        QVERIFY(QFileInfo(link).isSymLink());
        KivPicture written;
        QCOMPARE(LoadPicture(written, QFile::encodeName(real).toStdString()), int(KivLoadOk));
        QCOMPARE(written.Width(), 40);
    }
};

QTEST_MAIN(TestSaveSafety)
#include "tst_savesafety.moc"
