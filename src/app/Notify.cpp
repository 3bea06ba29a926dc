/*
 * Keeps each command's tool button and menu item together in an intrusive doubly linked list. A
 * TVCLNotify links itself at the group's tail when constructed and unlinks itself when destroyed,
 * so deleting a command is how the group shrinks.
 */
#include "app/Notify.h"

#include <QAction>
#include <QToolButton>
#include <QVariant>

int KivTagOf(const QObject* object) { return object ? object->property("Tag").toInt() : 0; }

void KivSetTag(QObject* object, int tag) { object->setProperty("Tag", tag); }

TVCLNotify::TVCLNotify(TVCLNotifyGroup& group, QToolButton* button, QAction* menuItem)
    : Group(&group)
    , Button(button)
    , MenuItem(menuItem)
{
    Prev = group.Last;
    if (Prev)
        Prev->Next = this;
    else
        group.First = this;
    group.Last = this;
}

TVCLNotify::~TVCLNotify()
{
    if (Prev)
        Prev->Next = Next;
    else
        Group->First = Next;
    if (Next)
        Next->Prev = Prev;
    else
        Group->Last = Prev;
}

int TVCLNotify::GroupTag() const
{
    if (Button)
        return KivTagOf(Button);
    if (MenuItem)
        return KivTagOf(MenuItem);
    return 0;
}

void TVCLNotifyGroup::Clear()
{
    // Each delete unlinks Last and moves Last back, so the loop ends when the list is empty.
    while (Last)
        delete Last;
}

int TVCLNotifyGroup::Count() const
{
    int count = 0;
    for (auto* command = First; command; command = command->Next)
        ++count;
    return count;
}
