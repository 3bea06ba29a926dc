#pragma once
#include <memory>
#include <vector>

#include "picture/KivPicture.h"
#include "base/KivMatrix.h"
#include "base/KivProgress.h"

// One level of the picture pyramid, with its place in the frame: origin at the
// picture's centre, the longer full-size side running from -1 to 1.
class KivPictureBitmapOne {
public:
    KivPictureBitmapOne(std::unique_ptr<KivPicture> picture, int fullWidth, long double scale, int fullHeight);

    std::unique_ptr<KivPicture> Bitmap;
    KivMatrix Pixels; // pixel-matrix view of Bitmap
    int FullWidth = 0;
    int FullHeight = 0;
    long double Scale = 1;
    long double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0, Step = 0;
};

// The full-size picture (level 0) and reductions at the scales 1, 1.5, 2, 3, 4, 6, ...
// built on demand.
class KivPictureBitmap {
public:
    // Takes the picture; builds levels 0 and 1, and up to levelsWanted when above 1.
    KivPictureBitmap(std::unique_ptr<KivPicture> picture, int levelsWanted, const KivFractionCallback& progress);

    void EnsureLevel(int level, const KivFractionCallback& progress = {});
    int LevelCount() const { return static_cast<int>(Levels.size()); }
    KivPictureBitmapOne& Level(int level) { return *Levels[level]; }

    std::vector<std::unique_ptr<KivPictureBitmapOne>> Levels;
};
