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

// The full-size picture (level 0) and reductions at the scales 1, 1.5, 2, 3, 4, 6, ...:
// level 1 reduces level 0 to two thirds, and level k from 2 on reduces level k % 2 by
// blocks 2^(k / 2) times as large. Each level is built whole when first asked for, and
// only the levels asked for (with level 1 when it is their source): a view at one zoom
// costs one reduction, not all those between.
class KivPictureBitmap {
public:
    // Takes the picture as level 0 and builds levelWanted, the level a view shows first. With
    // fit, also makes ReduceBox(picture, *fit, fitWidth, fitHeight) (a navigator's thumbnail), in
    // the same pass over the picture as the level when that level is reduced from it.
    KivPictureBitmap(std::unique_ptr<KivPicture> picture, int levelWanted, const KivFractionCallback& progress,
        KivPicture* fit = nullptr, int fitWidth = 0, int fitHeight = 0);

    void EnsureLevel(int level, const KivFractionCallback& progress = {});
    bool HasLevel(int level) const
    {
        return level >= 0 && level < LevelCount() && Levels[static_cast<std::size_t>(level)] != nullptr;
    }
    // One more than the highest level built.
    int LevelCount() const { return static_cast<int>(Levels.size()); }
    // A level built before (EnsureLevel).
    KivPictureBitmapOne& Level(int level) { return *Levels[static_cast<std::size_t>(level)]; }
    // The size a level has or will have, without building it.
    void LevelSize(int level, int& width, int& height) const;

    std::vector<std::unique_ptr<KivPictureBitmapOne>> Levels; // null where not built

private:
    // EnsureLevel; with fit, also the box reduction of the full picture by fitFactor into it.
    void Build(int level, const KivFractionCallback& progress, KivPicture* fit, int fitFactor);
};
