#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QString>
#include <QTimer>

#include "document/KivRecovery.h"

class TMainForm;
class TMDIChild;

// Keeps this run's documents in a recovery set while the program runs, and offers the sets of runs that
// ended uncleanly at the next start. The windows are looked at a few times a second: a snapshot of the
// pair lists, gammas and window places is cheap, and only one that differs from the last goes to the
// writer thread, so no change is missed and none costs the UI thread a disk write.
class KivRecoveryKeeper : public QObject {
    Q_OBJECT
public:
    // Starts the set under root; when it cannot be made the run goes on without one and the status bar says why.
    KivRecoveryKeeper(TMainForm& form, const std::string& root);
    ~KivRecoveryKeeper() override; // the set stays for the next start unless CleanEnd ran

    bool Active() const { return writer_ != nullptr; }
    std::string FilePath() const;

    // What made a document: a picture read from a file, or a render (made null: the last correction).
    void Opened(TMDIChild* document, const QString& fileName);
    void Rendered(TMDIChild* result, TMDIChild* source, const KivCorrection* made, int bits);

    // The sets of runs that ended uncleanly: asks "Restore the documents of your last session?" and restores
    // them, discards them or leaves them for a later start. Returns the number of documents restored.
    int OfferRestore();
    // Restores claimed sets without asking, then discards them; returns the number of documents restored.
    int Restore(std::vector<KivStaleRecovery>& sets);
    // Documents of the last restore that could not be made again, with why ("title: reason").
    QStringList LastProblems;

    // The session as the windows show it now.
    KivRecoverySession Snapshot();
    // Hands the snapshot to the writer when it differs from the last one handed over.
    void Check();
    // Waits for the writer (tests and the benchmark).
    std::string Flush();
    // A clean end: the set goes.
    void CleanEnd();

private:
    struct Entry {
        KivRecoveryDocument Record; // Id, origin; the rest is filled by each snapshot
        QPointer<TMDIChild> Window; // null once closed
    };
    Entry* EntryOf(const TMDIChild* document);
    TMDIChild* Show(const KivRecoveryDocument& record, KivRecoveredPicture& made);
    void Note(const QString& text);
    // Damaged sets out of the list and beside the others under another name; what was found, per set.
    QStringList KeepDamagedAside(std::vector<KivStaleRecovery>& sets);
    static QString DamagedText(const QStringList& damaged);
    void ShowDamaged(const QStringList& damaged);
    static constexpr int ListedDocuments = 12; // in the restore question; the rest are counted
    void CheckWhenIdle();

    TMainForm& form_;
    std::unique_ptr<KivRecoverySet> set_;
    std::unique_ptr<KivRecoveryWriter> writer_;
    std::vector<Entry> entries_; // in the order the documents were made: sources first
    int nextId_ = 1;
    std::optional<KivCorrection> last_; // of the last render or preview with pairs
    std::optional<KivRecoverySession> written_;
    bool restoring_ = false;
    QTimer timer_;
};
