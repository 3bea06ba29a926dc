// Edit > Undo and Redo, View > Compare, and what a render result remembers of its source.
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "app/DisplayProfile.h"
#include "app/MainForm.h"
#include "document/qt/ChildWin.h"

// Undo, Redo and a separator go ahead of the Edit menu's first item; with Edit empty, first is
// null and insertActions appends them. View goes before Render in the menu bar.
void TMainForm::CreateDocumentItems()
{
    QAction* first = Edit1->actions().isEmpty() ? nullptr : Edit1->actions().first();
    Undo1 = new QAction("Undo", Edit1);
    Undo1->setObjectName("Undo1");
    Undo1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    Redo1 = new QAction("Redo", Edit1);
    Redo1->setObjectName("Redo1");
    // Redo answers to both Ctrl+Shift+Z and Ctrl+Y.
    Redo1->setShortcuts({ QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y) });
    N6 = new QAction(Edit1);
    N6->setObjectName("N6");
    N6->setSeparator(true);
    Edit1->insertActions(first, { Undo1, Redo1, N6 });

    View1 = new QMenu("View", this);
    View1->setObjectName("View1");
    menuBar()->insertMenu(Render1->menuAction(), View1);
    Compare1 = View1->addAction("Compare");
    Compare1->setObjectName("Compare1");
    Compare1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backslash));
    Compare1->setCheckable(true);

    connect(Undo1, &QAction::triggered, this, [this] { Undo1Click(); });
    connect(Redo1, &QAction::triggered, this, [this] { Redo1Click(); });
    connect(Compare1, &QAction::triggered, this, [this] { Compare1Click(); });
    // Brings the new items in line with the current document at once.
    UpdateDocumentItems();
}

void TMainForm::UpdateDocumentItems()
{
    // Before the items are made this does nothing, so callers may run it at any time.
    if (!Undo1 || !Redo1 || !Compare1)
        return;
    // Without a document that shows a picture, every item is disabled and the texts stay plain
    // "Undo" and "Redo".
    TMDIChild* document = CurrentDocument && CurrentDocument->ImageShow ? CurrentDocument : nullptr;
    // Pending changes are settled before the history is read, so the names and enabled states
    // below include them.
    if (document)
        document->SettleChanges();
    const bool canUndo = document && document->History.CanUndo();
    const bool canRedo = document && document->History.CanRedo();
    Undo1->setEnabled(canUndo);
    Redo1->setEnabled(canRedo);
    // The step's name follows the verb: a step named "match color chart" gives "Undo match color
    // chart".
    Undo1->setText(canUndo ? "Undo " + QString::fromStdString(document->History.UndoName()) : QString("Undo"));
    Redo1->setText(canRedo ? "Redo " + QString::fromStdString(document->History.RedoName()) : QString("Redo"));
    // Compare is only available once the document remembers an original. Its check mark mirrors
    // the document's CompareOn.
    Compare1->setEnabled(document && document->HasOriginal());
    Compare1->setChecked(document && document->CompareOn);
}

void TMainForm::Undo1Click()
{
    ReleaseTools(nullptr);
    if (CurrentDocument && CurrentDocument->ImageShow)
        CurrentDocument->UndoChange();
    UpdateDocumentItems();
}

void TMainForm::Redo1Click()
{
    ReleaseTools(nullptr);
    if (CurrentDocument && CurrentDocument->ImageShow)
        CurrentDocument->RedoChange();
    UpdateDocumentItems();
}

void TMainForm::Compare1Click()
{
    if (CurrentDocument && CurrentDocument->ImageShow)
        CurrentDocument->ToggleCompare();
    UpdateDocumentItems();
}

void TMainForm::RememberOriginal(TMDIChild* result, TMDIChild* source)
{
    // Both documents need a shown picture. The result keeps the source's pyramid as its original,
    // which enables Compare, and takes the source's metadata.
    if (result && result->ImageShow && source && source->ImageShow) {
        result->SetOriginal(source->ImageShow->Pyramid);
        result->SetPictureMeta(source->Meta, KivDisplayProfile());
    }
    UpdateDocumentItems();
}
