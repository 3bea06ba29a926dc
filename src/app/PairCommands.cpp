// The pair list: init, add, edit, delete, the picks into the selected pair, undo and redo.
#include <algorithm>

#include <QMdiArea>
#include <QPointer>
#include <QToolButton>

#include <QSettings>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "app/MainForm.h"
#include "colorspace/qt/Color.h"
#include "document/qt/ChildWin.h"
#include "document/qt/DocumentModel.h"

void TMainForm::ReleaseTools(KivToolState::Pick keep)
{
    // The pending add is always cleared. The pick mode stays when there is no current document or
    // when it is the kept one: ReleaseTools(Pick::Source) in Source mode leaves Source armed.
    tools_.SetPendingAdd(KivToolState::Add::None);
    if (tools_.Current() && tools_.PickMode() != keep)
        tools_.SetPickMode(KivToolState::Pick::None);
}

void TMainForm::PickModeToggled(KivToolState::Pick mode, bool on)
{
    // Turning a mode off clears it only while it is still the one set. Switching from Source to
    // Destination in the exclusive group then ends in Destination, whichever toggle arrives first.
    if (on)
        tools_.SetPickMode(mode);
    else if (tools_.PickMode() == mode)
        tools_.SetPickMode(KivToolState::Pick::None);
}

void TMainForm::Initcolortable1Click()
{
    ReleaseTools();
    TMDIChild* document = tools_.Current();
    if (!document)
        return;
    document->Model().Apply([](KivDocument& d) { return d.InitColorTable(); });
}

void TMainForm::AddPendingPair(KivToolState::Add add)
{
    ReleaseTools();
    if (!tools_.Current())
        return;
    // The pair goes into the active document, which is made current first when it differs.
    if (tools_.Active() && tools_.Active() != tools_.Current())
        SetCurrentDocument(tools_.Active());
    TMDIChild* document = tools_.Active() ? tools_.Active() : tools_.Current();
    const bool twoColors = add == KivToolState::Add::Color;
    // FlatColor adds a one-color pair and Color a two-color pair. Then the source pick is armed,
    // and ColorPicked carries the add on from there.
    document->Model().Apply([twoColors](KivDocument& d) { return d.AddPair(twoColors); });
    tools_.SetPendingAdd(add);
    tools_.SetPickMode(KivToolState::Pick::Source);
}

void TMainForm::Addflatcolor1Click() { AddPendingPair(KivToolState::Add::FlatColor); }

void TMainForm::Addcolor1Click() { AddPendingPair(KivToolState::Add::Color); }

void TMainForm::Editcolor1Click()
{
    PressedWhile(ToolButtonEdit, [this] {
        ReleaseTools();
        QPointer<TMDIChild> document = tools_.Current();
        // The index is read before the dialog runs, and the trial and the final SetPair both use
        // it.
        const int index = document ? document->Document().Pairs().Current : -1;
        const KivPoint* pair = document ? document->Document().SelectedPair() : nullptr;
        if (!pair || !editColor_)
            return;
        editColor_->SetPair({ pair->SourceR, pair->SourceG, pair->SourceB, pair->DestR, pair->DestG, pair->DestB },
            pair->TwoColors);
        editColor_->Display = document->View() ? document->View()->Display : nullptr;
        // The picture follows the dialog before OK: the document's correction with this pair as it stands.
        const auto trial = connect(editColor_, &TEditColor::pairChanged, document, [this, document, index] {
            KivCorrection correction = document->Document().Correction();
            // The pair list may have shrunk since; an index out of range leaves the trial as it
            // is.
            if (index < 0 || index >= static_cast<int>(correction.Pairs.size()))
                return;
            KivCorrectionPair& pair = correction.Pairs[static_cast<std::size_t>(index)];
            for (int c = 0; c < 3; ++c) {
                pair.Source[c] = editColor_->SourceNew[c];
                pair.Dest[c] = editColor_->DestNew[c];
            }
            pair.TwoColors = editColor_->TwoColors();
            document->SetTrialCorrection(&correction);
        });
        const bool accepted = editColor_->exec() == QDialog::Accepted;
        // The trial connection is dropped and the trial correction cleared whether or not OK was
        // pressed. On Cancel the picture therefore returns to the stored correction.
        disconnect(trial);
        if (document)
            document->SetTrialCorrection(nullptr);
        // The pair is looked up again: its window might have gone while the dialog ran.
        if (!accepted || !document)
            return;
        const KivPairState colors { editColor_->SourceNew[0], editColor_->SourceNew[1], editColor_->SourceNew[2],
            editColor_->DestNew[0], editColor_->DestNew[1], editColor_->DestNew[2], false, editColor_->TwoColors() };
        // The accepted colors replace the pair at the index read before the dialog, as one model
        // change.
        document->Model().Apply([index, &colors](KivDocument& d) { return d.SetPair(index, colors); });
    });
}

void TMainForm::Deletecolor1Click()
{
    ReleaseTools();
    TMDIChild* document = tools_.Current();
    if (document)
        document->Model().Apply([](KivDocument& d) { return d.DeleteSelected(); });
}

// A color picked in any document goes into the selected pair of the current one.
void TMainForm::ColorPicked(int red, int green, int blue)
{
    TMDIChild* current = tools_.Current();
    // Picks only land in a selected pair; with none selected, the color is ignored.
    if (!current || !current->Document().SelectedPair())
        return;
    // The mode is read once: a source pick that arms the destination must not also set the destination.
    const KivToolState::Pick mode = tools_.PickMode();
    // A Color add runs Source, then Destination, then None. A FlatColor add ends after its source
    // pick. Without a pending add, a pick sets its color and the mode stays armed.
    const bool pending = tools_.PendingAdd() != KivToolState::Add::None;
    if (mode == KivToolState::Pick::Source) {
        current->Model().Apply([&](KivDocument& d) { return d.PickSource(red, green, blue); });
        // An added pair goes on to its destination, a flat one is done.
        if (pending)
            tools_.SetPickMode(tools_.PendingAdd() == KivToolState::Add::FlatColor ? KivToolState::Pick::None
                                                                                 : KivToolState::Pick::Destination);
    } else if (mode == KivToolState::Pick::Destination) {
        current->Model().Apply([&](KivDocument& d) { return d.PickDestination(red, green, blue); });
        if (pending) {
            // The add is finished, so the pick ends.
            tools_.SetPickMode(KivToolState::Pick::None);
            // Back to the document of the added pair.
            if (tools_.Active() != current) {
                if (QMdiArea* area = current->mdiArea())
                    area->setActiveSubWindow(current);
                current->raise();
                current->setFocus();
            }
        }
    }
}

void TMainForm::Undo1Click()
{
    ReleaseTools();
    // Undo and Redo go through the model and only for a document that is open. The tools are
    // released first, so no pick is left armed on the restored pairs.
    if (TMDIChild* document = tools_.Current(); document && document->IsOpen())
        document->Model().Apply([](KivDocument& d) { return d.Undo(); });
    UpdateDocumentItems();
}

void TMainForm::Redo1Click()
{
    ReleaseTools();
    if (TMDIChild* document = tools_.Current(); document && document->IsOpen())
        document->Model().Apply([](KivDocument& d) { return d.Redo(); });
    UpdateDocumentItems();
}

void TMainForm::LiveCorrectionToggled(bool on)
{
    // The choice is saved in the settings and applied to every open document window.
    QSettings("KivColor", "KivColor").setValue("View/LiveCorrection", on);
    for (QMdiSubWindow* window : MdiArea->subWindowList())
        if (auto* child = qobject_cast<TMDIChild*>(window))
            child->SetLiveCorrection(on);
    UpdateDocumentItems();
}

void TMainForm::Compare1Click()
{
    // Compare is toggled only for an open current document. The items are refreshed either way, so
    // the check mark follows.
    if (TMDIChild* document = tools_.Current(); document && document->IsOpen())
        document->ToggleCompare();
    UpdateDocumentItems();
}
