#pragma once
#include <QString>

class QWidget;
class TMainForm;

// Shows the help file at a section (an anchor of KivColor.hlp) in the main window's one help window.
// Over a modal dialog the help window becomes the dialog's child: a modal dialog blocks every other
// window. Says so in a message box when the help file is missing.
void KivShowHelp(TMainForm& form, const QString& section, QWidget* over = nullptr);

// F1 in the dialog opens the help at the dialog's own section.
void KivAttachHelpKey(TMainForm& form, QWidget* dialog, const QString& section);
