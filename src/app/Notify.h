#pragma once

class QAction;
class QObject;
class QToolButton;
class TVCLNotifyGroup;

// Tags live as the dynamic property "Tag" on tool buttons and menu items.
int KivTagOf(const QObject* object);
void KivSetTag(QObject* object, int tag);

// One command: a tool button and a menu item kept in step.
class TVCLNotify {
public:
    // Appends itself to the group.
    TVCLNotify(TVCLNotifyGroup& group, QToolButton* button, QAction* menuItem);
    // Unlinks itself.
    ~TVCLNotify();
    TVCLNotify(const TVCLNotify&) = delete;
    TVCLNotify& operator=(const TVCLNotify&) = delete;

    // The button's tag, else the menu item's, else 0.
    int GroupTag() const;

    TVCLNotifyGroup* Group;
    QToolButton* Button;
    QAction* MenuItem;
    TVCLNotify* Next = nullptr;
    TVCLNotify* Prev = nullptr;
};

// Doubly linked list of commands; owns them.
class TVCLNotifyGroup {
public:
    TVCLNotifyGroup() = default;
    ~TVCLNotifyGroup() { Clear(); }
    TVCLNotifyGroup(const TVCLNotifyGroup&) = delete;
    TVCLNotifyGroup& operator=(const TVCLNotifyGroup&) = delete;

    // Deletes every command, last first.
    void Clear();
    int Count() const;

    TVCLNotify* First = nullptr;
    TVCLNotify* Last = nullptr;
};
