#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

class QTextBrowser;
class QWidget;
class TMainForm;

// The program's one help window on the help file.
class KivHelp {
public:
    KivHelp(QWidget& owner, QString file);

    const QString& File() const { return file_; }
    void SetFile(const QString& file) { file_ = file; }
    QDialog* Window() const { return window_; }
    QTextBrowser* Browser() const { return browser_; }

    // Shows the help file at a section (an anchor of KivColor.hlp). Over a modal dialog the help window
    // becomes the dialog's child: a modal dialog blocks every other window. Says so in a message box when
    // the help file is missing.
    void Show(const QString& section, QWidget* over = nullptr);
    // F1 in the dialog opens the help at the dialog's own section.
    void AttachKey(QWidget* dialog, const QString& section);

private:
    QWidget& owner_;
    QString file_;
    QPointer<QDialog> window_;
    QTextBrowser* browser_ = nullptr;
};
