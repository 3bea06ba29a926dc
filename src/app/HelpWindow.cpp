/*
 * Keeps one help dialog that shows the help file in a text browser at a section anchor. The dialog
 * is made on the first Show and reused after. Show picks the parent: the given window, else the
 * owner. It warns and stops when the file is missing, and it reparents the existing dialog when
 * the parent has changed. AttachKey makes F1 in a dialog call Show with that dialog as the parent.
 */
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

KivHelp::KivHelp(QWidget& owner, QString file)
    : owner_(owner)
    , file_(std::move(file))
{
}

void KivHelp::Show(const QString& section, QWidget* over)
{
    QWidget* parent = over ? over : &owner_;
    if (!QFileInfo(file_).isFile()) {
        QMessageBox::warning(parent, QCoreApplication::applicationName(), QString("The help file %1 could not be found.").arg(file_));
        return;
    }
    if (!window_) {
        window_ = new QDialog(parent);
        window_->setObjectName("HelpWindow");
        window_->setWindowTitle("Kiv Color Help");
        window_->resize(640, 560);
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        browser_ = new QTextBrowser(window_);
        browser_->setObjectName("HelpBrowser");
        browser_->setOpenExternalLinks(false);
        layout->addWidget(browser_);
    } else if (window_->parentWidget() != parent) {
        // setParent alone would reset the window flags, so the current flags are passed back to
        // keep it a separate window.
        window_->setParent(parent, window_->windowFlags());
    }
    QUrl url = QUrl::fromLocalFile(QFileInfo(file_).absoluteFilePath());
    url.setFragment(section);
    browser_->setSource(url, QTextDocument::HtmlResource);
    browser_->scrollToAnchor(section);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void KivHelp::AttachKey(QWidget* dialog, const QString& section)
{
    if (!dialog)
        return;
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), dialog);
    key->setObjectName("HelpKey");
    key->setContext(Qt::WindowShortcut);
    // The lambda holds this, so the KivHelp must outlive the shortcut. The dialog as context ends
    // the connection when the dialog is deleted.
    QObject::connect(key, &QShortcut::activated, dialog, [this, dialog, section] { Show(section, dialog); });
}
