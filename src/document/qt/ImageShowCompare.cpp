// Before and after in the view: the original in place of the result, or both beside a divider.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <QScrollArea>
#include <QWidget>

#include "document/qt/ImageShow.h"

bool KivImageShow::SetOriginal(std::shared_ptr<KivPictureBitmap> original)
{
    if (!original || original->LevelCount() < 1)
        return false;
    const KivPicture& full = *original->Level(0).Bitmap;
    if (full.Width() != PictureWidth || full.Height() != PictureHeight)
        return false;
    Original = std::move(original);
    OriginalRect = {};
    return true;
}

void KivImageShow::SetShows(KivViewShows shows)
{
    if (!CompareOriginal())
        shows = KivViewShows::Result;
    if (shows == Shows)
        return;
    Shows = shows;
    View->update();
}

int KivImageShow::DividerX() const
{
    // Over the visible part of the picture, which may be narrower than the client area.
    const int visible = std::min(Device(Scroller->viewport()->width()), ZoomedWidth());
    return HorzPosition() + static_cast<int>(std::floor(DividerFraction * visible));
}

void KivImageShow::SetDividerX(int viewX)
{
    const int visible = std::min(Device(Scroller->viewport()->width()), ZoomedWidth());
    if (visible <= 0)
        return;
    DividerFraction = std::clamp(static_cast<long double>(viewX - HorzPosition()) / visible, 0.0L, 1.0L);
    View->update();
}

bool KivImageShow::PictureAt(int viewX, int viewY, int& x, int& y) const
{
    if (viewX < 0 || viewY < 0)
        return false;
    // The mapping of the magnified paint: View pixel x shows full-size pixel x * den / num.
    const long long px = static_cast<long long>(viewX) * ZoomDen / ZoomNum;
    const long long py = static_cast<long long>(viewY) * ZoomDen / ZoomNum;
    if (px >= PictureWidth || py >= PictureHeight)
        return false;
    x = static_cast<int>(px);
    y = static_cast<int>(py);
    return true;
}

void KivImageShow::PixelOf(KivPictureBitmap& pyramid, int x, int y, int rgb[3])
{
    const std::uint8_t* p = pyramid.Level(0).Bitmap->Row(y) + static_cast<std::size_t>(x) * 3;
    rgb[0] = p[2];
    rgb[1] = p[1];
    rgb[2] = p[0];
}

void KivImageShow::DropCaches()
{
    CachedRect = {};
    OriginalRect = {};
}

void KivImageShow::PrepareWork(const KivViewRect& source, const KivViewRect& dest)
{
    KivPictureBitmap* original = CompareOriginal();
    const bool withOriginal = original && Shows != KivViewShows::Result;
    if (withOriginal && (!(source == OriginalRect) || OriginalNum != ZoomNum || OriginalDen != ZoomDen)) {
        // Same size, same zoom and same rectangle as the result: the two caches line up pixel for pixel.
        RebuildViewBitmap(*original, OriginalBitmap, source, dest);
        // Over the same checkerboard as the result: the render passes alpha unchanged, so the
        // result's alpha is the original's.
        if (AlphaPyramid)
            Composite(OriginalBitmap, source, dest);
        OriginalRect = source;
        OriginalNum = ZoomNum;
        OriginalDen = ZoomDen;
    }
    const KivPicture& shown = withOriginal && Shows == KivViewShows::Original ? OriginalBitmap : ViewBitmap;
    if (WorkBitmap.Width() != shown.Width() || WorkBitmap.Height() != shown.Height())
        WorkBitmap.SetSizeUninitialised(shown.Width(), shown.Height());
    std::memcpy(WorkBitmap.Data(), shown.Data(), shown.ByteCount());
    if (!withOriginal || Shows != KivViewShows::Split || OriginalBitmap.Width() != WorkBitmap.Width()
        || OriginalBitmap.Height() != WorkBitmap.Height())
        return;

    const int width = WorkBitmap.Width();
    const int split = DividerX() - dest.Left; // work columns before it show the original
    const int columns = std::clamp(split, 0, width);
    for (int y = 0; y < WorkBitmap.Height(); ++y) {
        std::uint8_t* out = WorkBitmap.Row(y);
        if (columns > 0)
            std::memcpy(out, OriginalBitmap.Row(y), static_cast<std::size_t>(columns) * 3);
        // The divider: two light columns at the original's edge, one dark after them on the result's.
        for (int x = split - 2; x <= split; ++x)
            if (x >= 0 && x < width)
                std::memset(out + static_cast<std::size_t>(x) * 3, x < split ? 255 : 0, 3);
    }
}
