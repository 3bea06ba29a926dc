/*
 * Tests for the main window of the colour correction program, run through Qt Test with a fresh
 * TMainForm built and shown before each test and destroyed after it, so no document, tool state or
 * dialog carries over. Quarters makes a small picture with four flat colours to open as a
 * document, Captions reads the window titles for comparison, and WithModal lets a test inspect and
 * close a dialog that a command opens and waits on. The tests cover the menus and tool bar, how
 * the tool state drives the actions, adding, deleting and resetting pairs, rendering and preview,
 * opening files, help, closing, and the handling of an uncaught exception. main builds the
 * KivApplication itself so the settings land in a throwaway folder.
 */
#include <cstring>
#include <functional>
#include <memory>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QActionGroup>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "app/Application.h"
#include "app/MainForm.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureFile.h"
#include "document/qt/ChildWin.h"
#include "document/qt/Preview.h"
#include "calc/qt/Thread.h"
#include "UiTestUtil.h"

namespace {

// Four flat quarters: red, green, blue and grey.
std::unique_ptr<KivPicture> Quarters(int width = 40, int height = 30)
{
    // Each pixel takes three bytes in a row, in blue, green, red order, which is why the table
    // below lists its colours in that order.
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->Row(y);
        for (int x = 0; x < width; ++x) {
            // Top half gives 0 and bottom half 2; the right half adds 1. With the default 40 by
            // 30, pixel (25, 10) gives 0 + 1 = 1, green, and pixel (5, 20) gives 2, blue. For an
            // odd width such as 41 the split is at 20, so the right quarters are one column wider.
            const int quarter = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
            // Built once and shared by every call; entry 0 has red at 200, 1 green, 2 blue and 3
            // is the grey at 128 on all channels.
            static const std::uint8_t bgr[4][3]
                = { { 40, 40, 200 }, { 40, 200, 40 }, { 200, 40, 40 }, { 128, 128, 128 } };
            // Copies the quarter's three bytes straight into the pixel, so each quarter is exactly
            // one colour with no blending at the edges.
            std::memcpy(row + 3 * x, bgr[quarter], 3);
        }
    }
    return picture;
}

// Collects the titles of every window in the MDI area, previews included.
QStringList Captions(const TMainForm& form)
{
    QStringList captions;
    for (QMdiSubWindow* window : form.Workspace()->subWindowList())
        captions << window->windowTitle();
    // Sorted so the comparisons do not depend on the order in which the area lists its windows,
    // which follows activation rather than creation.
    captions.sort();
    return captions;
}

// Runs check on the modal widget that action opens, then closes it with the button of the given
// role; a second shot rejects a box the test failed to close so that nothing hangs.
void WithModal(const std::function<void()>& action, const std::function<void(QWidget*)>& check)
{
    // Set only inside the zero-delay callback; that callback can run only while action is spinning
    // an event loop, such as the modal dialog's own loop, so a false value afterwards means no
    // modal was shown during the action.
    bool seen = false;
    // A zero timeout fires on the first pass of the next event loop, which is the loop the modal
    // runs while action is blocked inside it, so activeModalWidget is the dialog by then.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // QVERIFY inside a lambda only returns from the lambda; the failure is still recorded
        // against the running test.
        QVERIFY(modal);
        seen = true;
        check(modal);
    });
    // QMessageBox derives from QDialog, so this also closes a message box left open; rejecting it
    // ends the modal loop and lets action return.
    QTimer::singleShot(5000, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    // Blocks until the modal closes when the command opens one.
    action();
    QVERIFY(seen);
}


} // namespace

// Each private slot is a test; init and cleanup run around every one of them.
class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A new form for every test, so earlier documents, pick modes and pending adds cannot leak
        // in.
        form = std::make_unique<TMainForm>();
        form->show();
    }
    void cleanup()
    {
        // Destroying the form closes its documents and previews before the next test builds
        // another.
        form.reset();
        Settle();
    }

    // The help file sits next to the program under a fixed name: the folder part is kept as given,
    // a bare name or empty path gives just the file name, and the root keeps its leading slash.
    void helpFilePath_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("help");
        QTest::newRow("folder") << "/usr/local/bin/kivcolor"
                                << "/usr/local/bin/KivColor.hlp";
        QTest::newRow("root folder") << "/kivcolor"
                                     << "/KivColor.hlp";
        QTest::newRow("no folder") << "kivcolor"
                                   << "KivColor.hlp";
        QTest::newRow("relative") << "./kivcolor"
                                  << "./KivColor.hlp";
        QTest::newRow("empty") << ""
                               << "KivColor.hlp";
    }
    // Runs once for each row above, comparing KivHelpFilePath's result with the expected path.
    void helpFilePath()
    {
        QFETCH(QString, program);
        QFETCH(QString, help);
        QCOMPARE(KivHelpFilePath(program), help);
    }

    // With no document open the form has its title, its help file beside the executable, a running
    // calculation thread at low priority, and neither a pick mode nor a pending add.
    void startState()
    {
        QCOMPARE(form->windowTitle(), QString("Kiv Color"));
        QCOMPARE(form->Help().File(), QFileInfo(QCoreApplication::applicationFilePath()).path() + "/KivColor.hlp");
        QVERIFY(form->CalcThread() && form->CalcThread()->isRunning());
        QCOMPARE(form->CalcThread()->priority(), QThread::LowPriority);
        QVERIFY(!form->CurrentDocument() && !form->ActiveDocument());
        QVERIFY(form->Tools().PendingAdd() == KivToolState::Add::None);
        QVERIFY(form->Tools().PickMode() == KivToolState::Pick::None);

        // One expected menu command: its object name, caption, shortcut and whether it is enabled
        // with no document open; an empty shortcut means the action has none.
        struct Item {
            QAction* action;
            const char* name;
            const char* caption;
            QKeySequence shortcut;
            bool enabled;
        };
        const Item items[] = {
            { Part<QAction>(*form, "Open1"), "Open1", "Open", QKeySequence("Ctrl+O"), true },
            { Part<QAction>(*form, "Saveas1"), "Saveas1", "Save as", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), false },
            { Part<QAction>(*form, "Correctpictures1"), "Correctpictures1", "Correct pictures...", {}, true },
            { Part<QAction>(*form, "Exit1"), "Exit1", "Exit", {}, true },
            { Part<QAction>(*form, "Initcolortable1"), "Initcolortable1", "Init color table", {}, false },
            { Part<QAction>(*form, "Levelandgammaadjust1"), "Levelandgammaadjust1", "Level and gamma correction", {}, false },
            { Part<QAction>(*form, "Matchcolorchart1"), "Matchcolorchart1", "Match color chart...", {}, false },
            { Part<QAction>(*form, "Matchtopicture1"), "Matchtopicture1", "Match to picture...", {}, false },
            { Part<QAction>(*form, "Addflatcolor1"), "Addflatcolor1", "Add flat color", {}, false },
            { Part<QAction>(*form, "Addcolor1"), "Addcolor1", "Add color", QKeySequence("Ctrl+A"), false },
            { Part<QAction>(*form, "Editcolor1"), "Editcolor1", "Edit color", QKeySequence("Ctrl+E"), false },
            { Part<QAction>(*form, "Deletecolor1"), "Deletecolor1", "Delete color", {}, false },
            { Part<QAction>(*form, "Selectsourcecolor1"), "Selectsourcecolor1", "Pick source color", QKeySequence("Ctrl+S"), false },
            { Part<QAction>(*form, "Pickdestinationcolor1"), "Pickdestinationcolor1", "Pick destination color", QKeySequence("Ctrl+D"),
                false },
            { Part<QAction>(*form, "Render2"), "Render2", "Render", QKeySequence("F5"), false },
            { Part<QAction>(*form, "Lastrender1"), "Lastrender1", "Last render", {}, false },
            { Part<QAction>(*form, "Preview1"), "Preview1", "Preview", QKeySequence("F9"), false },
            { Part<QAction>(*form, "Conten1"), "Conten1", "Help", QKeySequence("F1"), true },
            { Part<QAction>(*form, "About1"), "About1", "About", {}, true },
        };
        // The object name is checked first, and QVERIFY2 reports the name, so a failing row points
        // to the action it concerns.
        for (const Item& item : items) {
            QCOMPARE(item.action->objectName(), QString(item.name));
            QCOMPARE(item.action->text(), QString(item.caption));
            QCOMPARE(item.action->shortcut(), item.shortcut);
            QVERIFY2(item.action->isEnabled() == item.enabled, item.name);
        }
        // Menus in order, with their separators.
        auto names = [](QMenu* menu) {
            QStringList list;
            for (QAction* action : menu->actions())
                list << action->objectName();
            return list;
        };
        QCOMPARE(Part<QMenu>(*form, "File1")->title(), QString("File"));
        QCOMPARE(names(Part<QMenu>(*form, "File1")),
            QStringList(
                { "Open1", "Saveas1", "N5", "Opencorrection1", "Savecorrection1", "ExportLUT1", "Correctpictures1", "N1",
                    "Exit1" }));
        QCOMPARE(Part<QMenu>(*form, "Edit1")->title(), QString("Edit"));
        QCOMPARE(names(Part<QMenu>(*form, "Edit1")),
            QStringList({ "Undo1", "Redo1", "N6", "Initcolortable1", "Levelandgammaadjust1", "Matchcolorchart1",
                "Matchtopicture1", "N2", "Addflatcolor1",
                "Addcolor1", "Editcolor1", "Deletecolor1", "N3", "Selectsourcecolor1", "Pickdestinationcolor1" }));
        // Undo, Redo and View > Compare: off until a document has something for them.
        QCOMPARE(Part<QAction>(*form, "Undo1")->shortcut(), QKeySequence("Ctrl+Z"));
        // Redo carries two shortcuts and QCOMPARE on the list also checks their order.
        QCOMPARE(
            Part<QAction>(*form, "Redo1")->shortcuts(), QList<QKeySequence>({ QKeySequence("Ctrl+Shift+Z"), QKeySequence("Ctrl+Y") }));
        QVERIFY(!Part<QAction>(*form, "Undo1")->isEnabled() && !Part<QAction>(*form, "Redo1")->isEnabled());
        QCOMPARE(Part<QMenu>(*form, "View1")->title(), QString("View"));
        QCOMPARE(names(Part<QMenu>(*form, "View1")), QStringList({ "Compare1", "LiveCorrection1" }));
        QCOMPARE(Part<QAction>(*form, "LiveCorrection1")->shortcut(), QKeySequence("Ctrl+L"));
        QVERIFY(Part<QAction>(*form, "LiveCorrection1")->isCheckable());
        QCOMPARE(Part<QAction>(*form, "Compare1")->shortcut(), QKeySequence("Ctrl+\\"));
        // Compare is off until a document has an original to show against.
        QVERIFY(!Part<QAction>(*form, "Compare1")->isEnabled());
        QCOMPARE(Part<QMenu>(*form, "Render1")->title(), QString("Render"));
        QCOMPARE(names(Part<QMenu>(*form, "Render1")), QStringList({ "Render2", "Lastrender1", "Preview1" }));
        QCOMPARE(Part<QMenu>(*form, "Help1")->title(), QString("Help"));
        QCOMPARE(names(Part<QMenu>(*form, "Help1")), QStringList({ "Conten1", "N4", "About1" }));

        // Each button shows the command of its menu item; only the two picks stay pressed.
        struct Button {
            const char* name;
            const char* hint;
            bool check;
            QAction* action;
            bool enabled;
        };
        const Button buttons[] = {
            { "ToolButtonOpen", "Open file", false, Part<QAction>(*form, "Open1"), true },
            { "ToolButtonSave", "Save file", false, Part<QAction>(*form, "Saveas1"), false },
            { "ToolButton3", nullptr, false, nullptr, false },
            { "ToolButtonReset", "Init color table", false, Part<QAction>(*form, "Initcolortable1"), false },
            { "ToolButtonHistog", "Level and gamma correction", false, Part<QAction>(*form, "Levelandgammaadjust1"), false },
            { "ToolButton9", nullptr, false, nullptr, false },
            { "ToolButtonAddFix", "Add flat color", false, Part<QAction>(*form, "Addflatcolor1"), false },
            { "ToolButtonAddColor", "Add color", false, Part<QAction>(*form, "Addcolor1"), false },
            { "ToolButtonEdit", "Edit color", false, Part<QAction>(*form, "Editcolor1"), false },
            { "ToolButtonDel", "Delete color", false, Part<QAction>(*form, "Deletecolor1"), false },
            { "ToolButton7", nullptr, false, nullptr, false },
            { "ToolButtonSour", "Pick source color", true, Part<QAction>(*form, "Selectsourcecolor1"), false },
            { "ToolButtonDest", "Pick destination color", true, Part<QAction>(*form, "Pickdestinationcolor1"), false },
            { "ToolButton10", nullptr, false, nullptr, false },
            { "ToolButtonRender", "Render", false, Part<QAction>(*form, "Render2"), false },
            { "ToolButtonRenderLast", "Repeat last render", false, Part<QAction>(*form, "Lastrender1"), false },
            { "ToolButtonPreview", "Preview", false, Part<QAction>(*form, "Preview1"), false },
        };
        // The tool bar holds 17 entries, four of them spacers, and they must match the table above
        // one for one and in order.
        const QList<QAction*> entries = Part<QToolBar>(*form, "ToolBar1")->actions();
        QCOMPARE(entries.size(), int(std::size(buttons)));
        for (int i = 0; i < entries.size(); ++i) {
            // widgetForAction gives the widget the tool bar made or was given for each entry,
            // which is where the object name and size live.
            QWidget* widget = Part<QToolBar>(*form, "ToolBar1")->widgetForAction(entries[i]);
            const Button& expected = buttons[i];
            QCOMPARE(widget->objectName(), QString(expected.name));
            if (!expected.hint) {
                QCOMPARE(widget->width(), 8);
                continue;
            }
            auto* button = qobject_cast<QToolButton*>(widget);
            QVERIFY(button);
            // Every real button is 24 by 24 with the same text as tooltip and status tip, and its
            // default action is the menu's action, so button and menu item share their enabled and
            // checked state.
            QCOMPARE(button->size(), QSize(24, 24));
            QCOMPARE(button->toolTip(), QString(expected.hint));
            QCOMPARE(button->statusTip(), QString(expected.hint));
            QVERIFY2(button->isCheckable() == expected.check, expected.name);
            QCOMPARE(button->defaultAction(), expected.action);
            QVERIFY2(button->isEnabled() == expected.enabled, expected.name);
            // No button starts checked, the two pick buttons included.
            QVERIFY(!button->isChecked());
            // The icon must render at full size, which fails when the icon has no image at all.
            QCOMPARE(button->icon().pixmap(17, 17).size(), QSize(17, 17));
        }

        // The picks exclude each other; the menu items are the buttons' commands.
        QCOMPARE(Part<QActionGroup>(*form, "PickModes")->actions(), QList<QAction*>({ Part<QAction>(*form, "Selectsourcecolor1"), Part<QAction>(*form, "Pickdestinationcolor1") }));
        // ExclusiveOptional lets at most one pick be checked while also allowing neither, which is
        // what ending a pick needs.
        QVERIFY(Part<QActionGroup>(*form, "PickModes")->exclusionPolicy() == QActionGroup::ExclusionPolicy::ExclusiveOptional);
        // Edit menu items either have no icon or hide it in the menu, so the icons appear only on
        // the tool bar.
        for (QAction* action : Part<QMenu>(*form, "Edit1")->actions())
            QVERIFY2(action->icon().isNull() || !action->isIconVisibleInMenu(), qPrintable(action->objectName()));
    }

    // Each change of the tool state is announced once; a setter that changes nothing is silent.
    void toolStateAnnounces()
    {
        // A tool state of its own, not the form's, so the counter sees only the Changed signals
        // the steps below cause.
        KivToolState tools;
        int changes = 0;
        connect(&tools, &KivToolState::Changed, &tools, [&] { ++changes; });
        struct Step {
            const char* name;
            std::function<void()> act;
            int changes;
        };
        // Only the pointer is used, as a document the standalone tool state can name as current
        // and active.
        TMDIChild* document = form->NewDocument("a.bmp", Quarters(), 0); // for the state of another model
        // Each step gives the number of Changed signals it must raise; repeating a setter with the
        // same value raises none, and dropping the selection raises one even though it also ends
        // the pick.
        const Step steps[] = {
            { "current", [&] { tools.SetCurrent(document); }, 1 },
            { "same current", [&] { tools.SetCurrent(document); }, 0 },
            { "active", [&] { tools.SetActive(document); }, 1 },
            { "selection", [&] { tools.SetSelection(true, true, false); }, 1 },
            { "same selection", [&] { tools.SetSelection(true, true, false); }, 0 },
            { "pick", [&] { tools.SetPickMode(KivToolState::Pick::Destination); }, 1 },
            { "pending", [&] { tools.SetPendingAdd(KivToolState::Add::FlatColor); }, 1 },
            { "selection gone ends the pick", [&] { tools.SetSelection(false, false, false); }, 1 },
            { "forget", [&] { tools.Forget(document); }, 1 },
            { "forget again", [&] { tools.Forget(document); }, 0 },
        };
        for (const Step& step : steps) {
            // Reset before each step, so every count belongs to that step alone.
            changes = 0;
            step.act();
            QVERIFY2(changes == step.changes, step.name);
        }
        // Forget cleared both the current and the active document, since both were this one.
        QVERIFY(!tools.Current() && !tools.Active());
        QVERIFY(tools.PickMode() == KivToolState::Pick::None);
        QVERIFY(tools.PendingAdd() == KivToolState::Add::FlatColor); // the selection does not end an add
        QVERIFY(!tools.PairSelected() && !tools.CanEdit() && !tools.CanDelete());
    }

    // The actions follow the tool state, the checked picks included.
    void actionsFollowTheToolState()
    {
        TMDIChild* document = form->NewDocument("a.bmp", Quarters(), 0);
        // The form's own tool state; with the third flag off, Edit is enabled while Delete stays
        // disabled.
        form->tools_.SetSelection(true, true, false);
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isEnabled() && Part<QAction>(*form, "Selectsourcecolor1")->isEnabled());
        QVERIFY(Part<QToolButton>(*form, "ToolButtonDest")->isEnabled() && Part<QAction>(*form, "Pickdestinationcolor1")->isEnabled());
        QVERIFY(Part<QToolButton>(*form, "ToolButtonEdit")->isEnabled() && !Part<QToolButton>(*form, "ToolButtonDel")->isEnabled());
        form->tools_.SetPickMode(KivToolState::Pick::Source);
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isChecked() && Part<QAction>(*form, "Selectsourcecolor1")->isChecked());
        QVERIFY(document->findChild<QWidget*>("PaintBox1"));
        // Dropping the selection both disables the source pick and unchecks it, on the button and
        // the action alike.
        form->tools_.SetSelection(false, false, false);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isEnabled() && !Part<QAction>(*form, "Selectsourcecolor1")->isEnabled());
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isChecked() && !Part<QAction>(*form, "Selectsourcecolor1")->isChecked());
        QVERIFY(Part<QToolButton>(*form, "ToolButtonRender")->isEnabled() && Part<QAction>(*form, "Render2")->isEnabled());
        // Render and Save depend only on there being a current document, so they stay on while the
        // selection is gone.
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSave")->isEnabled() && Part<QAction>(*form, "Saveas1")->isEnabled());
        // With no current document Render goes off, while Open stays enabled and is not left
        // pressed.
        form->tools_.SetCurrent(nullptr);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonRender")->isEnabled() && !Part<QAction>(*form, "Render2")->isEnabled());
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonOpen")->isDown() && Part<QToolButton>(*form, "ToolButtonOpen")->isEnabled());
    }

    // The buttons in this list are the ones enabled by a current document alone, with no pair
    // selected.
    void toolStates()
    {
        TMDIChild* document = form->NewDocument("a.bmp", Quarters(), 0);
        QCOMPARE(form->CurrentDocument(), document);
        QCOMPARE(form->ActiveDocument(), document);
        const QList<QToolButton*> documentButtons = { Part<QToolButton>(*form, "ToolButtonSave"), Part<QToolButton>(*form, "ToolButtonReset"),
            Part<QToolButton>(*form, "ToolButtonHistog"), Part<QToolButton>(*form, "ToolButtonAddFix"), Part<QToolButton>(*form, "ToolButtonAddColor"), Part<QToolButton>(*form, "ToolButtonRender"),
            Part<QToolButton>(*form, "ToolButtonRenderLast"), Part<QToolButton>(*form, "ToolButtonPreview") };
        // Buttons without a default action, the spacers and the tool bar's extension button, are
        // skipped, and Open is always enabled.
        for (QToolButton* button : Part<QToolBar>(*form, "ToolBar1")->findChildren<QToolButton*>()) {
            if (!button->defaultAction() || button == Part<QToolButton>(*form, "ToolButtonOpen"))
                continue;
            const bool enabled = documentButtons.contains(button);
            QVERIFY2(button->isEnabled() == enabled, qPrintable(button->objectName()));
            QVERIFY2(button->defaultAction()->isEnabled() == enabled, qPrintable(button->objectName()));
        }

        // A pair index to select and the expected state of the picks, Edit and Delete.
        struct Case {
            int select;
            bool pick, edit, del;
        };
        // A user pair, a fixed pair, none.
        EditPairs(document, [](KivPoints& p) { p.AddPair(); });
        // Index 5 is the pair just added, which can be picked, edited and deleted; index 2 is one
        // of the five pairs a document starts with, which can be picked and edited but not
        // deleted; -1 selects nothing.
        for (const Case& c :
            { Case { 5, true, true, true }, Case { 2, true, true, false }, Case { -1, false, false, false } }) {
            SelectPair(document, c.select);
            QCOMPARE(Part<QToolButton>(*form, "ToolButtonSour")->isEnabled(), c.pick);
            QCOMPARE(Part<QAction>(*form, "Pickdestinationcolor1")->isEnabled(), c.pick);
            QCOMPARE(Part<QToolButton>(*form, "ToolButtonEdit")->isEnabled(), c.edit);
            QCOMPARE(Part<QAction>(*form, "Editcolor1")->isEnabled(), c.edit); // the menu follows the button
            QCOMPARE(Part<QToolButton>(*form, "ToolButtonDel")->isEnabled(), c.del);
            QCOMPARE(Part<QAction>(*form, "Deletecolor1")->isEnabled(), c.del);
            QVERIFY(Part<QToolButton>(*form, "ToolButtonRender")->isEnabled());
        }

        // Picking: the modes exclude each other, from the buttons and from the menu alike.
        SelectPair(document, 5);
        // The modes swap from the buttons and from the menu alike, and triggering the checked
        // destination action again leaves neither pick checked.
        QTest::mouseClick(Part<QToolButton>(*form, "ToolButtonDest"), Qt::LeftButton);
        QVERIFY(Part<QToolButton>(*form, "ToolButtonDest")->isChecked());
        QTest::mouseClick(Part<QToolButton>(*form, "ToolButtonSour"), Qt::LeftButton);
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isChecked() && !Part<QToolButton>(*form, "ToolButtonDest")->isChecked());
        Part<QAction>(*form, "Pickdestinationcolor1")->trigger();
        QVERIFY(Part<QToolButton>(*form, "ToolButtonDest")->isChecked() && !Part<QToolButton>(*form, "ToolButtonSour")->isChecked());
        Part<QAction>(*form, "Pickdestinationcolor1")->trigger();
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonDest")->isChecked());

        // A pair being picked into loses its pick mode when the selection goes.
        QTest::mouseClick(Part<QToolButton>(*form, "ToolButtonSour"), Qt::LeftButton);
        // Ending the selection takes the armed pick with it.
        SelectPair(document, -1);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isChecked() && !Part<QToolButton>(*form, "ToolButtonSour")->isEnabled());

        document->close();
        Settle();
        QVERIFY(!form->CurrentDocument() && !form->ActiveDocument());
        // After the last document closes every command button except Open is off.
        for (QToolButton* button : Part<QToolBar>(*form, "ToolBar1")->findChildren<QToolButton*>())
            if (button->defaultAction()) // not the tool bar's own extension button
                QVERIFY2(!button->isEnabled() || button == Part<QToolButton>(*form, "ToolButtonOpen"), qPrintable(button->objectName()));
    }

    // A document that stops being current loses its selection, and that arrives as a change of its
    // selection.
    void leavingDropsTheSelection()
    {
        TMDIChild* a = form->NewDocument("a.bmp", Quarters(), 0);
        TMDIChild* b = form->NewDocument("b.bmp", Quarters(), 0);
        form->SetCurrentDocument(a);
        QCOMPARE(b->Document().Pairs().Current, -1); // b had none

        // A document left with a selected pair drops it; that comes back as a change of its selection.
        EditPairs(a, [](KivPoints& p) { p.AddPair(); });
        // Adding a pair selects it; the five starting pairs take 0 to 4, so the new one is 5.
        QCOMPARE(a->Document().Pairs().Current, 5);
        form->SetCurrentDocument(a); // the same document keeps it
        QCOMPARE(a->Document().Pairs().Current, 5);
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isEnabled());
        form->SetCurrentDocument(b);
        QCOMPARE(a->Document().Pairs().Current, -1);
        QCOMPARE(form->CurrentDocument(), b);
        QCOMPARE(form->ActiveDocument(), b);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isEnabled());
    }

    // ReleaseTools with no argument drops the pending add; without a current document the pick
    // mode is left as it was.
    void releaseTools()
    {
        // Without a current document the pick mode stays; the pending add goes.
        form->tools_.SetPickMode(KivToolState::Pick::Source);
        form->tools_.SetPendingAdd(KivToolState::Add::Color);
        form->ReleaseTools();
        QVERIFY(form->Tools().PendingAdd() == KivToolState::Add::None);
        QVERIFY(form->Tools().PickMode() == KivToolState::Pick::Source);
        // Cleared by hand so the second half starts with no pick.
        form->tools_.SetPickMode(KivToolState::Pick::None);

        TMDIChild* document = form->NewDocument("a.bmp", Quarters(), 0);
        EditPairs(document, [](KivPoints& p) { p.AddPair(); });
        // Checking the button goes through its action into the tool state.
        Part<QToolButton>(*form, "ToolButtonSour")->setChecked(true);
        QVERIFY(form->Tools().PickMode() == KivToolState::Pick::Source);
        // Passing a mode keeps that pick; only the call without one ends it.
        form->ReleaseTools(KivToolState::Pick::Source);
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isChecked());
        form->ReleaseTools();
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isChecked());
        QVERIFY(form->Tools().PickMode() == KivToolState::Pick::None);
    }

    // The add commands work on the active document, not the current one.
    void addSequence()
    {
        TMDIChild* a = form->NewDocument("a.bmp", Quarters(), 0);
        TMDIChild* b = form->NewDocument("b.bmp", Quarters(), 0);
        // A is current with a selected pair; B was activated last.
        form->SetCurrentDocument(a);
        EditPairs(a, [](KivPoints& p) { p.AddPair(); });
        form->tools_.SetActive(b);
        QCOMPARE(form->CurrentDocument(), a);

        form->Addcolor1Click();
        // The previous current document loses its selection and gains no pair; B gets the new pair
        // at index 5 as a two-colour pair, and the source pick is armed for it.
        QCOMPARE(a->Document().Pairs().Current, -1);
        QCOMPARE(a->Document().Pairs().Count, 6);
        QCOMPARE(form->CurrentDocument(), b);
        QCOMPARE(b->Document().Pairs().Count, 6);
        QCOMPARE(b->Document().Pairs().Current, 5);
        QVERIFY(b->Document().Pairs().FindPair(5)->TwoColors);
        QVERIFY(form->Tools().PendingAdd() == KivToolState::Add::Color);
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isChecked() && !Part<QToolButton>(*form, "ToolButtonDest")->isChecked());

        // A flat colour add goes to the same document as pair 6, with one colour, and keeps the
        // source pick armed.
        form->Addflatcolor1Click();
        QCOMPARE(b->Document().Pairs().Count, 7);
        QCOMPARE(b->Document().Pairs().Current, 6);
        QVERIFY(!b->Document().Pairs().FindPair(6)->TwoColors);
        QVERIFY(form->Tools().PendingAdd() == KivToolState::Add::FlatColor);
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isChecked());

        // Picking by hand ends the sequence; so does a new document.
        QTest::mouseClick(Part<QToolButton>(*form, "ToolButtonDest"), Qt::LeftButton);
        QVERIFY(form->Tools().PendingAdd() == KivToolState::Add::None);
        form->Addcolor1Click();
        form->NewDocument("c.bmp", Quarters(), 0);
        QVERIFY(form->Tools().PendingAdd() == KivToolState::Add::None);

        // Without a document nothing is added.
        form->CloseDocuments();
        Settle();
        form->Addcolor1Click();
        QVERIFY(form->Tools().PendingAdd() == KivToolState::Add::None);
    }

    void deleteAndReset()
    {
        TMDIChild* document = form->NewDocument("a.bmp", Quarters(), 0);
        EditPairs(document, [](KivPoints& p) { p.AddPair(); });
        EditPairs(document, [](KivPoints& p) { p.AddPair(); });
        SelectPair(document, 1);
        // Pair 1 is one of the starting pairs, so deleting it leaves the count at 7; pair 6 is a
        // user pair and goes.
        form->Deletecolor1Click();
        QCOMPARE(document->Document().Pairs().Count, 7); // a fixed pair stays
        SelectPair(document, 6);
        form->Deletecolor1Click();
        QCOMPARE(document->Document().Pairs().Count, 6);

        // Read again through the same pointer after the reset, so the reset is expected to change
        // pair 2 in place.
        KivPoint* green = document->Document().Pairs().FindPair(2);
        green->DestR = 10;
        // Typing into a gamma edit updates the document's gamma at once; index 0 is red and 2
        // blue, shown with two decimals.
        document->findChild<QLineEdit*>("EditGammaR")->setText("2.00");
        document->findChild<QLineEdit*>("EditGammaB")->setText("0.50");
        QCOMPARE(document->GammaText(0), QString("2.00"));
        // The reset sets pair 2 back to destination red 0 and green 255, every gamma to 1.00, and
        // keeps the user's pair, so the count stays at 6.
        form->Initcolortable1Click();
        QCOMPARE(green->DestR, 0);
        QCOMPARE(green->DestG, 255);
        QCOMPARE(document->Document().Pairs().Count, 6); // the user's pair is kept
        for (QLineEdit* edit : { document->findChild<QLineEdit*>("EditGammaR"), document->findChild<QLineEdit*>("EditGammaG"), document->findChild<QLineEdit*>("EditGammaB") })
            QCOMPARE(edit->text(), QString("1.00"));
        QCOMPARE(document->GammaText(0), QString("1.00"));
        QCOMPARE(document->GammaText(2), QString("1.00"));
    }

    void resetInACommaLocale()
    {
        // Saved so the default locale can be restored; the form under test reads the default
        // locale.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        TMDIChild* document = form->NewDocument("a.bmp", Quarters(), 0);
        // In the German locale the comma is the decimal separator, so 2,5 is read as 2.5 and shown
        // as 2,50.
        document->findChild<QLineEdit*>("EditGammaG")->setText("2,5");
        QCOMPARE(document->GammaText(1), QString("2,50"));
        form->Initcolortable1Click();
        QCOMPARE(document->GammaText(1), QString("1,00")); // the document's gamma, in the user's separator
        // Restoring the locale does not rewrite text already in the edit, so it still shows the
        // comma form.
        QLocale::setDefault(saved);
        QCOMPARE(document->findChild<QLineEdit*>("EditGammaG")->text(), QString("1,00"));
    }

    // A render opens a result window named after its source with a number: two renders of the same
    // source both give "a.bmp - 1", and rendering a result of generation 1 gives "a.bmp - 2".
    void renderCaptions()
    {
        TMDIChild* source = form->NewDocument("a.bmp", Quarters(), 0);
        form->Render2Click();
        form->SetCurrentDocument(source);
        form->Render2Click();
        QCOMPARE(Captions(*form), QStringList({ "a.bmp", "a.bmp - 1", "a.bmp - 1" }));
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonRender")->isDown());

        // After a render the result is current, with generation 1 and the source's name as its
        // document name.
        auto* first = qobject_cast<TMDIChild*>(form->CurrentDocument());
        QCOMPARE(first->Document().Generation(), 1);
        QCOMPARE(first->DocName(), QString("a.bmp"));
        form->Render2Click();
        QCOMPARE(Captions(*form), QStringList({ "a.bmp", "a.bmp - 1", "a.bmp - 1", "a.bmp - 2" }));

        // Identity pairs and gammas give the picture back.
        KivPicture& rendered = *form->CurrentDocument()->Document().Pyramid()->Level(0).Bitmap;
        KivPicture& original = *source->Document().Pyramid()->Level(0).Bitmap;
        QCOMPARE(rendered.Width(), original.Width());
        QVERIFY(std::memcmp(rendered.Row(0), original.Row(0), 3 * original.Width()) == 0);

        // Preview with four windows open.
        form->SetCurrentDocument(source);
        form->Preview1Click();
        QVERIFY(Captions(*form).contains("Result 5"));
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonRender")->isDown());

        // Last render repeats on another picture.
        form->SetCurrentDocument(first);
        form->Lastrender1Click();
        QCOMPARE(Captions(*form).count("a.bmp - 2"), 2);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonRenderLast")->isDown());
    }

    // Before any render Last render opens no window and no box, and the button is not left down
    // even when it was checked beforehand.
    void lastRenderBeforeAnyRender()
    {
        form->NewDocument("a.bmp", Quarters(), 0);
        Part<QToolButton>(*form, "ToolButtonRenderLast")->setChecked(true);
        form->Lastrender1Click();
        QCOMPARE(form->Workspace()->subWindowList().size(), 1);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonRenderLast")->isDown());
    }

    // A render that fails leaves Last render nothing to repeat, as before any render.
    void lastRenderAfterAFailedRender()
    {
        TMDIChild* document = form->NewDocument("a.bmp", Quarters(), 0);
        // One good render first, so there is a last render to lose.
        form->Render2Click();
        QCOMPARE(form->Workspace()->subWindowList().size(), 2);
        // A black source already belongs to a starting pair, so mapping black again to white
        // leaves the fit with two different targets for one source colour.
        EditPairs(document, [&](KivPoints& pairs) { // black twice: no fit
            KivPoint* pair = pairs.AddPair();
            pair->SourceR = pair->SourceG = pair->SourceB = 0;
            pair->DestR = pair->DestG = pair->DestB = 255;
        });
        // The earlier render made its result current, so the source is made current again before
        // rendering.
        form->SetCurrentDocument(document);
        WithModal([&] { form->Render2Click(); },
            [](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click(); });
        form->SetCurrentDocument(document);
        // Nothing opens, so the failed render cleared the stored render instead of keeping the
        // good one.
        form->Lastrender1Click();
        QCOMPARE(form->Workspace()->subWindowList().size(), 2);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void renderFailureShowsError()
    {
        TMDIChild* document = form->NewDocument("a.bmp", Quarters(), 0);
        // Black twice, once to white: no spline fits that.
        EditPairs(document, [&](KivPoints& pairs) {
            KivPoint* pair = pairs.AddPair();
            pair->SourceR = pair->SourceG = pair->SourceB = 0;
            pair->DestR = pair->DestG = pair->DestB = 255;
        });
        const int pairs = document->Document().Pairs().Count;

        // Render and Preview both go through the same check; each is called through a member
        // function pointer on the form.
        for (auto command : { &TMainForm::Render2Click, &TMainForm::Preview1Click }) {
            form->SetCurrentDocument(document);
            WithModal([&] { (form.get()->*command)(); },
                [](QWidget* modal) {
                    auto* box = qobject_cast<QMessageBox*>(modal);
                    QVERIFY(box);
                    // The box names the two pairs that share a source colour and gives that
                    // colour.
                    QCOMPARE(box->text(),
                        QString("Error during rendering. Try to change some colors\n"
                                "Pairs 1 and 6 have the same source color (0, 0, 0)."));
                    QCOMPARE(box->icon(), QMessageBox::Critical);
                    QCOMPARE(box->buttons().size(), 1);
                    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
                    box->button(QMessageBox::Ok)->click();
                });
            // A failed render or preview adds no window and leaves the pairs as they were.
            QCOMPARE(form->Workspace()->subWindowList().size(), 1);
            QCOMPARE(document->Document().Pairs().Count, pairs);
            QVERIFY(!Part<QToolButton>(*form, "ToolButtonRender")->isDown());
        }
    }

    // Chooses the pyramid level for a preview of a given size.
    void previewLevel()
    {
        KivPictureBitmap pyramid(std::make_unique<KivPicture>(4000, 3000), 0, {});
        struct Case {
            int width, height, level, levelWidth, levelHeight;
        };
        for (const Case& c :
            { Case { 1200, 900, 4, 1000, 750 }, Case { 300, 200, 8, 250, 188 }, Case { 5000, 4000, 0, 4000, 3000 } }) {
            const int level = KivPreviewLevel(pyramid, c.width, c.height);
            QCOMPARE(level, c.level);
            QCOMPARE(pyramid.Level(level).Bitmap->Width(), c.levelWidth);
            QCOMPARE(pyramid.Level(level).Bitmap->Height(), c.levelHeight);
        }
    }

    void openPicture()
    {
        QTemporaryDir dir;
        const QString bmp = dir.filePath("quarters.bmp");
        SavePictureBmp(*Quarters(), QFile::encodeName(bmp).toStdString());
        QVERIFY(form->OpenPicture(bmp));
        // Opening the same file twice gives two separate windows with the same caption, each at
        // generation 0.
        QVERIFY(form->OpenPicture(bmp)); // a second, independent window
        QCOMPARE(Captions(*form), QStringList({ "quarters.bmp", "quarters.bmp" }));
        QVERIFY(form->CurrentDocument()->Document().Generation() == 0);

        // Failures open nothing and say nothing.
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture");
        text.close();
        QFile broken(dir.filePath("broken.bmp"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("BM garbage");
        broken.close();
        // A missing file, a text file and a bitmap with a bad body each open nothing and raise no
        // message box.
        for (const QString& name : { dir.filePath("missing.bmp"), text.fileName(), broken.fileName() }) {
            QVERIFY(!form->OpenPicture(name));
            QVERIFY(!QApplication::activeModalWidget());
        }
        QCOMPARE(form->Workspace()->subWindowList().size(), 2);

        // A picture opened from a file renders like any other, numbered from its file name.
        form->Render2Click();
        QVERIFY(Captions(*form).contains("quarters.bmp - 1"));
    }

    // The Open button stays down while its dialog is shown and is raised once it closes, whether
    // accepted or cancelled.
    void openDialog()
    {
        QTemporaryDir dir;
        const QString bmp = dir.filePath("q.BMP");
        SavePictureBmp(*Quarters(), QFile::encodeName(bmp).toStdString());
        form->SetOpenFolder(dir.path());
        bool pressed = false;
        WithModal([&] { form->Open1Click(); },
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                QVERIFY(dialog);
                pressed = Part<QToolButton>(*form, "ToolButtonOpen")->isDown();
                QCOMPARE(dialog->windowTitle(), QString("Open picture"));
                QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
                // Ten name filters, the catch-all first; the upper-case extension of q.BMP is
                // still opened.
                QCOMPARE(dialog->nameFilters().size(), 10); // any picture, JPEG, BMP, PNG, TIFF, WebP, HEIC, AVIF, JPEG XL, raw
                QVERIFY(dialog->nameFilters().first().startsWith("Any picture ("));
                dialog->selectFile("q.BMP");
                static_cast<QDialog*>(dialog)->accept();
            });
        QVERIFY(pressed);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonOpen")->isDown());
        QCOMPARE(Captions(*form), QStringList({ "q.BMP" }));

        // Cancel opens nothing and raises the button.
        WithModal([&] { form->Open1Click(); }, [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonOpen")->isDown());
        QCOMPARE(form->Workspace()->subWindowList().size(), 1);
    }

    // Hidden between two Opens, the dialog watches no folder; the next one lists the folder afresh
    // and starts where the user left the last one.
    void openDialogBetweenUses()
    {
        QTemporaryDir dir;
        SavePictureBmp(*Quarters(), QFile::encodeName(dir.filePath("a.bmp")).toStdString());
        form->SetOpenFolder(dir.path());
        const QString bmpFilter = "BMP file (*.bmp *.BMP)";
        WithModal([&] { form->Open1Click(); },
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                QVERIFY(dialog);
                dialog->selectNameFilter(bmpFilter);
                dialog->selectFile("a.bmp");
                static_cast<QDialog*>(dialog)->accept();
            });
        QCOMPARE(Captions(*form), QStringList({ "a.bmp" }));
        auto* hidden = Part<QFileDialog>(*form, "OpenDialog1")->findChild<QFileSystemModel*>();
        QVERIFY(hidden);
        // After closing, its file system model has stopped watching the folder.
        QVERIFY(hidden->testOption(QFileSystemModel::DontWatchForChanges));

        // Written while the dialog is hidden, so it can only appear if the dialog lists the folder
        // again on reopening.
        SavePictureBmp(*Quarters(), QFile::encodeName(dir.filePath("b.bmp")).toStdString());
        WithModal([&] { form->Open1Click(); },
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                QVERIFY(dialog);
                QCOMPARE(dialog->directory().absolutePath(), dir.path());
                QCOMPARE(dialog->selectedNameFilter(), bmpFilter);
                auto* model = dialog->findChild<QFileSystemModel*>();
                QVERIFY(model);
                QVERIFY(!model->testOption(QFileSystemModel::DontWatchForChanges));
                // QTRY_VERIFY polls until the model lists the new file or its timeout passes,
                // since the model fills asynchronously.
                QTRY_VERIFY(model->index(dir.filePath("b.bmp")).isValid());
                static_cast<QDialog*>(dialog)->reject();
            });
        QCOMPARE(form->Workspace()->subWindowList().size(), 1);
    }

    // Closing with documents and a preview open asks nothing and takes every window with it.
    void closingWithWindowsOpen()
    {
        form->NewDocument("a.bmp", Quarters(), 0);
        form->NewDocument("b.bmp", Quarters(), 0);
        form->NewPreview("Result 3", *Quarters());
        QPointer<QMdiSubWindow> preview = form->Workspace()->subWindowList().last();
        QVERIFY(qobject_cast<TMDIPreview*>(preview.data()));
        QVERIFY(form->close()); // no question asked
        Settle();
        QVERIFY(form->Workspace()->subWindowList().isEmpty());
        // The QPointer becomes null once the preview window has been deleted.
        QVERIFY(!preview);
        QVERIFY(!form->CurrentDocument() && !form->ActiveDocument());
    }

    void exitAndDestroyWithWindowsOpen()
    {
        EditPairs(form->NewDocument("a.bmp", Quarters(), 0), [](KivPoints& p) { p.AddPair(); });
        form->NewPreview("Result 2", *Quarters());
        // A QPointer to the calculation thread, so its deletion can be seen after the form is
        // gone.
        QPointer<TThrCalc> thread = form->CalcThread();
        // Exit hides the main window; the windows whose close is still pending are destroyed along
        // with it below.
        form->Exit1Click();
        QVERIFY(!form->isVisible());
        // Windows whose close is still pending go with the main window.
        form.reset();
        QVERIFY(!thread);
    }

    // A missing help file gives a box naming the file and no help window; once the file exists,
    // help opens a window that is not modal, at the Contents anchor.
    void help()
    {
        QTemporaryDir dir;
        form->Help().SetFile(dir.filePath("KivColor.hlp"));
        WithModal([&] { form->Conten1Click(); },
            [](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                QVERIFY(box->text().contains("KivColor.hlp"));
                box->accept();
            });
        QVERIFY(!form->Help().Window() || !form->Help().Window()->isVisible());

        QFile file(form->Help().File());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<html><body><p>Intro</p><h1 id=\"Contents\">Contents here</h1></body></html>");
        file.close();
        form->Conten1Click();
        QVERIFY(form->Help().Window() && form->Help().Window()->isVisible());
        QVERIFY(!form->Help().Window()->isModal());
        QCOMPARE(form->Help().Browser()->source().fragment(), QString("Contents"));
        QVERIFY(form->Help().Browser()->toPlainText().contains("Contents here"));
        QDialog* window = form->Help().Window();
        form->Help().Window()->close();
        // Asking for help again reuses and shows the same window instead of building another.
        form->Conten1Click();
        QCOMPARE(form->Help().Window(), window);
        QVERIFY(window->isVisible());
    }

    // The help file in the source tree must carry the Contents anchor that the help command jumps
    // to.
    void shippedHelpFile()
    {
        QFile file(QStringLiteral(KIV_SOURCE_DIR "/src/resources/KivColor.hlp"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains("id=\"Contents\""));
    }

    void uncaughtException()
    {
        auto* app = qobject_cast<KivApplication*>(QCoreApplication::instance());
        QVERIFY(app);
        int terminations = 0;
        // Terminate is swapped for a counter so the test process survives; the saved function and
        // the Terminated flag are restored at the end.
        const auto saved = app->Terminate;
        app->Terminate = [&] { ++terminations; };

        class Thrower : public QObject {
        public:
            // Throws only on the user event type, so all other events go to the normal handling.
            bool event(QEvent* event) override
            {
                if (event->type() == QEvent::User)
                    throw std::runtime_error("out of luck");
                return QObject::event(event);
            }
        } thrower;
        WithModal(
            [&] {
                QEvent event(QEvent::User);
                // sendEvent delivers synchronously, so the box appears while this lambda is still
                // running and WithModal's timer finds it.
                QCoreApplication::sendEvent(&thrower, &event);
            },
            [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                QCOMPARE(box->text(), QString("Out of system resources"));
                QCOMPARE(box->icon(), QMessageBox::Critical);
                QCOMPARE(box->standardButtons(), QMessageBox::Abort);
                QCOMPARE(box->buttons().size(), 1);
                // Terminate must not run while the box is still up.
                QCOMPARE(terminations, 0); // not before the box is dismissed
                box->button(QMessageBox::Abort)->click();
            });
        // Dismissing the box with Abort calls Terminate exactly once and sets Terminated.
        QCOMPARE(terminations, 1);
        QVERIFY(app->Terminated);
        app->Terminate = saved;
        app->Terminated = false;
    }

private:
    // Owned by the test object; created in init and destroyed in cleanup.
    std::unique_ptr<TMainForm> form;
};

// A main of its own instead of the usual test macro, because the tests need the program's
// KivApplication as the application instance.
int main(int argc, char** argv)
{
    // The file dialog starts where the last one of any Qt program left off: keep the tests off the
    // user's settings and off whatever folder that was.
    QTemporaryDir config;
    // Set before the application exists, so the settings Qt reads and writes during the tests go
    // into the temporary folder, which is deleted when main returns.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    KivApplication app(argc, argv);
    TestMainForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform.moc"
