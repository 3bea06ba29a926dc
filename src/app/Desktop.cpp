/*
 * Adds the desktop conveniences to the main form. The constructor builds the Recent files submenu,
 * the Window menu, the work guard and the zoom and Escape shortcut actions. It then hooks the
 * form's signals so that each new document gets a unique title, guard tracking, wheel zoom and a
 * rebuilt Window menu. Files arrive from command-line arguments, from drops caught by the event
 * filter and from the recent list, and each path ends in OpenFiles. Mnemonics are assigned last,
 * once every menu exists.
 */
#include "app/Desktop.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QActionGroup>
#include <QUrl>

#include "app/HelpWindow.h"
#include "app/MainForm.h"
#include "app/RecentFiles.h"
#include "app/WindowMenu.h"
#include "app/WorkGuard.h"
#include "colorspace/qt/Color.h"
#include "levels/qt/Hyst.h"
#include "document/qt/ChildWin.h"
#include "document/qt/ZoomControl.h"

namespace {

// Picks a mnemonic for text among the letters not in taken; text unchanged when it has one already.
QString WithMnemonic(const QString& text, QString& taken)
{
    if (text.contains('&'))
        return text; // has one already, or escaped ampersands best left alone
    // A character is free when it is a letter or digit whose lowercase form is not yet in taken,
    // so "F" and "f" count as one key.
    auto free = [&](qsizetype i) { return text[i].isLetterOrNumber() && !taken.contains(text[i].toLower()); };
    qsizetype chosen = -1;
    // The first pass prefers word starts. For example, "Save as" with taken "s" skips the taken
    // "S", picks the "a" at index 5 and gives "Save &as".
    for (qsizetype i = 0; i < text.size() && chosen < 0; ++i)
        if ((i == 0 || text[i - 1] == ' ') && free(i))
            chosen = i;
    // The second pass, used only when every word start is taken, accepts any free character.
    for (qsizetype i = 0; i < text.size() && chosen < 0; ++i)
        if (free(i))
            chosen = i;
    // If every letter is taken, the item gets no mnemonic rather than a duplicate.
    if (chosen < 0)
        return text;
    // Recording the letter makes later items in the same menu avoid it.
    taken += text[chosen].toLower();
    return text.left(chosen) + '&' + text.mid(chosen);
}

// Adds the mnemonic letter text already has, if any, to taken.
void NoteMnemonic(const QString& text, QString& taken)
{
    // A single "&" marks the mnemonic and "&&" is a literal ampersand. Stopping at i + 1 ignores a
    // trailing "&".
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&')
            continue;
        if (text[i + 1] != '&') {
            taken += text[i + 1].toLower();
            return;
        }
        ++i; // an escaped ampersand
    }
}

// Letters are unique only within one menu, so each menu and each submenu starts with its own empty
// taken set. Existing letters are collected before any new ones are chosen.
void ApplyToMenu(QMenu* menu)
{
    QString taken;
    // Existing mnemonics first, so that new ones avoid them.
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            NoteMnemonic(action->text(), taken);
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        action->setText(WithMnemonic(action->text(), taken));
        if (QMenu* sub = action->menu())
            ApplyToMenu(sub);
    }
}

// Only local paths are kept; other URLs are dropped. The list is empty when there is no data,
// which the event filter treats as a drag it does not handle.
QStringList LocalFiles(const QMimeData* mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

} // namespace

// Menu-bar titles share one taken set, separate from the sets inside each menu. Unlike
// ApplyToMenu, this loop does not skip separators.
void KivApplyMnemonics(QMenuBar* bar)
{
    QString taken;
    for (QAction* action : bar->actions())
        NoteMnemonic(action->text(), taken);
    for (QAction* action : bar->actions()) {
        action->setText(WithMnemonic(action->text(), taken));
        if (QMenu* menu = action->menu())
            ApplyToMenu(menu);
    }
}

// Parenting to the form makes Qt delete this object with the form.
KivDesktop::KivDesktop(TMainForm& form)
    : QObject(&form)
    , Form(form)
{
    // The guard is created first because the Window menu and the documentCreated handler both use
    // it.
    Guard = new KivWorkGuard(Form);

    // File > Recent files, below Open.
    RecentMenu = new QMenu("Recent &files", &Form);
    RecentMenu->setObjectName("RecentFiles1");
    Form.AddFileSubmenu(RecentMenu);
    Recent = new KivRecentFiles(RecentMenu, this);
    // Recent picks go through OpenRecent, so a missing file is pruned instead of failing every
    // time.
    Recent->OnOpen = [this](const QString& fileName) { OpenRecent(fileName); };

    // The Open dialog starts in the folder last used, in this run and the next.
    const QString folder = Recent->LastFolder();
    // The saved folder is restored only if it still exists as a directory; otherwise the dialog
    // keeps its own start folder.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        Form.SetOpenFolder(folder);
    // The folder remembered is the one the dialog showed when it was accepted. Recent files stores
    // it for the next run.
    connect(&Form, &TMainForm::openAccepted, this, [this](const QString& folder) { Recent->SetLastFolder(folder); });

    Windows = new KivWindowMenu(Form.menuBar(), Form.HelpMenuAction(), *Form.Workspace(), Guard);

    // Each new document gets a title made unique among the workspace windows from its name and
    // generation. The guard then tracks it for unsaved-work questions, it gets wheel zoom, and the
    // Window menu is rebuilt.
    connect(&Form, &TMainForm::documentCreated, this, [this](TMDIChild* document) {
        document->setWindowTitle(
            KivUniqueTitle(*Form.Workspace(), document->DocName(), document->Document().Generation(), document));
        Guard->Track(document);
        new KivWheelZoom(*document);
        Windows->Rebuild();
    });
    connect(&Form, &TMainForm::pictureOpened, this, [this](TMDIChild* document, const QString& fileName) {
        Guard->Opened(document, fileName);
        Recent->Add(fileName);
    });
    // Save as asks the guard for the name to propose.
    Form.SetSaveNameProposer([this](TMDIChild* document) { return Guard->ProposedName(document); });
    connect(&Form, &TMainForm::documentSaved, this, [this](TMDIChild* document, const QString& fileName) {
        Guard->Saved(document, fileName);
        Windows->Rebuild();
    });

    // These actions are added to the form and not to a menu. With WindowShortcut their keys work
    // anywhere in the main window, including inside the MDI children.
    auto shortcut = [this](const char* name, const QList<QKeySequence>& keys, auto handler) {
        auto* action = new QAction(&Form);
        action->setObjectName(name);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        Form.addAction(action);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    // The wrapper makes a zoom key do nothing when ZoomTarget finds no document.
    auto onTarget = [this](void (*zoom)(TMDIChild&)) {
        return [this, zoom] {
            if (TMDIChild* document = ZoomTarget())
                zoom(*document);
        };
    };
    // Ctrl+= also zooms in, because on common layouts "+" needs Shift on the "=" key.
    ZoomIn = shortcut("ZoomIn", { QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal) },
        onTarget([](TMDIChild& document) { KivZoomStep(document, 1); }));
    ZoomOut = shortcut("ZoomOut", { QKeySequence(Qt::CTRL | Qt::Key_Minus) },
        onTarget([](TMDIChild& document) { KivZoomStep(document, -1); }));
    ZoomActual = shortcut("ZoomActual", { QKeySequence(Qt::CTRL | Qt::Key_0) }, onTarget(&KivZoomActualSize));
    ZoomFit = shortcut("ZoomFit", { QKeySequence(Qt::CTRL | Qt::Key_9) }, onTarget(&KivZoomFit));
    CancelPick = shortcut("CancelPick", { QKeySequence(Qt::Key_Escape) }, [this] { CancelPickClick(); });

    // Drops are handled by the filter installed next, not by overriding the form's own drag and
    // drop events.
    Form.setAcceptDrops(true);
    Form.installEventFilter(this);

    // Mnemonics come after the Recent files and Window menus are added, so those get letters too.
    KivApplyMnemonics(Form.menuBar());

    Form.Help().AttachKey(Form.EditColor(), "EditColors");
    Form.Help().AttachKey(Form.Hystogram(), "LevelAdjust");
}

void KivDesktop::Note(const QString& text) { Form.statusBar()->showMessage(text); }

int KivDesktop::OpenFiles(const QStringList& files)
{
    int opened = 0;
    // A failure says why in the status bar itself.
    for (const QString& fileName : files)
        opened += Form.OpenPicture(fileName) ? 1 : 0;
    return opened;
}

// Index 0 is the program name. Only the first "--" is consumed; any later "--" is opened as a
// file. Arguments starting with "-" before it are also opened as files. Relative paths resolve
// against the current directory.
int KivDesktop::OpenArguments(const QStringList& arguments)
{
    QStringList files;
    bool options = true;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (options && argument == "--") {
            options = false;
            continue;
        }
        files << QFileInfo(argument).absoluteFilePath();
    }
    return OpenFiles(files);
}

bool KivDesktop::OpenRecent(const QString& fileName)
{
    // Checking existence first removes a stale entry instead of leaving it to fail on every pick.
    if (!QFileInfo(fileName).exists()) {
        Recent->Remove(fileName);
        Note(QString("Cannot open %1: the file no longer exists; removed from Recent files")
                 .arg(QFileInfo(fileName).fileName()));
        return false;
    }
    // The result is true only when that one file opened.
    return OpenFiles({ fileName }) == 1;
}

TMDIChild* KivDesktop::ZoomTarget() const
{
    // The fallback covers no active sub-window or an active one that is not a document.
    if (auto* document = qobject_cast<TMDIChild*>(Form.Workspace()->activeSubWindow()))
        return document;
    return Form.ActiveDocument();
}

void KivDesktop::CancelPickClick()
{
    // The "||" is written with the call first, so every document has its drag cancelled, even
    // after one reports true.
    bool dragging = false;
    for (TMDIChild* document : Form.Documents())
        dragging = document->CancelPickDrag() || dragging;
    // The first Escape ends a drag and a second ends pick mode.
    if (!dragging)
        Form.CancelPick();
}

bool KivDesktop::eventFilter(QObject* object, QEvent* event)
{
    if (object == &Form) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent derives from QDragMoveEvent, so this cast holds for both event
            // types.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!LocalFiles(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList files = LocalFiles(drop->mimeData());
            // A drop with no local files falls through to the default handling.
            if (!files.isEmpty()) {
                drop->acceptProposedAction();
                OpenFiles(files);
                return true;
            }
        }
    }
    return QObject::eventFilter(object, event);
}
