/*
 * Each setter stores a value and emits Changed only when something differs, so setting the same
 * document, mode or selection again wakes no listener; Forget and SetSelection change several
 * fields but still announce just once.
 */
#include "app/ToolState.h"

#include "document/qt/ChildWin.h"

void KivToolState::Announce() { emit Changed(); }

void KivToolState::SetCurrent(TMDIChild* document)
{
    if (CurrentDocument == document)
        return;
    CurrentDocument = document;
    Announce();
}

void KivToolState::SetActive(TMDIChild* document)
{
    if (ActiveDocument == document)
        return;
    ActiveDocument = document;
    Announce();
}

void KivToolState::SetPickMode(Pick mode)
{
    if (PickState == mode)
        return;
    PickState = mode;
    Announce();
}

void KivToolState::SetPendingAdd(Add add)
{
    if (PendingState == add)
        return;
    PendingState = add;
    Announce();
}

void KivToolState::SetSelection(bool selected, bool editable, bool deletable)
{
    // With no pair selected the pick mode falls back to None; with one selected the current mode
    // stays, so a selection made while picking keeps the pick going.
    const Pick pick = selected ? PickState : Pick::None;
    if (Selected == selected && Editable == editable && Deletable == deletable && PickState == pick)
        return;
    Selected = selected;
    Editable = editable;
    Deletable = deletable;
    PickState = pick;
    Announce();
}

void KivToolState::Forget(TMDIChild* document)
{
    // A document can be both current and active; both fields are cleared and announced together.
    bool changed = false;
    if (CurrentDocument == document) {
        CurrentDocument = nullptr;
        changed = true;
    }
    if (ActiveDocument == document) {
        ActiveDocument = nullptr;
        changed = true;
    }
    if (changed)
        Announce();
}
