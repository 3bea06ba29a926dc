#include "document/qt/ImageShow.h"
