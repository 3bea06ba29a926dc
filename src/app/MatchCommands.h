#pragma once
#include <vector>

class QAction;
class QMenu;
class QWidget;
class TMainForm;
class TMDIChild;

// The commands on a document; true when pairs were added (one undo step).
bool KivMatchChartCommand(QWidget* parent, TMDIChild& document);
bool KivMatchPictureCommand(QWidget* parent, TMDIChild& document, const std::vector<TMDIChild*>& open);
