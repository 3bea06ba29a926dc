#pragma once
#include <QObject>
#include <QString>

class QAction;
class QMdiArea;
class QMenu;
class QMenuBar;
class KivWorkGuard;

// The caption of a document: the name alone for an opened picture; for a render result the name,
// " - " and the generation, or the next number above it that no open window of the area shows.
QString KivUniqueTitle(const QMdiArea& area, const QString& name, int generation, const QObject* except = nullptr);
// A saved file's name as a title, "name (2)" and on while another window shows it.
QString KivUniqueFileTitle(const QMdiArea& area, const QString& name, const QObject* except = nullptr);

// Window menu: Tile, Cascade, Close, Close all and the open windows, the active one checked.
class KivWindowMenu : public QObject {
    Q_OBJECT
public:
    // Inserts the menu before `before` (none: at the end). Close all asks through guard when given.
    KivWindowMenu(QMenuBar* bar, QAction* before, QMdiArea& area, KivWorkGuard* guard);

    QMenu* Menu;
    QAction *Tile, *Cascade, *Close, *CloseAll;

    // Rebuilds the list of windows (also run each time the menu opens).
    void Rebuild();
    // The list's actions, in window order.
    QList<QAction*> WindowActions() const;

private:
    QMdiArea& Area;
    KivWorkGuard* Guard;
    QAction* ListSeparator;
    QObject* Group = nullptr;
    QList<QAction*> Windows;
};
