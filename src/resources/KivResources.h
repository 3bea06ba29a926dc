#pragma once
#include <QImage>

// Bitmap resources by number:
//  1000 pair-list arrow 15 x 15       1001 level marker 11 x 6
//  1002 About picture 256 x 128       1003 / 1004 OK button raised / pressed 75 x 25
//  1005 plane marker 11 x 11 (transparent where it has the top-left pixel's color)
// A null image for an unknown number.
QImage KivLoadBitmapResource(int id);

// Tool-bar image 0 to 12, 17 x 17 with alpha.
QImage KivLoadToolBarImage(int index);
