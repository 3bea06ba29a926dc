// The tool state across two documents, one step after the other: which document is current and active,
// the pick mode, the pending add and the commands a user can reach in menu and tool bar.
#include <cstring>
#include <functional>
#include <memory>

#include <QAction>
#include <QMdiArea>
#include <QToolButton>
#include <QtTest>

#include "app/Desktop.h"
#include "app/MainForm.h"
#include "document/qt/ChildWin.h"
#include "UiTestUtil.h"

namespace {

// How the main window tells its tool state.
TMDIChild* CurrentOf(const TMainForm& form) { return form.Tools().Current(); }
// The window the tool state takes as active, compared in each step with the expected one.
TMDIChild* ActiveOf(const TMainForm& form) { return form.Tools().Active(); }
// Turns the pending add into the words the steps use; a value outside the three cases gives
// "other", so the comparison fails with a readable name.
QString PendingOf(const TMainForm& form)
{
    switch (form.Tools().PendingAdd()) {
    case KivToolState::Add::None:
        return "none";
    case KivToolState::Add::FlatColor:
        return "flat color";
    case KivToolState::Add::Color:
        return "color";
    }
    return "other";
}

// Every pixel gets 30 and 200 in its first and third bytes, while the middle byte is 60 left of
// width / 2 and 220 from there on; for width 120, x from 0 to 59 gets 60.
std::unique_ptr<KivPicture> Halves(int width, int height)
{
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t bgr[3] = { 30, static_cast<std::uint8_t>(x < width / 2 ? 60 : 220), 200 };
            std::memcpy(picture->Row(y) + 3 * x, bgr, 3);
        }
    return picture;
}

// Commands by the object names of their menu item and tool button (none for the menu-only ones).
struct Command {
    const char* item;
    const char* button;
};
const Command Commands[] = {
    { "Saveas1", "ToolButtonSave" },
    { "Opencorrection1", nullptr },
    { "Savecorrection1", nullptr },
    { "ExportLUT1", nullptr },
    { "Undo1", nullptr },
    { "Redo1", nullptr },
    { "Initcolortable1", "ToolButtonReset" },
    { "Levelandgammaadjust1", "ToolButtonHistog" },
    { "Addflatcolor1", "ToolButtonAddFix" },
    { "Addcolor1", "ToolButtonAddColor" },
    { "Editcolor1", "ToolButtonEdit" },
    { "Deletecolor1", "ToolButtonDel" },
    { "Selectsourcecolor1", "ToolButtonSour" },
    { "Pickdestinationcolor1", "ToolButtonDest" },
    { "Render2", "ToolButtonRender" },
    { "Lastrender1", "ToolButtonRenderLast" },
    { "Preview1", "ToolButtonPreview" },
};

// The commands that run on a current document, without the pair and history ones.
const QStringList DocumentCommands = { "Saveas1", "Opencorrection1", "Savecorrection1", "ExportLUT1",
    "Initcolortable1", "Levelandgammaadjust1", "Addflatcolor1", "Addcolor1", "Render2", "Lastrender1", "Preview1" };

} // namespace

class TestToolState : public QObject {
    Q_OBJECT

private slots:
    // One form with two documents goes through a table of steps; after each step, current and
    // active document, pick mode, pending add and the enabled commands are compared with the
    // step's row.
    void acrossTwoDocuments()
    {
        auto form = std::make_unique<TMainForm>();
        new KivDesktop(*form); // Escape
        form->resize(1200, 900);
        form->show();
        // The form is exposed and activated before any clicks, so mouse and key events reach its
        // windows.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));

        // QPointer becomes null when the window is destroyed, which the end of the test relies on.
        QPointer<TMDIChild> a = form->NewDocument("a.bmp", Halves(120, 90), 0);
        Settle();
        QPointer<TMDIChild> b = form->NewDocument("b.bmp", Halves(120, 90), 0);
        Settle();
        // The pair list and the picture view, found by object name inside a document.
        auto list = [](TMDIChild* document) { return document->findChild<QWidget*>("PaintBox2"); };
        auto view = [](TMDIChild* document) { return document->findChild<QWidget*>("PaintBox1"); };
        auto item = [&](const char* name) { return form->findChild<QAction*>(name); };
        // A missing action fails the step instead of being skipped.
        auto trigger = [&](const char* name) {
            QAction* action = item(name);
            QVERIFY(action);
            action->trigger();
        };

        struct Step {
            const char* name;
            std::function<void()> act;
            const char* current; // "a", "b" or "none"
            const char* active;
            const char* pick; // "none", "source" or "destination"
            const char* pending; // "none", "flat color" or "color"
            QStringList enabled; // beyond the document commands when there is a current document
        };
        // With a fixed pair selected these three are on; a pair the user added also allows
        // Deletecolor1.
        const QStringList pairCommands = { "Editcolor1", "Selectsourcecolor1", "Pickdestinationcolor1" };
        const QStringList userPairCommands = pairCommands + QStringList { "Deletecolor1" };
        const Step steps[] = {
            { "two documents, b opened last", [] {}, "b", "b", "none", "none", {} },
            { "select a fixed pair in a", [&] { QTest::mouseClick(list(a), Qt::LeftButton, {}, QPoint(20, 33 + 10)); },
                "a", "a", "none", "none", pairCommands },
            // The window the user activates is the one the commands act on; a's selection goes.
            { "activate b: b is current", [&] { form->Workspace()->setActiveSubWindow(b); }, "b", "b", "none", "none",
                {} },
            { "Add color: a new pair in the active b", [&] { trigger("Addcolor1"); }, "b", "b", "source", "color",
                userPairCommands + QStringList { "Undo1" } },
            // While a pick is armed, colors come from the window activated into the current document's pair.
            { "activate a while the pick is armed: b stays current", [&] { form->Workspace()->setActiveSubWindow(a); },
                "b", "a", "source", "color", userPairCommands + QStringList { "Undo1" } },
            { "back to b", [&] { form->Workspace()->setActiveSubWindow(b); }, "b", "b", "source", "color",
                userPairCommands + QStringList { "Undo1" } },
            { "pick the source in b", [&] { QTest::mouseClick(view(b), Qt::LeftButton, {}, QPoint(21, 21)); }, "b",
                "b", "destination", "color", userPairCommands + QStringList { "Undo1" } },
            { "right click in the view: the pick goes on",
                [&] { QTest::mouseClick(view(b), Qt::RightButton, {}, QPoint(30, 30)); }, "b", "b", "destination",
                "color", userPairCommands + QStringList { "Undo1" } },
            { "Escape ends the pick", [&] { QTest::keyClick(form.get(), Qt::Key_Escape); }, "b", "b", "none", "none",
                userPairCommands + QStringList { "Undo1" } },
            { "right click in b's list drops the pair",
                [&] { QTest::mouseClick(list(b), Qt::RightButton, {}, QPoint(20, 10)); }, "b", "none", "none", "none",
                { "Undo1" } },
            { "select a fixed pair in a again",
                [&] { QTest::mouseClick(list(a), Qt::LeftButton, {}, QPoint(20, 2 * 33 + 10)); }, "a", "a", "none",
                "none", pairCommands },
            { "close a with its pair selected", [&] { a->close(); }, "b", "b", "none", "none", { "Undo1" } },
            { "undo the pick in b: its pair is selected again", [&] { trigger("Undo1"); }, "b", "b", "none", "none",
                userPairCommands + QStringList { "Undo1", "Redo1" } },
        };

        // Each step acts, settles, then every check appends " in " and the step's name to both
        // sides, so a failing comparison names its step.
        for (const Step& step : steps) {
            step.act();
            Settle();
            const QString where = step.name;
            // nullptr is tested first, so once a is closed and its QPointer is null, a null
            // document reads "none" rather than "a".
            auto name = [&](TMDIChild* document) {
                return document == nullptr ? QString("none")
                    : document == a        ? QString("a")
                    : document == b        ? QString("b")
                                           : QString("other");
            };
            QCOMPARE(name(CurrentOf(*form)) + " in " + where, QString(step.current) + " in " + where);
            QCOMPARE(name(ActiveOf(*form)) + " in " + where, QString(step.active) + " in " + where);
            auto* source = form->findChild<QToolButton*>("ToolButtonSour");
            auto* destination = form->findChild<QToolButton*>("ToolButtonDest");
            QVERIFY(source && destination);
            // Source and destination pick buttons are never both checked; the pick mode is read
            // from whichever one is.
            QVERIFY2(!(source->isChecked() && destination->isChecked()), step.name);
            const QString pick = source->isChecked() ? "source" : destination->isChecked() ? "destination" : "none";
            QCOMPARE(pick + " in " + where, QString(step.pick) + " in " + where);
            QCOMPARE(PendingOf(*form) + " in " + where, QString(step.pending) + " in " + where);

            // With a current document the document commands are expected on, with none nothing is,
            // and the step's own extra commands are added either way.
            QStringList expected = QString(step.current) == "none" ? QStringList() : DocumentCommands;
            expected += step.enabled;
            QStringList enabled;
            for (const Command& command : Commands) {
                QAction* action = item(command.item);
                QVERIFY2(action, command.item);
                if (command.button) {
                    auto* button = form->findChild<QToolButton*>(command.button);
                    QVERIFY2(button, command.button);
                    // Menu item and tool button agree.
                    QCOMPARE(QString(command.button) + (button->isEnabled() ? " on" : " off") + " in " + where,
                        QString(command.button) + (action->isEnabled() ? " on" : " off") + " in " + where);
                }
                if (action->isEnabled())
                    enabled << command.item;
            }
            // Both lists are sorted so that only which commands are on matters, not their order in
            // Commands.
            enabled.sort();
            expected.sort();
            QCOMPARE(enabled.join(' ') + " in " + where, expected.join(' ') + " in " + where);
        }
        // The window closed in its step must have been destroyed, not only hidden.
        QVERIFY(!a);
    }
};

QTEST_MAIN(TestToolState)
#include "tst_toolstate.moc"
