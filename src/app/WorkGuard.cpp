/*
 * Keeps one record per tracked document window, keyed by its pointer: the folder its files go to,
 * the name it was last saved under, a fingerprint of its pairs and gammas taken when it was
 * tracked or saved, and whether it is a render result not yet saved. IsChanged compares that
 * fingerprint with the document's current one. Closing is caught by an event filter on the main
 * window and on each document that Track has seen, and ConfirmClose asks Save, Discard or Cancel
 * for the changed ones. SaveDocument saves a result through the save dialog and anything else as a
 * correction file. Silent stops the questions while windows close after one answer.
 */
#include "app/WorkGuard.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/MainForm.h"
#include "app/WindowMenu.h"
#include "document/KivDocument.h"
#include "document/qt/ChildWin.h"
#include "document/qt/CorrectionDialog.h"
#include "document/qt/DocumentModel.h"
#include "document/qt/Save.h"
#include "document/KivCorrectionFile.h"
#include "base/KivError.h"
#include "picture/KivFileSafety.h"

// Parented to the form, so the guard lives as long as the main window; the filter on the form
// catches its close.
KivWorkGuard::KivWorkGuard(TMainForm& form)
    : QObject(&form)
    , Form(form)
{
    Form.installEventFilter(this);
}

// Three gammas, then one ";sR,sG,sB>dR,dG,dB/n" part per pair in list order, n being 2 or 1. A
// one-color pair from 10,20,30 to 40,50,60 adds ";10,20,30>40,50,60/1". Reordering the pairs gives
// a different string, so it counts as a change.
QString KivWorkGuard::StateOf(const TMDIChild& document)
{
    const KivGammaSet& gammas = document.Document().Gammas();
    QString state = QString("%1;%2;%3").arg(gammas[0]).arg(gammas[1]).arg(gammas[2]);
    for (const KivPoint* pair = document.Document().Pairs().Head(); pair; pair = pair->Next)
        state += QString(";%1,%2,%3>%4,%5,%6/%7")
                     .arg(pair->SourceR)
                     .arg(pair->SourceG)
                     .arg(pair->SourceB)
                     .arg(pair->DestR)
                     .arg(pair->DestG)
                     .arg(pair->DestB)
                     .arg(pair->TwoColors ? 2 : 1);
    return state;
}

// Calling it again replaces the record, so the current state becomes the new unchanged state. Any
// document with generation above zero starts as an unsaved result.
void KivWorkGuard::Track(TMDIChild* document)
{
    Record record;
    record.State = StateOf(*document);
    record.UnsavedResult = document->Document().Generation() > 0;
    // A result lives in its source's folder: the window it was rendered from is still the active one.
    const TMDIChild* source = qobject_cast<TMDIChild*>(Form.Workspace()->activeSubWindow());
    // The active window only counts as the source when it is another window showing the same name.
    // Otherwise the source is a tracked window of that name one generation lower: generation 2 of
    // "Garden.jpg" takes its folder from generation 1.
    if (!source || source == document || source->DocName() != document->DocName()) {
        source = nullptr;
        for (const auto& [other, otherRecord] : Records)
            if (other->DocName() == document->DocName() && other->Document().Generation() == document->Document().Generation() - 1) {
                source = other;
                break;
            }
    }
    if (source && Records.count(source))
        record.Folder = Records.at(source).Folder;
    Records[document] = record;
    document->installEventFilter(this);
    // Removes the record when the window goes, so no record keeps a pointer to a destroyed window.
    connect(document, &QObject::destroyed, this, [this, document] { Records.erase(document); });
}

void KivWorkGuard::Opened(TMDIChild* document, const QString& fileName)
{
    if (!Records.count(document))
        Track(document);
    // A document tracked here gets its folder from the opened file, overriding any folder
    // inherited in Track.
    Records[document].Folder = QFileInfo(fileName).absolutePath();
}

void KivWorkGuard::Saved(TMDIChild* document, const QString& fileName)
{
    if (!Records.count(document))
        Track(document);
    Record& record = Records[document];
    const QFileInfo file(fileName);
    record.Folder = file.absolutePath();
    record.SavedName = file.fileName();
    // The saved state is the new unchanged state, and the document no longer counts as an unsaved
    // result.
    record.State = StateOf(*document);
    record.UnsavedResult = false;
    // The window itself is excluded, so re-saving under the same name does not give it "name (2)".
    if (QMdiArea* area = document->mdiArea())
        document->setWindowTitle(KivUniqueFileTitle(*area, file.fileName(), document));
    else
        document->setWindowTitle(file.fileName());
}

// Untracked documents and documents without a view never count as changed, so they close without a
// question.
bool KivWorkGuard::IsChanged(TMDIChild* document) const
{
    const auto found = Records.find(document);
    if (found == Records.end() || !document->View())
        return false;
    return found->second.UnsavedResult || found->second.State != StateOf(*document);
}

QList<TMDIChild*> KivWorkGuard::ChangedDocuments() const
{
    QList<TMDIChild*> changed;
    for (QMdiSubWindow* window : Form.Workspace()->subWindowList())
        if (auto* document = qobject_cast<TMDIChild*>(window); document && IsChanged(document))
            changed << document;
    return changed;
}

QString KivWorkGuard::FolderOf(TMDIChild* document) const
{
    const auto found = Records.find(document);
    return found == Records.end() ? QString() : found->second.Folder;
}

// A name saved before wins; otherwise the name is built from DocName and, for a result, the number
// its title shows.
QString KivWorkGuard::ProposedName(TMDIChild* document) const
{
    QString name;
    const auto found = Records.find(document);
    if (found != Records.end() && !found->second.SavedName.isEmpty()) {
        name = found->second.SavedName;
    } else {
        name = document->DocName();
        // "Garden.jpg - 1" is proposed as "Garden - 1.jpg", so that the type stays recognisable.
        const QString prefix = document->DocName() + " - ";
        const QString title = document->windowTitle();
        // The number comes from the title, not the generation: when KivUniqueTitle skipped taken
        // numbers, the title "Garden.jpg - 3" proposes "Garden - 3.jpg" even for generation 2.
        if (document->Document().Generation() > 0 && title.startsWith(prefix)) {
            const QFileInfo info(document->DocName());
            const QString number = title.mid(prefix.size());
            name = info.completeBaseName() + " - " + number;
            if (!info.suffix().isEmpty())
                name += '.' + info.suffix();
        }
    }
    const QString folder = FolderOf(document);
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

bool KivWorkGuard::SaveDocument(TMDIChild* document)
{
    // When OnSave is set, it alone decides, and the records are not updated here.
    if (OnSave)
        return OnSave(document);
    const auto found = Records.find(document);
    if (found != Records.end() && found->second.UnsavedResult) {
        const QString fileName = SaveDocumentDialog(&Form, document, ProposedName(document));
        // An empty name means the dialog was cancelled; the document stays changed.
        if (fileName.isEmpty())
            return false;
        Saved(document, fileName);
        return true;
    }
    // A picture's unsaved work is its correction: the picture itself is never rewritten from here.
    const std::string& kept = document->Document().CorrectionFile();
    const QString picture = ProposedName(document);
    const QString fileName = KivAskCorrectionFile(
        &Form, kept.empty() ? KivCorrectionNameFor(picture) : QFile::decodeName(kept.c_str()));
    if (fileName.isEmpty())
        return false;
    const std::string name = QFile::encodeName(fileName).toStdString();
    try {
        const KivFileIdentity target = KivIdentifyFile(name);
        // Compares file identities rather than path strings, so that the picture cannot be
        // overwritten with the correction through a second path to the same file.
        if (target.Exists && target == KivIdentifyFile(QFile::encodeName(picture).toStdString()))
            throw KivError("Cannot save \"" + name + "\": it is the picture itself");
        KivWriteCorrectionFile(document->Document().Correction(), name);
    } catch (const std::exception& error) {
        QMessageBox::critical(&Form, "Kiv Color", QString::fromLocal8Bit(error.what()), QMessageBox::Ok);
        return false;
    }
    // Only after a successful write does the document remember the file; KivChangedNothing reports
    // that no visible content changed.
    document->Model().Apply([&name](KivDocument& d) {
        d.SetCorrectionFile(name);
        return KivChangedNothing;
    });
    if (found != Records.end())
        found->second.State = StateOf(*document);
    return true;
}

bool KivWorkGuard::ConfirmClose(const QList<TMDIChild*>& documents)
{
    QList<TMDIChild*> changed;
    for (TMDIChild* document : documents)
        if (IsChanged(document))
            changed << document;
    // Nothing changed: no question, closing goes on.
    if (changed.isEmpty())
        return true;

    QString text;
    QString detail = "Changes not saved are lost when discarded.";
    if (changed.size() == 1) {
        text = QString("Save the changes to \"%1\" before closing?").arg(changed.first()->windowTitle());
        const auto found = Records.find(changed.first());
        if (found != Records.end() && found->second.UnsavedResult)
            detail = "It holds a render result that has not been saved.";
        else
            detail = "Its color pairs or gammas changed since it was opened. Save writes them to a correction "
                     "file (.kiv); the picture itself stays as it is.";
    } else {
        text = QString("%1 documents have changes that are not saved:\n").arg(changed.size());
        for (TMDIChild* document : changed)
            text += "\n" + document->windowTitle();
        text += "\n\nSave them before closing?";
    }
    QMessageBox box(QMessageBox::Warning, "Kiv Color", text, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
        &Form);
    box.setObjectName("SaveChangesBox");
    box.setInformativeText(detail);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    // Discard lets every window close unsaved; Cancel, or closing the box with Escape, stops the
    // close.
    if (answer == QMessageBox::Discard)
        return true;
    if (answer != QMessageBox::Save)
        return false;
    // Each in turn; a save given up keeps everything open.
    for (TMDIChild* document : changed) {
        // Activating the window first shows which document the following save dialog is for. Saves
        // finished before a cancelled one stay saved.
        if (auto* area = document->mdiArea())
            area->setActiveSubWindow(document);
        if (!SaveDocument(document))
            return false;
    }
    return true;
}

bool KivWorkGuard::CloseAll()
{
    QList<TMDIChild*> documents;
    for (QMdiSubWindow* window : Form.Workspace()->subWindowList())
        if (auto* document = qobject_cast<TMDIChild*>(window))
            documents << document;
    if (!ConfirmClose(documents))
        return false;
    // While the area closes its windows, their own filters skip the question already answered.
    Silent = true;
    Form.Workspace()->closeAllSubWindows();
    Silent = false;
    return true;
}

bool KivWorkGuard::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() != QEvent::Close || Silent)
        return QObject::eventFilter(object, event);
    // The main window asks once for every document; a cancel ignores the event and consumes it, so
    // the window stays open.
    if (object == &Form) {
        QList<TMDIChild*> documents;
        for (QMdiSubWindow* window : Form.Workspace()->subWindowList())
            if (auto* document = qobject_cast<TMDIChild*>(window))
                documents << document;
        if (!ConfirmClose(documents)) {
            event->ignore();
            return true;
        }
        // The main window now closes every document without asking again.
        Silent = true;
        // Silent is reset on the next turn of the event loop, after the closes that follow the
        // main window's.
        QTimer::singleShot(0, this, [this] { Silent = false; });
        return false;
    }
    // A single window asks only when it has changes.
    if (auto* document = qobject_cast<TMDIChild*>(object); document && IsChanged(document)) {
        if (!ConfirmClose({ document })) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(object, event);
}
