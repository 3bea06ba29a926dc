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
    const long double l = longer;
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
    Levels.push_back(std::make_unique<KivPictureBitmapOne>(std::move(picture), fullWidth, 1.0L, fullHeight));
    Levels.push_back(std::make_unique<KivPictureBitmapOne>(std::move(reduced), fullWidth, 1.5L, fullHeight));
    if (levelsWanted > 1)
        EnsureLevel(levelsWanted, progress);
}

void KivPictureBitmap::EnsureLevel(int level, const KivFractionCallback& progress)
{
    if (level < LevelCount())
        return;
    const int fullWidth = Levels[0]->FullWidth;
    const int fullHeight = Levels[0]->FullHeight;
    const int first = LevelCount();
    std::vector<std::unique_ptr<KivPicture>> built(static_cast<std::size_t>(level - first + 1));
    // Levels 2, 4, 6, ... reduce level 0 by 2, 4, 8, ... and 3, 5, 7, ... level 1 likewise: where the block
    // sizes double, one pass over the source builds them all.
    for (int parity = 0; parity < 2; ++parity) {
        const KivPicture& source = *Levels[static_cast<std::size_t>(parity)]->Bitmap;
        int k = first + ((first % 2 == parity) ? 0 : 1);
        while (k <= level) {
            auto factorOf = [&](int n) {
                const long double f = std::ldexp(1.0L, n / 2);
                return ReduceBoxFactor(source.Width(), source.Height(), static_cast<int>(std::ceil(source.Width() / f)),
                    static_cast<int>(std::ceil(source.Height() / f)));
            };
            const int d = factorOf(k);
            int count = 1;
            while (
                k + 2 * count <= level && count < 31 && factorOf(k + 2 * count) == (static_cast<long long>(d) << count))
                ++count;
            std::vector<KivPicture> pictures(static_cast<std::size_t>(count));
            ReduceBoxDoubling(source, d, pictures, progress);
            for (int i = 0; i < count; ++i)
                built[static_cast<std::size_t>(k + 2 * i - first)]
                    = std::make_unique<KivPicture>(std::move(pictures[i]));
            k += 2 * count;
        }
    }
    Levels.reserve(static_cast<std::size_t>(level) + 1);
    for (int k = first; k <= level; ++k) {
        const long double f = std::ldexp(1.0L, k / 2);
        Levels.push_back(std::make_unique<KivPictureBitmapOne>(std::move(built[static_cast<std::size_t>(k - first)]),
            fullWidth, f * Levels[static_cast<std::size_t>(k % 2)]->Scale, fullHeight));
    }
}
