#pragma once
#include <vector>

class QAction;
class QMenu;
class QWidget;
class TMainForm;
class TMDIChild;

// Edit > Match color chart... and Match to picture...: inserted into the menu before `before`,
// enabled while `follow` is (a document is current).
void KivAddMatchCommands(TMainForm& form, QMenu* menu, QAction* before, QAction* follow);

// The commands on a document; true when pairs were added (one undo step).
bool KivMatchChartCommand(QWidget* parent, TMDIChild& document);
bool KivMatchPictureCommand(QWidget* parent, TMDIChild& document, const std::vector<TMDIChild*>& open);
