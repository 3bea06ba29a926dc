#include "document/qt/ChildWin.h"
// Placeholder while the main window lands.
