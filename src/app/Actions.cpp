// Menus and tool bar: one QAction per command, shared by its menu item and its button, and brought
// in line with the tool state in one place (UpdateActions).
#include <QAction>
#include <QActionGroup>
#include <QFrame>
#include <QKeySequence>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QSettings>
#include <QToolBar>
#include <QToolButton>

#include "app/MainForm.h"
#include "document/qt/ChildWin.h"
#include "resources/KivResources.h"

// Every action is parented to the main form, which owns it; an empty key sequence leaves the item
// without a shortcut.
void TMainForm::CreateMenus()
{
    auto item = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut) {
        auto* action = new QAction(caption, this);
        action->setObjectName(name);
        action->setShortcut(shortcut);
        menu->addAction(action);
        return action;
    };
    // Separators get object names too, so each menu entry can be found by name.
    auto separator = [](QMenu* menu, const char* name) { menu->addSeparator()->setObjectName(name); };

    File1 = menuBar()->addMenu("File");
    File1->setObjectName("File1");
    Open1 = item(File1, "Open1", "Open", QKeySequence(Qt::CTRL | Qt::Key_O));
    Saveas1 = item(File1, "Saveas1", "Save as", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    separator(File1, "N5");
    Opencorrection1 = item(File1, "Opencorrection1", "Open correction...", {});
    Savecorrection1 = item(File1, "Savecorrection1", "Save correction...", {});
    ExportLUT1 = item(File1, "ExportLUT1", "Export LUT...", {});
    Correctpictures1 = item(File1, "Correctpictures1", "Correct pictures...", {});
    separator(File1, "N1");
    Exit1 = item(File1, "Exit1", "Exit", {});

    Edit1 = menuBar()->addMenu("Edit");
    Edit1->setObjectName("Edit1");
    Undo1 = item(Edit1, "Undo1", "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z));
    Redo1 = item(Edit1, "Redo1", "Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    // setShortcuts replaces the single shortcut set by item; the first sequence is the one the
    // menu shows, Ctrl+Y also works.
    Redo1->setShortcuts({ QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y) });
    separator(Edit1, "N6");
    Initcolortable1 = item(Edit1, "Initcolortable1", "Init color table", {});
    Levelandgammaadjust1 = item(Edit1, "Levelandgammaadjust1", "Level and gamma correction", {});
    Matchcolorchart1 = item(Edit1, "Matchcolorchart1", "Match color chart...", {});
    Matchtopicture1 = item(Edit1, "Matchtopicture1", "Match to picture...", {});
    separator(Edit1, "N2");
    Addflatcolor1 = item(Edit1, "Addflatcolor1", "Add flat color", {});
    Addcolor1 = item(Edit1, "Addcolor1", "Add color", QKeySequence(Qt::CTRL | Qt::Key_A));
    Editcolor1 = item(Edit1, "Editcolor1", "Edit color", QKeySequence(Qt::CTRL | Qt::Key_E));
    Deletecolor1 = item(Edit1, "Deletecolor1", "Delete color", {});
    separator(Edit1, "N3");
    // Ctrl+S is free here because Save as uses Ctrl+Shift+S.
    Selectsourcecolor1 = item(Edit1, "Selectsourcecolor1", "Pick source color", QKeySequence(Qt::CTRL | Qt::Key_S));
    Pickdestinationcolor1
        = item(Edit1, "Pickdestinationcolor1", "Pick destination color", QKeySequence(Qt::CTRL | Qt::Key_D));
    PickModes = new QActionGroup(this);
    PickModes->setObjectName("PickModes");
    // ExclusiveOptional lets at most one pick mode be checked while still allowing both to be off:
    // checking the other mode unchecks the first, clicking the checked one leaves none.
    PickModes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* pick : { Selectsourcecolor1, Pickdestinationcolor1 }) {
        pick->setCheckable(true);
        PickModes->addAction(pick);
    }

    View1 = menuBar()->addMenu("View");
    View1->setObjectName("View1");
    Compare1 = item(View1, "Compare1", "Compare", QKeySequence(Qt::CTRL | Qt::Key_Backslash));
    // Compare's checked state is set from the document by UpdateDocumentItems, not kept by the
    // action alone.
    Compare1->setCheckable(true);
    LiveCorrection1 = item(View1, "LiveCorrection1", "Live correction", QKeySequence(Qt::CTRL | Qt::Key_L));
    LiveCorrection1->setCheckable(true);
    // The saved choice is read at creation; with no stored value live correction starts on.
    LiveCorrection1->setChecked(QSettings("KivColor", "KivColor").value("View/LiveCorrection", true).toBool());

    Render1 = menuBar()->addMenu("Render");
    Render1->setObjectName("Render1");
    Render2 = item(Render1, "Render2", "Render", QKeySequence(Qt::Key_F5));
    Lastrender1 = item(Render1, "Lastrender1", "Last render", {});
    Preview1 = item(Render1, "Preview1", "Preview", QKeySequence(Qt::Key_F9));

    Help1 = menuBar()->addMenu("Help");
    Help1->setObjectName("Help1");
    Conten1 = item(Help1, "Conten1", "Help", QKeySequence(Qt::Key_F1));
    separator(Help1, "N4");
    About1 = item(Help1, "About1", "About", {});
}

void TMainForm::CreateToolBar()
{
    ToolBar1 = addToolBar("ToolBar1");
    ToolBar1->setObjectName("ToolBar1");
    // A fixed bar that cannot move, float or be hidden through its context menu keeps the buttons
    // where they are.
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(17, 17));
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);

    // The button shows its action; its hint is its own, the menu item keeps the caption alone.
    auto button = [this](QAction* action, const char* name, const QString& hint, int image) {
        // The icon lives on the shared action but is hidden in the menu, so only the button shows
        // it.
        action->setIcon(QIcon(QPixmap::fromImage(KivLoadToolBarImage(image))));
        action->setIconVisibleInMenu(false);
        action->setToolTip(hint);
        auto* result = new QToolButton(ToolBar1);
        result->setObjectName(name);
        result->setFixedSize(24, 24);
        result->setIconSize(QSize(17, 17));
        result->setAutoRaise(true);
        // No focus means a click on a button leaves keyboard focus with the document window.
        result->setFocusPolicy(Qt::NoFocus);
        // As default action the button mirrors the action's enabled, checked and icon state and
        // triggers it, so a checkable pick action also makes its button toggle.
        result->setDefaultAction(action);
        result->setStatusTip(hint);
        // The button takes the action's status tip at every change of the action; the hint stays.
        connect(action, &QAction::changed, result, [result, hint] { result->setStatusTip(hint); });
        ToolBar1->addWidget(result);
        return result;
    };
    auto separator = [this](const char* name) {
        // A plain vertical line of fixed size stands in for a tool bar separator, so it has an
        // object name and the buttons' 24-pixel height.
        auto* line = new QFrame(ToolBar1);
        line->setObjectName(name);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setFixedSize(8, 24);
        ToolBar1->addWidget(line);
    };

    ToolButtonOpen = button(Open1, "ToolButtonOpen", "Open file", 0);
    ToolButtonSave = button(Saveas1, "ToolButtonSave", "Save file", 1);
    separator("ToolButton3");
    ToolButtonReset = button(Initcolortable1, "ToolButtonReset", "Init color table", 11);
    ToolButtonHistog = button(Levelandgammaadjust1, "ToolButtonHistog", "Level and gamma correction", 12);
    separator("ToolButton9");
    ToolButtonAddFix = button(Addflatcolor1, "ToolButtonAddFix", "Add flat color", 2);
    ToolButtonAddColor = button(Addcolor1, "ToolButtonAddColor", "Add color", 3);
    ToolButtonEdit = button(Editcolor1, "ToolButtonEdit", "Edit color", 4);
    ToolButtonDel = button(Deletecolor1, "ToolButtonDel", "Delete color", 5);
    separator("ToolButton7");
    ToolButtonSour = button(Selectsourcecolor1, "ToolButtonSour", "Pick source color", 6);
    ToolButtonDest = button(Pickdestinationcolor1, "ToolButtonDest", "Pick destination color", 7);
    separator("ToolButton10");
    ToolButtonRender = button(Render2, "ToolButtonRender", "Render", 8);
    ToolButtonRenderLast = button(Lastrender1, "ToolButtonRenderLast", "Repeat last render", 9);
    ToolButtonPreview = button(Preview1, "ToolButtonPreview", "Preview", 10);
}

void TMainForm::ConnectActions()
{
    auto on = [this](QAction* action, void (TMainForm::*handler)()) {
        // The triggered argument is dropped, so every handler is a parameterless member called on
        // this form.
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    };
    on(Open1, &TMainForm::Open1Click);
    on(Saveas1, &TMainForm::Saveas1Click);
    on(Opencorrection1, &TMainForm::Opencorrection1Click);
    on(Savecorrection1, &TMainForm::Savecorrection1Click);
    on(ExportLUT1, &TMainForm::ExportLUT1Click);
    on(Correctpictures1, &TMainForm::Correctpictures1Click);
    on(Exit1, &TMainForm::Exit1Click);
    on(Undo1, &TMainForm::Undo1Click);
    on(Redo1, &TMainForm::Redo1Click);
    on(Initcolortable1, &TMainForm::Initcolortable1Click);
    on(Levelandgammaadjust1, &TMainForm::Levelandgammaadjust1Click);
    on(Matchcolorchart1, &TMainForm::Matchcolorchart1Click);
    on(Matchtopicture1, &TMainForm::Matchtopicture1Click);
    on(Addflatcolor1, &TMainForm::Addflatcolor1Click);
    on(Addcolor1, &TMainForm::Addcolor1Click);
    on(Editcolor1, &TMainForm::Editcolor1Click);
    on(Deletecolor1, &TMainForm::Deletecolor1Click);
    on(Compare1, &TMainForm::Compare1Click);
    // Live correction listens to toggled rather than triggered, so a change made by setChecked
    // reaches its handler as well as a click.
    connect(LiveCorrection1, &QAction::toggled, this, &TMainForm::LiveCorrectionToggled);
    on(Render2, &TMainForm::Render2Click);
    on(Lastrender1, &TMainForm::Lastrender1Click);
    on(Preview1, &TMainForm::Preview1Click);
    on(Conten1, &TMainForm::Conten1Click);
    on(About1, &TMainForm::About1Click);
    // A pick mode switched on or off, by the user or by the tool state, ends the pending add and the
    // other tools as a click on its button always did.
    connect(Selectsourcecolor1, &QAction::toggled, this,
        [this](bool on) { PickModeToggled(KivToolState::Pick::Source, on); });
    connect(Pickdestinationcolor1, &QAction::toggled, this,
        [this](bool on) { PickModeToggled(KivToolState::Pick::Destination, on); });
    // triggered comes only from a click, a shortcut or trigger(), never from setChecked, so tools
    // are released only for those.
    connect(Selectsourcecolor1, &QAction::triggered, this, [this] { ReleaseTools(tools_.PickMode()); });
    connect(Pickdestinationcolor1, &QAction::triggered, this, [this] { ReleaseTools(tools_.PickMode()); });
    // Every change of the tool state brings all actions back in line through UpdateActions.
    connect(&tools_, &KivToolState::Changed, this, &TMainForm::UpdateActions);
}

// Everything the tool state decides, in one place.
void TMainForm::UpdateActions()
{
    const bool document = tools_.HasDocument();
    // These commands need a document and are switched together on whether one is current.
    for (QAction* action : { Saveas1, Opencorrection1, Savecorrection1, ExportLUT1, Initcolortable1,
             Levelandgammaadjust1, Matchcolorchart1, Matchtopicture1, Addflatcolor1, Addcolor1, Render2, Lastrender1, Preview1 })
        action->setEnabled(document);
    // A correction file serves as well as a document's.
    Correctpictures1->setEnabled(true);
    Editcolor1->setEnabled(tools_.CanEdit());
    Deletecolor1->setEnabled(tools_.CanDelete());
    Selectsourcecolor1->setEnabled(tools_.PairSelected());
    Pickdestinationcolor1->setEnabled(tools_.PairSelected());
    // setChecked emits toggled only when the state differs, so an already matching pick action is
    // left alone.
    Selectsourcecolor1->setChecked(tools_.PickMode() == KivToolState::Pick::Source);
    Pickdestinationcolor1->setChecked(tools_.PickMode() == KivToolState::Pick::Destination);
    const bool armed = tools_.PickMode() != KivToolState::Pick::None;
    // Every subwindow that is a TMDIChild learns whether a pick is armed; other subwindows are
    // skipped by the cast.
    for (QMdiSubWindow* window : MdiArea->findChildren<QMdiSubWindow*>())
        if (auto* child = qobject_cast<TMDIChild*>(window))
            child->SetPickArmed(armed);
    UpdateDocumentItems();
}

// Undo, Redo and Compare follow the current document's history and original.
void TMainForm::UpdateDocumentItems()
{
    // A current document that is not open counts as none, which disables Undo, Redo and Compare.
    TMDIChild* document = tools_.Current() && tools_.Current()->IsOpen() ? tools_.Current() : nullptr;
    const bool canUndo = document && document->Document().History().CanUndo();
    const bool canRedo = document && document->Document().History().CanRedo();
    Undo1->setEnabled(canUndo);
    Redo1->setEnabled(canRedo);
    // The history's step name follows the verb, e.g. "Undo Delete color"; with nothing to undo the
    // item reads plain "Undo".
    Undo1->setText(canUndo ? "Undo " + QString::fromStdString(document->Document().History().UndoName()) : QString("Undo"));
    Redo1->setText(canRedo ? "Redo " + QString::fromStdString(document->Document().History().RedoName()) : QString("Redo"));
    Compare1->setEnabled(document && document->HasOriginal());
    Compare1->setChecked(document && document->CompareShown());
}

void TMainForm::PressedWhile(QToolButton* button, const std::function<void()>& work)
{
    button->setDown(true);
    // The repaint draws the pressed look at once, since work runs before the event loop gets
    // control again.
    button->repaint();
    work();
    button->setDown(false);
}

// The submenu goes into File just above Save as.
void TMainForm::AddFileSubmenu(QMenu* menu) { File1->insertMenu(Saveas1, menu); }

QAction* TMainForm::HelpMenuAction() const { return Help1->menuAction(); }

void TMainForm::CancelPick()
{
    // Triggering the checked action of an ExclusiveOptional group unchecks it, so cancelling runs
    // the same toggled and triggered path as a click; with no pick mode on, nothing happens.
    if (QAction* pick = PickModes->checkedAction())
        pick->trigger();
}
