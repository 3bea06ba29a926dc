#include "app/RecentFiles.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>

namespace {

const char* const FilesKey = "RecentFiles";
const char* const FolderKey = "OpenFolder";

// One place for the settings' name, so every reader and writer agrees.
QSettings Settings() { return QSettings("KivColor", "KivColor"); }

QString Normal(const QString& fileName) { return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath()); }

} // namespace

KivRecentFiles::KivRecentFiles(QMenu* menu, QObject* parent)
    : QObject(parent)
    , Menu(menu)
{
    Rebuild();
}

QStringList KivRecentFiles::Files() const
{
    QStringList files = Settings().value(FilesKey).toStringList();
    files.removeAll(QString());
    if (files.size() > MaxFiles)
        files = files.mid(0, MaxFiles);
    return files;
}

void KivRecentFiles::Store(const QStringList& files)
{
    // Opening the file at the top of the list again changes nothing: no write, no new menu.
    if (files == Files())
        return;
    QSettings settings = Settings();
    settings.setValue(FilesKey, files);
    settings.sync();
    Rebuild();
}

void KivRecentFiles::Add(const QString& fileName)
{
    const QString path = Normal(fileName);
    QStringList files = Files();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > MaxFiles)
        files.removeLast();
    Store(files);
}

void KivRecentFiles::Remove(const QString& fileName)
{
    QStringList files = Files();
    files.removeAll(Normal(fileName));
    files.removeAll(fileName);
    Store(files);
}

void KivRecentFiles::Clear() { Store({}); }

QString KivRecentFiles::LastFolder() const { return Settings().value(FolderKey).toString(); }

void KivRecentFiles::SetLastFolder(const QString& folder)
{
    if (folder == LastFolder())
        return;
    QSettings settings = Settings();
    settings.setValue(FolderKey, folder);
    settings.sync();
}

void KivRecentFiles::Rebuild()
{
    if (!Menu)
        return;
    // Later, not now: the action that asked for this may still be running its triggered signal.
    for (QAction* action : Menu->actions()) {
        Menu->removeAction(action);
        action->deleteLater();
    }
    const QStringList files = Files();
    int number = 1;
    for (const QString& path : files) {
        // The number is the mnemonic; a "&" in a file name must not become one.
        QString name = QFileInfo(path).fileName();
        name.replace("&", "&&");
        QAction* action = Menu->addAction(QString("&%1 %2").arg(number++).arg(name));
        action->setToolTip(path);
        action->setStatusTip(path);
        action->setData(path);
        connect(action, &QAction::triggered, this, [this, path] {
            if (OnOpen)
                OnOpen(path);
        });
    }
    if (files.isEmpty()) {
        QAction* none = Menu->addAction("(none)");
        none->setEnabled(false);
    } else {
        Menu->addSeparator();
        QAction* clear = Menu->addAction("&Clear list");
        clear->setObjectName("ClearRecentFiles");
        connect(clear, &QAction::triggered, this, [this] { Clear(); });
    }
    Menu->setEnabled(true);
}
