#include "document/qt/Save.h"
int TSaveJpeg::LastQuality = 90;
