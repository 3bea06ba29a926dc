#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QMenu;
class QMenuBar;
class TMainForm;
class TMDIChild;
class KivRecentFiles;
class KivWindowMenu;
class KivWorkGuard;

// Gives every menu title and item without a mnemonic one: the first letter of a word not yet taken
// in its menu, else any letter not yet taken.
void KivApplyMnemonics(QMenuBar* bar);

// What a desktop program is expected to do beyond its own commands: files from the command line, from
// drops and from File > Recent files; the Open dialog in the folder last used; zoom by wheel and keys;
// the Window menu with unique result titles; questions before unsaved work is closed; Escape ending a
// pick; menu mnemonics. Owned by the main window.
class KivDesktop : public QObject {
    Q_OBJECT
public:
    explicit KivDesktop(TMainForm& form);

    TMainForm& Form;
    KivWorkGuard* Guard;
    KivRecentFiles* Recent;
    QMenu* RecentMenu;
    KivWindowMenu* Windows;
    QAction *ZoomIn, *ZoomOut, *ZoomActual, *ZoomFit, *CancelPick;

    // Opens the pictures; a failure leaves its reason in the status bar. Returns how many opened.
    int OpenFiles(const QStringList& files);
    // The program's command line: every argument after the program's own name is a picture
    // ("--" ends any options, as usual).
    int OpenArguments(const QStringList& arguments);
    // A picture from the recent list; a file that has gone is removed from the list with a note.
    bool OpenRecent(const QString& fileName);

    // The document that zoom keys work on: the active window, else the one activated last.
    TMDIChild* ZoomTarget() const;
    // Escape: ends a pick rectangle being dragged; with none, ends the pick mode.
    void CancelPickClick();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void Note(const QString& text);
};
