#pragma once
#include <functional>
#include <map>

#include <QList>
#include <QObject>
#include <QString>

class QMdiArea;
class TMainForm;
class TMDIChild;

// Keeps work from being lost: a document holding a render result not yet saved, or whose pair list or
// gammas changed since it was opened or last saved, asks Save / Discard / Cancel before it closes; the
// main window and Close all ask once for all of them. An unchanged document closes without a question.
class KivWorkGuard : public QObject {
    Q_OBJECT
public:
    explicit KivWorkGuard(TMainForm& form);

    // The document's state now counts as its unchanged state.
    void Track(TMDIChild* document);
    void Opened(TMDIChild* document, const QString& fileName);
    // After a save: the document counts as unchanged, its title shows the file's name.
    void Saved(TMDIChild* document, const QString& fileName);

    bool IsChanged(TMDIChild* document) const;
    QList<TMDIChild*> ChangedDocuments() const;
    // The path the save dialog proposes: the document's own name in its picture's folder.
    QString ProposedName(TMDIChild* document) const;
    QString FolderOf(TMDIChild* document) const;

    // Asks once for the changed documents; true when closing may go on (saved or discarded).
    bool ConfirmClose(const QList<TMDIChild*>& documents);
    // Closes every window of the area after one question.
    bool CloseAll();

    // Saves a document for the question's Save answer; by default the picture save dialog. True when saved.
    std::function<bool(TMDIChild*)> OnSave;

    // Fingerprint of what the user changes in a document: its pairs and stored gammas.
    static QString StateOf(const TMDIChild& document);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    struct Record {
        QString Folder;
        QString State;
        QString SavedName;
        bool UnsavedResult = false;
    };
    bool SaveDocument(TMDIChild* document);

    TMainForm& Form;
    std::map<const TMDIChild*, Record> Records;
    bool Silent = false; // closing after the question was answered
};
