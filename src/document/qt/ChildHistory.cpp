// Undo and redo of a document's pair list and gammas.
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "document/qt/ChildWin.h"

KivDocumentState TMDIChild::DocumentState() const
{
    return KivDocumentState::Take(
        Pairs, { GammaTextR.toStdString(), GammaTextG.toStdString(), GammaTextB.toStdString() });
}

void TMDIChild::BeginChange(const QString& stepName, int mergeKey)
{
    if (RestoringState)
        return;
    History.Begin(stepName.toStdString(), DocumentState(), mergeKey);
    // The change is made after this returns: look at it once the command is done.
    QTimer::singleShot(0, this, [this] {
        SettleChanges();
        emit HistoryChanged();
    });
}

// A change announced before a dialog is only made once the dialog is done: it stays announced until then.
void TMDIChild::SettleChanges() { History.Commit(DocumentState()); }

void TMDIChild::RestoreState(const KivDocumentState& state)
{
    RestoringState = true;
    state.ApplyTo(Pairs);
    GammaTextR = QString::fromStdString(state.Gammas[0]);
    GammaTextG = QString::fromStdString(state.Gammas[1]);
    GammaTextB = QString::fromStdString(state.Gammas[2]);
    // The fields show the stored texts; their change handling stores the same texts again.
    for (QLineEdit* edit : { EditGammaR, EditGammaG, EditGammaB }) {
        const QString& stored = edit == EditGammaR ? GammaTextR : edit == EditGammaG ? GammaTextG : GammaTextB;
        if (edit->text() != stored)
            edit->setText(stored);
        edit->setModified(false);
    }
    RestoringState = false;
    PaintBox2->update();
}

bool TMDIChild::UndoChange()
{
    auto state = History.Undo(DocumentState());
    if (state)
        RestoreState(*state);
    return state.has_value();
}

bool TMDIChild::RedoChange()
{
    auto state = History.Redo(DocumentState());
    if (state)
        RestoreState(*state);
    return state.has_value();
}
