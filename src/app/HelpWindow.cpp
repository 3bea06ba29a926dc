#include "app/HelpWindow.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/MainForm.h"

void KivShowHelp(TMainForm& form, const QString& section, QWidget* over)
{
    QWidget* parent = over ? over : &form;
    if (!QFileInfo(form.HelpFile).isFile()) {
        QMessageBox::warning(parent, QCoreApplication::applicationName(), QString("The help file %1 could not be found.").arg(form.HelpFile));
        return;
    }
    if (!form.HelpWindow) {
        form.HelpWindow = new QDialog(parent);
        form.HelpWindow->setObjectName("HelpWindow");
        form.HelpWindow->setWindowTitle("Kiv Color Help");
        form.HelpWindow->resize(640, 560);
        auto* layout = new QVBoxLayout(form.HelpWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        form.HelpBrowser = new QTextBrowser(form.HelpWindow);
        form.HelpBrowser->setObjectName("HelpBrowser");
        form.HelpBrowser->setOpenExternalLinks(false);
        layout->addWidget(form.HelpBrowser);
    } else if (form.HelpWindow->parentWidget() != parent) {
        form.HelpWindow->setParent(parent, form.HelpWindow->windowFlags());
    }
    QUrl url = QUrl::fromLocalFile(QFileInfo(form.HelpFile).absoluteFilePath());
    url.setFragment(section);
    form.HelpBrowser->setSource(url, QTextDocument::HtmlResource);
    form.HelpBrowser->scrollToAnchor(section);
    form.HelpWindow->show();
    form.HelpWindow->raise();
    form.HelpWindow->activateWindow();
}

void KivAttachHelpKey(TMainForm& form, QWidget* dialog, const QString& section)
{
    if (!dialog)
        return;
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), dialog);
    key->setObjectName("HelpKey");
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, dialog, [&form, dialog, section] { KivShowHelp(form, section, dialog); });
}
