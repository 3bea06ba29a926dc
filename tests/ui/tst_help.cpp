// The help file against the program: every command of the menus and the tool bar, and every key,
// is described; every link leads somewhere; F1 in a dialog opens the help at the dialog's section.
#include <memory>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBrowser>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "UiTestUtil.h"
#include "app/Application.h"
#include "app/Desktop.h"
#include "app/MainForm.h"
#include "app/RecentFiles.h"
#include "colorspace/qt/Color.h"
#include "levels/qt/Hyst.h"

namespace {

QString HelpHtml()
{
    QFile file(QStringLiteral(KIV_SOURCE_DIR "/src/resources/KivColor.hlp"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The text as a reader sees it, with runs of white space as one space.
QString HelpText()
{
    QTextDocument document;
    document.setHtml(HelpHtml());
    return document.toPlainText().simplified();
}

// A menu text as the help writes it: without its mnemonic and without a closing ellipsis.
QString Caption(QString text)
{
    text.remove(QRegularExpression("&(?!&)"));
    text.replace("&&", "&");
    if (text.endsWith("...") || text.endsWith(QChar(0x2026)))
        text = text.left(text.size() - (text.endsWith("...") ? 3 : 1));
    return text;
}

// Every action of a menu and its submenus, with the menu path for messages.
void Collect(QMenu* menu, const QString& path, QList<QPair<QString, QAction*>>& actions)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const QString here = path + " > " + Caption(action->text());
        actions.append({ here, action });
        if (action->menu())
            Collect(action->menu(), here, actions);
    }
}

} // namespace

class TestHelp : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        form = std::make_unique<TMainForm>();
        desktop = new KivDesktop(*form);
        desktop->Recent->Clear(); // no file names among the menu's texts
        form->resize(1000, 800);
        form->show();
    }
    void cleanup()
    {
        form.reset();
        Settle();
        QSettings("KivColor", "KivColor").clear();
    }

    void everyMenuCommandAndItsKeysAreDescribed()
    {
        const QString help = HelpText();
        QVERIFY(help.size() > 1000);
        QList<QPair<QString, QAction*>> actions;
        for (QAction* top : form->menuBar()->actions())
            if (top->menu())
                Collect(top->menu(), Caption(top->text()), actions);
        QVERIFY(actions.size() >= 25);
        QStringList missing;
        for (const auto& [path, action] : actions) {
            if (!help.contains(Caption(action->text())))
                missing << path;
            for (const QKeySequence& key : action->shortcuts())
                if (!help.contains(key.toString(QKeySequence::PortableText)))
                    missing << path + " (key " + key.toString(QKeySequence::PortableText) + ")";
        }
        QVERIFY2(missing.isEmpty(), qPrintable("Not in the help: " + missing.join(", ")));
    }

    void everyToolButtonIsDescribed()
    {
        const QString help = HelpText();
        const QList<QToolButton*> buttons = form->findChildren<QToolButton*>(QRegularExpression("^ToolButton"));
        QVERIFY(buttons.size() >= 13);
        QStringList missing;
        for (QToolButton* button : buttons)
            if (!help.contains(button->toolTip()))
                missing << button->objectName() + " \"" + button->toolTip() + "\"";
        QVERIFY2(missing.isEmpty(), qPrintable("Not in the help: " + missing.join(", ")));
    }

    void theKeysOutsideTheMenusAreDescribed()
    {
        const QString help = HelpText();
        QStringList missing;
        for (QAction* action : form->actions())
            for (const QKeySequence& key : action->shortcuts())
                if (!help.contains(key.toString(QKeySequence::PortableText)))
                    missing << action->objectName() + " " + key.toString(QKeySequence::PortableText);
        QVERIFY2(missing.isEmpty(), qPrintable("Not in the help: " + missing.join(", ")));
    }

    void everyLinkLeadsToASection()
    {
        const QString html = HelpHtml();
        QRegularExpression link("href=\"#([A-Za-z]+)\"");
        int links = 0;
        for (auto match = link.globalMatch(html); match.hasNext();) {
            const QString anchor = match.next().captured(1);
            ++links;
            QVERIFY2(html.contains("<a name=\"" + anchor + "\">"), qPrintable(anchor));
        }
        QVERIFY(links >= 20);
    }

    void f1InADialogOpensItsSection_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("section");
        QTest::newRow("Edit Colors") << "EditColor" << "EditColors";
        QTest::newRow("Level adjust") << "Hystogram" << "LevelAdjust";
    }
    void f1InADialogOpensItsSection()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, section);
        form->Help().SetFile(QStringLiteral(KIV_SOURCE_DIR "/src/resources/KivColor.hlp"));
        QDialog* modal = dialog == "EditColor" ? static_cast<QDialog*>(form->EditColor())
                                               : static_cast<QDialog*>(form->Hystogram());
        QVERIFY(modal);
        WithModals([&] { modal->exec(); },
            { [&](QWidget* shown) {
                QCOMPARE(shown, modal);
                QVERIFY(QTest::qWaitForWindowActive(shown)); // F1 is a key of the active window
                QTest::keyClick(shown, Qt::Key_F1);
                QVERIFY(form->Help().Window() && form->Help().Window()->isVisible());
                QCOMPARE(form->Help().Browser()->source().fragment(), section);
                // A child of the modal dialog, so that it takes input while the dialog runs.
                QCOMPARE(form->Help().Window()->parentWidget(), modal);
                QVERIFY(form->Help().Browser()->verticalScrollBar()->value() > 0); // at the section, not the top
                modal->reject();
            } });
        // From the main window again: the contents, over the main window.
        form->Conten1Click();
        QCOMPARE(form->Help().Window()->parentWidget(), form.get());
        QVERIFY(form->Help().Window()->isVisible());
        QCOMPARE(form->Help().Browser()->source().fragment(), QString("Contents"));
    }

private:
    std::unique_ptr<TMainForm> form;
    KivDesktop* desktop = nullptr;
};

int main(int argc, char** argv)
{
    // Settings go to a folder of the tests' own, never the user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    KivApplication app(argc, argv);
    TestHelp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_help.moc"
