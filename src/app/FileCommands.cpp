// Open and save pictures, help, about, exit.
#include <new>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/DisplayProfile.h"
#include "app/HelpWindow.h"
#include "app/MainForm.h"
#include "document/qt/About.h"
#include "document/qt/ChildWin.h"
#include "document/qt/Save.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

// The help file sits beside the program. For example, "/usr/bin/kiv" gives
// "/usr/bin/KivColor.hlp", "/kiv" gives "/KivColor.hlp", and "kiv" with no slash gives the
// relative "KivColor.hlp".
QString KivHelpFilePath(const QString& programFile)
{
    const qsizetype slash = programFile.lastIndexOf('/');
    // The folder keeps its slash when it is the root.
    QString folder = slash < 0 ? QString() : programFile.left(slash == 0 ? 1 : slash);
    if (!folder.isEmpty() && !folder.endsWith('/'))
        folder += '/';
    return folder + "KivColor.hlp";
}

// The copy beside the program is tried first, then "../share/kivcolor" next to the program's
// absolute folder. When neither exists, the path beside the program is returned anyway.
QString KivFindHelpFile(const QString& programFile)
{
    const QString beside = KivHelpFilePath(programFile);
    if (QFileInfo(beside).isFile())
        return beside;
    const QString folder = QFileInfo(programFile).absolutePath();
    const QString shared = QDir::cleanPath(folder + "/../share/kivcolor/KivColor.hlp");
    return QFileInfo(shared).isFile() ? shared : beside;
}

// Every failure shows its reason in the status bar for 5 seconds and returns false. True comes
// only after the document is made and pictureOpened is emitted.
bool TMainForm::OpenPicture(const QString& fileName)
{
    // No message box, but the user learns why in the status bar.
    const auto refuse = [this, &fileName](const std::string& reason) {
        statusBar()->showMessage(
            QString("Cannot open %1: %2").arg(QFileInfo(fileName).fileName(), QString::fromStdString(reason)), 5000);
        return false;
    };
    try {
        KivLoadedPicture loaded;
        // The name is converted with Qt's local file-name encoding, which the loader expects as a
        // byte string.
        const int code = LoadPicture(loaded, QFile::encodeName(fileName).toStdString());
        if (code == KivLoadMissing)
            return refuse("file not found");
        if (code == KivLoadNot24Bit)
            return refuse(loaded.Reason.empty() ? "not a 24-bit picture" : loaded.Reason);
        if (code != KivLoadOk)
            return refuse(loaded.Reason.empty() ? "damaged file" : loaded.Reason);
        // A load can report success and still hold no picture.
        if (loaded.Picture.Empty())
            return refuse(KivNotAPictureFile());
        auto picture = std::make_unique<KivPicture>(std::move(loaded.Picture));
        auto master = loaded.Master.Empty() ? nullptr : std::make_unique<KivPictureMaster>(std::move(loaded.Master));
        TMDIChild* child = NewDocument(QFileInfo(fileName).fileName(), std::move(picture), 0, std::move(master));
        // The file's metadata is paired with the current display's profile.
        child->SetPictureMeta(loaded.Meta, KivDisplayProfile());
        // What the file holds beyond the picture opened (the other frames of an animation, say).
        if (!loaded.Notice.empty())
            statusBar()->showMessage(
                QString("%1: %2").arg(QFileInfo(fileName).fileName(), QString::fromStdString(loaded.Notice)), 5000);
        emit pictureOpened(child, fileName);
        return true;
    } catch (const std::bad_alloc&) {
        return refuse("not enough memory");
    } catch (...) {
        // The picture has gone with its owner.
        return refuse("damaged file");
    }
}

QFileDialog* TMainForm::MakeOpenDialog(const QString& folder)
{
    auto* dialog = new QFileDialog(this, "Open picture", folder);
    dialog->setObjectName("OpenDialog1");
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The dialog picks a single existing file. The first filter is the any-picture filter, then
    // one filter per format.
    dialog->setFileMode(QFileDialog::ExistingFile);
    QStringList filters { QString::fromStdString(KivAnyPictureFilter()) };
    for (KivPictureFormat format : KivPictureFormats())
        filters << QString::fromStdString(format->Filter());
    dialog->setNameFilters(filters);
    return dialog;
}

void TMainForm::SetOpenFolder(const QString& folder) { OpenDialog1->setDirectory(folder); }

void TMainForm::SetSaveNameProposer(std::function<QString(TMDIChild*)> propose) { proposeSaveName_ = std::move(propose); }

void TMainForm::Open1Click()
{
    // After each use, the dialog's file-system model stops watching and OpenDialogUsed is set. The
    // next Open then builds a fresh dialog in the same folder, carrying over its filter, view
    // mode, sidebar and size, and deletes the old one.
    PressedWhile(ToolButtonOpen, [this] {
        // A dialog that stopped watching would show its folders as they were: a new one lists them afresh.
        if (OpenDialogUsed) {
            // Made in the folder: a move there would count as a step back for the Back button.
            QFileDialog* used = OpenDialog1;
            OpenDialog1 = MakeOpenDialog(used->directory().absolutePath());
            OpenDialog1->selectNameFilter(used->selectedNameFilter());
            OpenDialog1->setViewMode(used->viewMode());
            OpenDialog1->setSidebarUrls(used->sidebarUrls());
            OpenDialog1->resize(used->size());
            delete used;
            OpenDialogUsed = false;
        }
        const bool accepted = OpenDialog1->exec() == QDialog::Accepted;
        // The selection is read on cancel too but used only when the dialog was accepted.
        const QStringList files = OpenDialog1->selectedFiles();
        if (auto* model = OpenDialog1->findChild<QFileSystemModel*>()) {
            model->setOption(QFileSystemModel::DontWatchForChanges);
            OpenDialogUsed = true;
        }
        if (!accepted)
            return;
        // The accepted folder is emitted, so listeners can remember it for next time.
        emit openAccepted(OpenDialog1->directory().absolutePath());
        if (!files.isEmpty())
            OpenPicture(files.constFirst());
    });
}

void TMainForm::Saveas1Click()
{
    PressedWhile(ToolButtonSave, [this] {
        // Save as does nothing without a current document. Without a proposer it offers an empty
        // name, and an empty result means nothing was saved, so no signal is sent.
        if (TMDIChild* document = tools_.Current()) {
            const QString saved
                = SaveDocumentDialog(this, document, proposeSaveName_ ? proposeSaveName_(document) : QString());
            if (!saved.isEmpty())
                emit documentSaved(document, saved);
        }
    });
}

void TMainForm::Exit1Click() { close(); }

void TMainForm::About1Click()
{
    // With no About box, the command does nothing.
    if (AboutBox)
        AboutBox->exec();
}

void TMainForm::Conten1Click() { help_->Show("Contents"); }
