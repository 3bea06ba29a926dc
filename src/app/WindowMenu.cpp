/*
 * Builds the Window menu: Tile, Cascade, Close, Close all and a checkable list of the sub-windows,
 * rebuilt each time the menu opens or another window becomes active. The free functions give
 * windows titles no other sub-window holds.
 */
#include "app/WindowMenu.h"

#include <QActionGroup>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>

#include "app/WorkGuard.h"

QString KivUniqueTitle(const QMdiArea& area, const QString& name, int generation, const QObject* except)
{
    // Generation 0 or below keeps the bare name; otherwise numbering starts at the generation, so
    // name "a", generation 2 with "a - 2" taken gives "a - 3".
    if (generation <= 0)
        return name;
    QStringList taken;
    // The window passed as except is left out, so a window being retitled does not collide with
    // its own current title.
    for (QMdiSubWindow* window : area.subWindowList())
        if (window != except)
            taken << window->windowTitle();
    // Ends, since only a finite number of titles can be taken.
    for (int number = generation;; ++number) {
        const QString title = name + " - " + QString::number(number);
        if (!taken.contains(title))
            return title;
    }
}

QString KivUniqueFileTitle(const QMdiArea& area, const QString& name, const QObject* except)
{
    QStringList taken;
    for (QMdiSubWindow* window : area.subWindowList())
        if (window != except)
            taken << window->windowTitle();
    QString title = name;
    // Numbering starts at 2: "x" and "x (2)" taken gives "x (3)".
    for (int number = 2; taken.contains(title); ++number)
        title = QString("%1 (%2)").arg(name).arg(number);
    return title;
}

KivWindowMenu::KivWindowMenu(QMenuBar* bar, QAction* before, QMdiArea& area, KivWorkGuard* guard)
    : QObject(bar)
    , Area(area)
    , Guard(guard)
{
    Menu = new QMenu("&Window", bar);
    Menu->setObjectName("Window1");
    if (before)
        bar->insertMenu(before, Menu);
    else
        bar->addMenu(Menu);

    Tile = Menu->addAction("&Tile");
    Tile->setObjectName("Tile1");
    Cascade = Menu->addAction("&Cascade");
    Cascade->setObjectName("Cascade1");
    Menu->addSeparator();
    Close = Menu->addAction("Cl&ose");
    Close->setObjectName("CloseWindow1");
    Close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    CloseAll = Menu->addAction("Close &all");
    CloseAll->setObjectName("CloseAll1");
    ListSeparator = Menu->addSeparator();

    connect(Tile, &QAction::triggered, this, [this] { Area.tileSubWindows(); });
    connect(Cascade, &QAction::triggered, this, [this] { Area.cascadeSubWindows(); });
    connect(Close, &QAction::triggered, this, [this] {
        if (QMdiSubWindow* window = Area.activeSubWindow())
            window->close();
    });
    connect(CloseAll, &QAction::triggered, this, [this] {
        // When a guard was given, Close all goes through it rather than straight to the area.
        if (Guard)
            Guard->CloseAll();
        else
            Area.closeAllSubWindows();
    });
    connect(Menu, &QMenu::aboutToShow, this, &KivWindowMenu::Rebuild);
    // Rebuilding on activation keeps the check mark on the active window even while the menu is
    // closed.
    connect(&Area, &QMdiArea::subWindowActivated, this, &KivWindowMenu::Rebuild);
    Rebuild();
}

QList<QAction*> KivWindowMenu::WindowActions() const { return Windows; }

namespace {

// A sub-window's own menu claims Ctrl+W for its Close on Linux: that would make the Window menu's
// Ctrl+W ambiguous (and then neither runs). Its Ctrl+F4 stays.
void ReleaseCloseKey(QMdiSubWindow* window)
{
    QMenu* menu = window->systemMenu();
    if (!menu)
        return;
    const QKeySequence closeKey(Qt::CTRL | Qt::Key_W);
    for (QAction* action : menu->actions()) {
        QList<QKeySequence> keys = action->shortcuts();
        // removeAll returns how many it removed, so the shortcuts are only set again when Ctrl+W
        // was there; later rebuilds change nothing.
        if (keys.removeAll(closeKey) > 0)
            action->setShortcuts(keys);
    }
}

} // namespace

void KivWindowMenu::Rebuild()
{
    // Later, not now: the action that asked for this may still be running its triggered signal.
    for (QAction* action : Windows) {
        Menu->removeAction(action);
        action->deleteLater();
    }
    Windows.clear();
    const QList<QMdiSubWindow*> windows = Area.subWindowList();
    const bool any = !windows.isEmpty();
    Tile->setEnabled(any);
    Cascade->setEnabled(any);
    Close->setEnabled(any);
    CloseAll->setEnabled(any);
    ListSeparator->setVisible(any);
    // The old group is deleted later too, like the actions it held.
    if (Group)
        Group->deleteLater();
    auto* group = new QActionGroup(Menu);
    Group = group;
    group->setExclusive(true);
    int number = 1;
    for (QMdiSubWindow* window : windows) {
        ReleaseCloseKey(window);
        QString title = window->windowTitle();
        // Doubled so an & in a title shows as itself instead of marking a mnemonic.
        title.replace("&", "&&");
        // Only the first nine windows get a &1 to &9 mnemonic; the rest show the bare title.
        const QString label = number <= 9 ? QString("&%1 %2").arg(number).arg(title) : title;
        ++number;
        QAction* action = Menu->addAction(label);
        action->setCheckable(true);
        action->setChecked(window == Area.activeSubWindow());
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, window] {
            // The window is checked against the current list, since it may have closed after this
            // action was made.
            if (Area.subWindowList().contains(window)) {
                // A minimized window is brought back first, so choosing it shows it.
                if (window->isMinimized())
                    window->showNormal();
                Area.setActiveSubWindow(window);
            }
        });
        Windows << action;
    }
}
