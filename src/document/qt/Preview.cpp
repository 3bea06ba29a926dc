#include "document/qt/Preview.h"
