// The pair list: init, add, edit, delete, the picks into the selected pair, undo and redo.
#include <algorithm>

#include <QMdiArea>
#include <QPointer>
#include <QToolButton>

#include "app/MainForm.h"
#include "colorspace/qt/Color.h"
#include "document/qt/ChildWin.h"
#include "engine/qt/GammaField.h"

void TMainForm::ReleaseTools(KivToolState::Pick keep)
{
    Tools.SetPendingAdd(KivToolState::Add::None);
    if (Tools.Current() && Tools.PickMode() != keep)
        Tools.SetPickMode(KivToolState::Pick::None);
}

void TMainForm::PickModeToggled(KivToolState::Pick mode, bool on)
{
    if (on)
        Tools.SetPickMode(mode);
    else if (Tools.PickMode() == mode)
        Tools.SetPickMode(KivToolState::Pick::None);
}

void TMainForm::Initcolortable1Click()
{
    ReleaseTools();
    TMDIChild* document = Tools.Current();
    if (!document)
        return;
    document->BeginChange("init color table");
    document->Pairs.ResetAnchors();
    if (document->Pairs.OnCountChange)
        document->Pairs.OnCountChange();
    // "1.00" in the user's locale, so that the fields' change handling stores it.
    const QString one = KivGammaFieldText(1);
    document->SetGammaTexts(one, one, one);
}

void TMainForm::AddPendingPair(KivToolState::Add add)
{
    ReleaseTools();
    if (!Tools.Current())
        return;
    if (Tools.Active() && Tools.Active() != Tools.Current())
        SetCurrentDocument(Tools.Active());
    TMDIChild* document = Tools.Active() ? Tools.Active() : Tools.Current();
    const bool twoColors = add == KivToolState::Add::Color;
    document->BeginChange(twoColors ? "add color" : "add flat color");
    KivPoint* pair = document->Pairs.AddPair();
    pair->TwoColors = twoColors;
    document->ShowPairs();
    Tools.SetPendingAdd(add);
    Tools.SetPickMode(KivToolState::Pick::Source);
}

void TMainForm::Addflatcolor1Click() { AddPendingPair(KivToolState::Add::FlatColor); }

void TMainForm::Addcolor1Click() { AddPendingPair(KivToolState::Add::Color); }

void TMainForm::Editcolor1Click()
{
    PressedWhile(ToolButtonEdit, [this] {
        ReleaseTools();
        QPointer<TMDIChild> document = Tools.Current();
        const int index = document ? document->Pairs.Current : -1;
        KivPoint* pair = document ? document->Pairs.FindPair(index) : nullptr;
        if (!pair || !EditColor)
            return;
        EditColor->SetPair({ pair->SourceR, pair->SourceG, pair->SourceB, pair->DestR, pair->DestG, pair->DestB },
            pair->TwoColors);
        EditColor->Display = document->ImageShow ? document->ImageShow->Display : nullptr;
        const bool accepted = EditColor->exec() == QDialog::Accepted;
        // The pair is looked up again: its window might have gone while the dialog ran.
        pair = document ? document->Pairs.FindPair(index) : nullptr;
        if (!accepted || !pair)
            return;
        document->BeginChange("edit color");
        auto channel = [](int value) { return std::clamp(value, 0, 255); };
        pair->SourceR = channel(EditColor->SourceNew[0]);
        pair->SourceG = channel(EditColor->SourceNew[1]);
        pair->SourceB = channel(EditColor->SourceNew[2]);
        pair->DestR = channel(EditColor->DestNew[0]);
        pair->DestG = channel(EditColor->DestNew[1]);
        pair->DestB = channel(EditColor->DestNew[2]);
        pair->TwoColors = EditColor->TwoColors();
        if (pair->TwoColors && pair->SourceR == pair->DestR && pair->SourceG == pair->DestG
            && pair->SourceB == pair->DestB)
            pair->TwoColors = false;
        document->ShowPairs();
    });
}

void TMainForm::Deletecolor1Click()
{
    ReleaseTools();
    TMDIChild* document = Tools.Current();
    if (document && document->Pairs.Current >= 0) {
        document->BeginChange("delete color");
        document->Pairs.DeletePair(document->Pairs.Current);
    }
}

// A color picked in any document goes into the selected pair of the current one.
void TMainForm::ColorPicked(int red, int green, int blue)
{
    TMDIChild* current = Tools.Current();
    KivPoint* pair = current ? current->Pairs.FindPair(current->Pairs.Current) : nullptr;
    if (!pair)
        return;
    // The mode is read once: a source pick that arms the destination must not also set the destination.
    const KivToolState::Pick mode = Tools.PickMode();
    const bool pending = Tools.PendingAdd() != KivToolState::Add::None;
    if (mode == KivToolState::Pick::Source) {
        current->BeginChange("pick source color");
        pair->SourceR = red;
        pair->SourceG = green;
        pair->SourceB = blue;
        if (!pair->TwoColors) {
            pair->DestR = red;
            pair->DestG = green;
            pair->DestB = blue;
        }
        if (pair->DestR == pair->SourceR && pair->DestG == pair->SourceG && pair->DestB == pair->SourceB)
            pair->TwoColors = false;
        // An added pair goes on to its destination, a flat one is done.
        if (pending)
            Tools.SetPickMode(Tools.PendingAdd() == KivToolState::Add::FlatColor ? KivToolState::Pick::None
                                                                                 : KivToolState::Pick::Destination);
    } else if (mode == KivToolState::Pick::Destination) {
        current->BeginChange("pick destination color");
        pair->TwoColors = true;
        pair->DestR = red;
        pair->DestG = green;
        pair->DestB = blue;
        if (pair->DestR == pair->SourceR && pair->DestG == pair->SourceG && pair->DestB == pair->SourceB)
            pair->TwoColors = false;
        if (pending) {
            Tools.SetPickMode(KivToolState::Pick::None);
            // Back to the document of the added pair.
            if (Tools.Active() != current) {
                if (QMdiArea* area = current->mdiArea())
                    area->setActiveSubWindow(current);
                current->raise();
                current->setFocus();
            }
        }
    }
    current->ShowPairs();
}

void TMainForm::Undo1Click()
{
    ReleaseTools();
    if (TMDIChild* document = Tools.Current(); document && document->IsOpen())
        document->UndoChange();
    UpdateDocumentItems();
}

void TMainForm::Redo1Click()
{
    ReleaseTools();
    if (TMDIChild* document = Tools.Current(); document && document->IsOpen())
        document->RedoChange();
    UpdateDocumentItems();
}

void TMainForm::Compare1Click()
{
    if (TMDIChild* document = Tools.Current(); document && document->IsOpen())
        document->ToggleCompare();
    UpdateDocumentItems();
}
