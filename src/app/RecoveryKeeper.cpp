#include "app/RecoveryKeeper.h"
#include "engine/qt/GammaField.h"

#include <array>
#include <map>
#include <mutex>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>

#include "app/DisplayProfile.h"
#include "base/KivText.h"
#include "app/MainForm.h"
#include "document/KivHistory.h"
#include "document/qt/ChildWin.h"
#include "document/qt/DocumentModel.h"
#include "document/qt/ZoomControl.h"
#include "engine/KivPoints.h"
#include "engine/KivRenderPipeline.h"
#include "picture/KivPicture.h"

namespace {

// A few times a second: well within the second a change may take to reach the disk.
constexpr int CheckIntervalMs = 300;

QString Title(const KivRecoveryDocument& d)
{
    if (!d.SavedAs.empty())
        return QFileInfo(QFile::decodeName(KivShownName(d.SavedAs).c_str())).fileName();
    const QString name = QString::fromStdString(KivShownName(d.Name));
    return d.Generation == 0 ? name : name + " - " + QString::number(d.Generation);
}

} // namespace

KivRecoveryKeeper::KivRecoveryKeeper(TMainForm& form, const std::string& root)
    : QObject(&form)
    , form_(form)
{
    try {
        set_ = std::make_unique<KivRecoverySet>(root);
        writer_ = std::make_unique<KivRecoveryWriter>(*set_);
    } catch (const std::exception& error) {
        Note(QString("No recovery for this session: %1").arg(QString::fromLocal8Bit(error.what())));
        set_.reset();
    }
    connect(&form_, &TMainForm::pictureOpened, this, &KivRecoveryKeeper::Opened);
    connect(&form_, &TMainForm::documentSaved, this, [this](TMDIChild* document, const QString& fileName) {
        if (Entry* entry = restoring_ ? nullptr : EntryOf(document))
            entry->Record.SavedAs = QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString();
    });
    connect(&form_, &TMainForm::rendered, this, &KivRecoveryKeeper::Rendered);
    timer_.setInterval(CheckIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &KivRecoveryKeeper::Check);
    if (writer_)
        timer_.start();
}

KivRecoveryKeeper::~KivRecoveryKeeper()
{
    timer_.stop();
    writer_.reset(); // writes what is pending
}

std::string KivRecoveryKeeper::FilePath() const { return set_ ? set_->FilePath() : std::string(); }

void KivRecoveryKeeper::Note(const QString& text) { form_.statusBar()->showMessage(text); }

KivRecoveryKeeper::Entry* KivRecoveryKeeper::EntryOf(const TMDIChild* document)
{
    for (Entry& entry : entries_)
        if (entry.Window == document)
            return &entry;
    return nullptr;
}

void KivRecoveryKeeper::Opened(TMDIChild* document, const QString& fileName)
{
    if (restoring_ || !document)
        return;
    Entry entry;
    entry.Record.Id = nextId_++;
    entry.Record.File = KivRecoveryFileOf(QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString());
    entry.Window = document;
    entries_.push_back(std::move(entry));
    CheckWhenIdle();
}

void KivRecoveryKeeper::Rendered(TMDIChild* result, TMDIChild* source, const KivCorrection* made, int bits)
{
    if (made)
        last_ = *made;
    const Entry* from = EntryOf(source);
    // A result is kept when it can be made again: from a kept document, with a known correction.
    if (!result || !from || !last_)
        return;
    Entry entry;
    entry.Record.Id = nextId_++;
    entry.Record.Source = from->Record.Id;
    entry.Record.Made = made ? *made : *last_;
    entry.Record.Bits = bits;
    entry.Window = result;
    entries_.push_back(std::move(entry));
    CheckWhenIdle();
}

// A new document is written as soon as the work that made it is over, not at the next tick: it is
// kept from that moment, and the write does not wake the program again a moment after it fell idle.
void KivRecoveryKeeper::CheckWhenIdle()
{
    QMetaObject::invokeMethod(this, &KivRecoveryKeeper::Check, Qt::QueuedConnection);
}

KivRecoverySession KivRecoveryKeeper::Snapshot()
{
    KivRecoverySession session;
    QMdiSubWindow* active = form_.Workspace()->activeSubWindow();
    for (Entry& entry : entries_) {
        KivRecoveryDocument& d = entry.Record;
        TMDIChild* window = entry.Window;
        d.Open = window != nullptr;
        if (window) {
            d.Name = QFile::encodeName(window->DocName()).toStdString();
            d.Generation = window->Document().Generation();
            d.Current = KivCorrection::FromPoints(window->Document().Pairs(), window->Document().Gamma(0),
                window->Document().Gamma(1), window->Document().Gamma(2));
            KivRecoveryWindow& w = d.Window;
            w.Maximized = window->isMaximized();
            w.Minimized = window->isMinimized();
            // A maximized or minimized window keeps the frame it goes back to.
            if (!w.Maximized && !w.Minimized) {
                const QRect frame = window->geometry();
                w.X = frame.x(), w.Y = frame.y(), w.Width = frame.width(), w.Height = frame.height();
            }
            w.Zoom = KivZoomOf(*window);
            if (window == active)
                session.Active = d.Id;
        }
        session.Documents.push_back(d);
    }
    session.Last = last_;
    session.Prune();
    // Entries no open document needs any more go for good.
    std::erase_if(entries_, [&](const Entry& e) { return !session.Find(e.Record.Id); });
    return session;
}

void KivRecoveryKeeper::Check()
{
    if (!writer_ || restoring_)
        return;
    KivRecoverySession session = Snapshot();
    if (written_ && *written_ == session)
        return;
    written_ = session;
    writer_->Submit(std::move(session));
}

std::string KivRecoveryKeeper::Flush()
{
    Check();
    return writer_ ? writer_->Flush() : std::string();
}

void KivRecoveryKeeper::CleanEnd()
{
    timer_.stop();
    if (writer_)
        writer_->Stop();
    writer_.reset();
    if (set_)
        set_->Remove();
}

int KivRecoveryKeeper::OfferRestore()
{
    if (!set_)
        return 0;
    const std::string root = set_->Folder().substr(0, set_->Folder().rfind('/'));
    int left = 0;
    std::vector<KivStaleRecovery> sets = KivClaimStaleRecoveries(root, set_->Folder(), KivMostClaimedSets, &left);
    QStringList damaged = KeepDamagedAside(sets);
    QStringList listed;
    int documents = 0;
    for (const KivStaleRecovery& stale : sets)
        for (const KivRecoveryDocument& d : stale.Session.Documents)
            if (d.Open && ++documents <= ListedDocuments)
                listed << (d.Source == 0 ? Title(d) + "  (" + QFile::decodeName(KivShownName(d.File.Path).c_str()) + ")"
                                         : Title(d) + "  (a render result)");
    // The question must fit on the screen whatever was left behind: a few documents, the rest counted.
    if (documents > ListedDocuments)
        listed << QString("and %1 more document%2").arg(documents - ListedDocuments).arg(documents - ListedDocuments == 1 ? "" : "s");
    if (left > 0)
        listed << QString("%1 more left-over session%2 will be offered at a later start.").arg(left).arg(left == 1 ? "" : "s");
    if (sets.empty()) {
        ShowDamaged(damaged);
        return 0;
    }
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
        "Restore the documents of your last session?", QMessageBox::NoButton, &form_);
    box.setObjectName("RestoreBox");
    QString text = "Kiv Color did not end normally. These documents can be restored:\n\n" + listed.join("\n");
    if (!damaged.isEmpty())
        text += "\n\n" + DamagedText(damaged);
    box.setInformativeText(text);
    QPushButton* restore = box.addButton("Restore", QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton("Discard", QMessageBox::DestructiveRole);
    QPushButton* later = box.addButton("Later", QMessageBox::RejectRole);
    box.setDefaultButton(restore);
    box.setEscapeButton(later);
    box.exec();
    if (box.clickedButton() == restore)
        return Restore(sets);
    if (box.clickedButton() == discard) {
        // Every left-over session goes, also those past the first claims; damaged ones are kept aside.
        const qsizetype shown = damaged.size();
        for (;;) {
            for (KivStaleRecovery& stale : sets)
                stale.Discard();
            if (left == 0)
                break;
            sets = KivClaimStaleRecoveries(root, set_->Folder(), KivMostClaimedSets, &left);
            damaged << KeepDamagedAside(sets);
        }
        ShowDamaged(damaged.mid(shown)); // found past the first claims, not yet said
    }
    return 0; // Later: the claims go with the sets, which stay for the next start
}

QStringList KivRecoveryKeeper::KeepDamagedAside(std::vector<KivStaleRecovery>& sets)
{
    QStringList damaged;
    for (KivStaleRecovery& stale : sets) {
        if (stale.Note.empty())
            continue;
        // Never deleted: the user may still want what it holds.
        const std::string kept = stale.KeepAside();
        damaged << QString::fromLocal8Bit(KivShownName(stale.Note).c_str())
                + (kept.empty() ? QString() : "; kept as " + QFile::decodeName(KivShownName(kept).c_str()));
    }
    std::erase_if(sets, [](const KivStaleRecovery& s) { return s.Folder().empty(); });
    return damaged;
}

QString KivRecoveryKeeper::DamagedText(const QStringList& damaged)
{
    QStringList shown = damaged.mid(0, ListedDocuments);
    if (damaged.size() > ListedDocuments)
        shown << QString("and %1 more").arg(damaged.size() - ListedDocuments);
    return QString(damaged.size() == 1 ? "A recovery file was damaged and cannot be restored:\n"
                                       : "Some recovery files were damaged and cannot be restored:\n")
        + shown.join("\n");
}

void KivRecoveryKeeper::ShowDamaged(const QStringList& damaged)
{
    if (damaged.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
        damaged.size() == 1 ? "A recovery file was damaged." : "Some recovery files were damaged.", QMessageBox::Ok,
        &form_);
    box.setObjectName("RecoveryDamagedBox");
    box.setInformativeText(DamagedText(damaged));
    box.exec();
}

int KivRecoveryKeeper::Restore(std::vector<KivStaleRecovery>& sets)
{
    restoring_ = true;
    LastProblems.clear();
    int restored = 0;
    for (KivStaleRecovery& stale : sets) {
        const KivRecoverySession& session = stale.Session;
        std::size_t step = 0;
        const std::size_t steps = session.Documents.size();
        std::vector<KivRecoveredPicture> pictures = KivRestorePictures(session, [&](const KivRecoveryDocument& d) {
            Note(QString("Restoring %1 (%2 of %3)").arg(Title(d)).arg(++step).arg(steps));
            form_.statusBar()->repaint();
        });
        // The set's ids become ours; a document that could not be made takes its results with it.
        std::map<int, int> ids;
        std::map<int, TMDIChild*> windows;
        std::map<int, KivRecoveredPicture*> made;
        for (KivRecoveredPicture& p : pictures)
            made[p.Id] = &p;
        TMDIChild* activate = nullptr;
        for (const KivRecoveryDocument& d : session.Documents) {
            if (d.Open && !made[d.Id]->Picture) {
                LastProblems << Title(d) + ": " + QString::fromLocal8Bit(made[d.Id]->Problem.c_str());
                continue;
            }
            if (d.Source != 0 && !ids.count(d.Source))
                continue; // a closed source of results that could not be made either
            Entry entry;
            entry.Record = d;
            entry.Record.Id = nextId_++;
            if (d.Source != 0)
                entry.Record.Source = ids[d.Source];
            ids[d.Id] = entry.Record.Id;
            if (d.Open) {
                TMDIChild* window = Show(d, *made[d.Id]);
                entry.Window = window;
                windows[d.Id] = window;
                if (d.Source != 0 && windows.count(d.Source))
                    form_.RememberOriginal(window, windows[d.Source]);
                if (d.Id == session.Active)
                    activate = window;
                ++restored;
            }
            entries_.push_back(std::move(entry));
        }
        // Last render goes on with the last correction of that session.
        if (session.Last) {
            last_ = session.Last;
            try {
                form_.SetLastRenderFit(KivFit(*last_));
            } catch (const std::exception&) {
                // Last render then waits for a render of this session.
            }
        }
        if (activate)
            form_.Workspace()->setActiveSubWindow(activate);
        stale.Discard();
    }
    restoring_ = false;
    Note(QString("Restored %1 document%2 of the last session").arg(restored).arg(restored == 1 ? "" : "s"));
    if (!LastProblems.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
            "Some documents could not be restored:", QMessageBox::Ok, &form_);
        box.setObjectName("RestoreProblemsBox");
        box.setInformativeText(LastProblems.join("\n"));
        box.exec();
    }
    Check();
    return restored;
}

TMDIChild* KivRecoveryKeeper::Show(const KivRecoveryDocument& d, KivRecoveredPicture& made)
{
    // As Open and Render make them: the master and the metadata with the picture.
    TMDIChild* window = form_.NewDocument(
        QFile::decodeName(d.Name.c_str()), std::move(made.Picture), d.Generation, std::move(made.Master));
    window->SetPictureMeta(made.Meta, KivDisplayProfile());
    if (d.Source == 0)
        form_.AnnouncePictureOpened(window, QFile::decodeName(d.File.Path.c_str())); // recent files, the guard
    // The pairs and gammas as an undo step would bring them back; the history starts empty.
    KivPoints pairs;
    d.Current.ApplyTo(pairs);
    KivGammaSet gammas;
    for (std::size_t c = 0; c < 3; ++c)
        gammas[c] = KivGammaHundredths(d.Current.Gammas[c]);
    // Saved before the crash: the title and the save dialog's proposal follow that file again.
    if (!d.SavedAs.empty())
        form_.AnnounceDocumentSaved(window, QFile::decodeName(d.SavedAs.c_str()));
    const KivDocumentState state = KivDocumentState::Take(pairs, gammas);
    window->Model().Apply([&state](KivDocument& document) { return document.Restore(state); });
    const KivRecoveryWindow& w = d.Window;
    if (w.Width > 0 && w.Height > 0)
        window->setGeometry(w.X, w.Y, w.Width, w.Height);
    KivZoomTo(*window, w.Zoom);
    if (w.Maximized)
        window->showMaximized();
    else if (w.Minimized)
        window->showMinimized();
    return window;
}
