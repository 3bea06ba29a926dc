/*
 * Builds a pyramid of reduced renditions of one picture. Level 0 is the picture and level 1 a
 * two-thirds reduction; each later level k reduces level k mod 2 by 2^(k/2), so even levels have
 * scales 1, 2, 4 and odd ones 1.5, 3, 6. Each level records the frame it covers, with the longer
 * full side spanning -1 to 1.
 */
#include "document/KivPictureBitmap.h"

#include <algorithm>
#include <cmath>

#include "document/KivPictureFile.h"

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
    const long double l = longer;
    // Example: a 300 x 200 picture at scale 1.5 with a 200-pixel-wide bitmap gives X0 = -1, Y0 =
    // -2/3, X1 = (600 - 300) / 300 = 1 and Step = 0.01.
    X0 = -fullWidth / l;
    Y0 = -fullHeight / l;
    X1 = (2 * std::ceil(scale * w) - fullWidth) / l;
    Y1 = (2 * std::ceil(scale * h) - fullHeight) / l;
    Step = (X1 - X0) / w;
}

KivPictureBitmap::KivPictureBitmap(
    std::unique_ptr<KivPicture> picture, int levelsWanted, const KivFractionCallback& progress)
{
    if (!picture)
        picture = std::make_unique<KivPicture>();
    const int fullWidth = picture->Width();
    const int fullHeight = picture->Height();
    auto reduced = std::make_unique<KivPicture>();
    ReduceTwoThirds(*picture, *reduced, progress);
    // The full picture is moved in only after the reduction has read it.
    Levels.push_back(std::make_unique<KivPictureBitmapOne>(std::move(picture), fullWidth, 1.0L, fullHeight));
    Levels.push_back(std::make_unique<KivPictureBitmapOne>(std::move(reduced), fullWidth, 1.5L, fullHeight));
    if (levelsWanted > 1)
        EnsureLevel(levelsWanted, progress);
}

void KivPictureBitmap::EnsureLevel(int level, const KivFractionCallback& progress)
{
    // Builds levels up to and including index `level`.
    if (level < LevelCount())
        return;
    const int fullWidth = Levels[0]->FullWidth;
    const int fullHeight = Levels[0]->FullHeight;
    Levels.reserve(static_cast<std::size_t>(level) + 1);
    for (int k = LevelCount(); k <= level; ++k) {
        const KivPictureBitmapOne& source = *Levels[static_cast<std::size_t>(k % 2)];
        const long double f = std::ldexp(1.0L, k / 2);
        // Rounding up keeps a partial edge pixel; example: a 301-pixel source halved gives 151.
        const int maxWidth = static_cast<int>(std::ceil(source.Bitmap->Width() / f));
        const int maxHeight = static_cast<int>(std::ceil(source.Bitmap->Height() / f));
        auto picture = std::make_unique<KivPicture>();
        ReduceBox(*source.Bitmap, *picture, maxWidth, maxHeight, progress);
        Levels.push_back(
            std::make_unique<KivPictureBitmapOne>(std::move(picture), fullWidth, f * source.Scale, fullHeight));
    }
}
