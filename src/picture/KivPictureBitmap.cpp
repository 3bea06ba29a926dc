/*
 * Builds and sizes the levels of a picture pyramid, and places each level in a shared frame. Level
 * 0 is the full picture. Build fills empty Levels slots on demand: level 1 comes from
 * ReduceTwoThirds, and each level from 2 on comes from ReduceBoxes over level k % 2. A navigator's
 * fit reduction can be made in the same pass. LevelSize repeats this size arithmetic without
 * building anything, so it must stay in step with Build and the reducers.
 */
#include "picture/KivPictureBitmap.h"

#include <algorithm>
#include <cmath>

#include "picture/KivPictureFile.h"

KivPictureBitmapOne::KivPictureBitmapOne(
    std::unique_ptr<KivPicture> picture, int fullWidth, long double scale, int fullHeight)
    : Bitmap(picture ? std::move(picture) : std::make_unique<KivPicture>())
    , Pixels(*Bitmap)
    , FullWidth(fullWidth)
    , FullHeight(fullHeight)
    , Scale(scale)
{
    const int longer = std::max(fullWidth, fullHeight);
    const int w = Bitmap->Width();
    const int h = Bitmap->Height();
    if (longer <= 0 || w <= 0 || h <= 0)
        return; // no frame for an empty picture
    // Units are half the longer full side. For 4000 x 3000 at level 0, X0 = -1, Y0 = -0.75, X1 = 1
    // and Step = 0.0005. At scale 1.5, 2667 pixels cover ceil(4000.5) = 4001 full pixels, so X1 =
    // 1.0005 reaches slightly past the frame.
    const long double l = longer;
    X0 = -fullWidth / l;
    Y0 = -fullHeight / l;
    X1 = (2 * std::ceil(scale * w) - fullWidth) / l;
    Y1 = (2 * std::ceil(scale * h) - fullHeight) / l;
    Step = (X1 - X0) / w;
}

namespace {

int CeilDiv(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

// The block size of level k >= 2 over its source's size.
int FactorOf(int level, int sourceWidth, int sourceHeight)
{
    // level / 2 rounds down, so levels 2 and 3 aim at half the source and levels 4 and 5 at a
    // quarter. ReduceBoxFactor picks the block size for those limits.
    const long double f = std::ldexp(1.0L, level / 2);
    return ReduceBoxFactor(sourceWidth, sourceHeight, static_cast<int>(std::ceil(sourceWidth / f)),
        static_cast<int>(std::ceil(sourceHeight / f)));
}

} // namespace

KivPictureBitmap::KivPictureBitmap(std::unique_ptr<KivPicture> picture, int levelWanted,
    const KivFractionCallback& progress, KivPicture* fit, int fitWidth, int fitHeight)
{
    if (!picture)
        picture = std::make_unique<KivPicture>();
    const int fullWidth = picture->Width();
    const int fullHeight = picture->Height();
    // Level 0 keeps scale 1, and its size is the full size that every level's frame is measured
    // against.
    Levels.push_back(std::make_unique<KivPictureBitmapOne>(std::move(picture), fullWidth, 1.0L, fullHeight));
    Build(levelWanted, progress, fit, fit ? ReduceBoxFactor(fullWidth, fullHeight, fitWidth, fitHeight) : 0);
}

void KivPictureBitmap::LevelSize(int level, int& width, int& height) const
{
    const KivPicture& full = *Levels[0]->Bitmap;
    width = full.Empty() ? 0 : full.Width();
    height = full.Empty() ? 0 : full.Height();
    if (level <= 0)
        return;
    // As ReduceTwoThirds and ReduceBox size their results.
    const int sourceWidth = level % 2 ? std::max(CeilDiv(2LL * width, 3), 8) : width;
    const int sourceHeight = level % 2 ? std::max(CeilDiv(2LL * height, 3), 8) : height;
    width = sourceWidth;
    height = sourceHeight;
    if (level < 2)
        return;
    const int d = FactorOf(level, sourceWidth, sourceHeight);
    width = std::max(CeilDiv(sourceWidth, d), 8);
    height = std::max(CeilDiv(sourceHeight, d), 8);
}

void KivPictureBitmap::EnsureLevel(int level, const KivFractionCallback& progress) { Build(level, progress, nullptr, 0); }

void KivPictureBitmap::Build(int level, const KivFractionCallback& progress, KivPicture* fit, int fitFactor)
{
    const KivPicture& full = *Levels[0]->Bitmap;
    // Only an unbuilt even level from 2 on is reduced from level 0, so only then can the fit ride
    // along in that pass.
    const bool fromFull = level >= 2 && level % 2 == 0 && !HasLevel(level);
    if (fit && !fromFull) {
        std::vector<KivPicture> reduced;
        ReduceBoxes(full, { fitFactor }, reduced, {});
        *fit = std::move(reduced[0]);
        // Cleared so the pass below does not add a second fit.
        fit = nullptr;
    }
    if (level <= 0 || HasLevel(level))
        return;
    const int fullWidth = Levels[0]->FullWidth;
    const int fullHeight = Levels[0]->FullHeight;
    // New slots are null until built.
    if (static_cast<int>(Levels.size()) <= level)
        Levels.resize(static_cast<std::size_t>(level) + 1);
    // An odd level needs level 1 as its source. For an odd level from 3 on, progress runs once for
    // level 1 and again for the level itself.
    if (level % 2 == 1 && !HasLevel(1)) {
        auto reduced = std::make_unique<KivPicture>();
        ReduceTwoThirds(full, *reduced, progress);
        Levels[1] = std::make_unique<KivPictureBitmapOne>(std::move(reduced), fullWidth, 1.5L, fullHeight);
    }
    if (level < 2)
        return;
    // A level reduced from the full picture takes the fit along in the same pass.
    const KivPictureBitmapOne& source = *Levels[static_cast<std::size_t>(level % 2)];
    std::vector<int> factors { FactorOf(level, source.Bitmap->Width(), source.Bitmap->Height()) };
    if (fit)
        factors.push_back(fitFactor);
    std::vector<KivPicture> pictures;
    ReduceBoxes(*source.Bitmap, factors, pictures, progress);
    // Scales multiply: level 3 is 2 x 1.5 = 3, level 4 is 4, level 5 is 6.
    Levels[static_cast<std::size_t>(level)] = std::make_unique<KivPictureBitmapOne>(
        std::make_unique<KivPicture>(std::move(pictures[0])), fullWidth, std::ldexp(1.0L, level / 2) * source.Scale,
        fullHeight);
    if (fit)
        *fit = std::move(pictures[1]);
}
