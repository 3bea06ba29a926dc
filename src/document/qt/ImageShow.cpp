/*
 * Shows a picture in a widget inside a scroll area at one entry of a zoom table, index 12 being
 * 1:1, with a navigator thumbnail framing the visible part. The constructor builds the pyramid of
 * reduced levels and the thumbnail in one pass. Each paint finds the visible full-size rectangle,
 * rebuilds the cached zoomed bitmap only when that rectangle or the zoom changed, blends any alpha
 * over a checkerboard, and lets the overlay draw on a copy. A live frame replaces the pyramid's
 * pixels where it covers the whole visible block. View sizes and positions count device pixels;
 * the scroll area counts logical ones.
 */
#include "document/qt/ImageShow.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include "base/KivProgress.h"

namespace {

// Rounds a quotient up for positive operands: CeilDiv(7, 2) is 4, and CeilDiv(8, 2) is 4 as well.
int CeilDiv(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

// A QImage over a picture's own rows; no copy.
QImage Wrap(KivPicture& picture)
{
    // The image reads three bytes per pixel with the picture's own stride and borrows its rows, so
    // the picture must outlive it.
    return QImage(picture.Data(), picture.Width(), picture.Height(), picture.Stride(), QImage::Format_BGR888);
}

QImage WrapConst(const KivPicture& picture)
{
    return QImage(picture.Data(), picture.Width(), picture.Height(), picture.Stride(), QImage::Format_BGR888);
}

// Resizes a widget inside a scroll area and makes the area take the new size at once, also while hidden:
// a hidden widget's resize event is only delivered when it is shown, and the scroll bars follow that event.
void ResizeInScroller(QWidget* widget, int width, int height)
{
    const QSize old = widget->size();
    if (old == QSize(width, height))
        return;
    widget->resize(width, height);
    if (!widget->isVisible()) {
        QResizeEvent event(widget->size(), old);
        QApplication::sendEvent(widget, &event);
    }
}

} // namespace

// The fitting zoom is chosen before the pyramid exists, so the pyramid can build the level that
// zoom shows (index 13 and on read level index - 12) in the same pass as the thumbnail.
KivImageShow::KivImageShow(std::unique_ptr<KivPicture> picture, QWidget* view, KivOverlayCallback overlay,
    QWidget* navigator, QScrollArea* scroller)
    : View(view)
    , Scroller(scroller)
    , Navigator(navigator)
    , OnOverlay(std::move(overlay))
{
    KivProgress progress(256, "Image pre-processing");
    const KivFractionCallback onFraction = [&progress](long double fraction) { progress.SetFraction(fraction); };

    PictureWidth = picture->Width();
    PictureHeight = picture->Height();

    // The extent starts at the view's present size, so AdjustViewSize at the end resizes the view
    // to the zoomed picture when the two differ.
    ExtentWidth = Device(View->width());
    ExtentHeight = Device(View->height());
    ZoomIndex = FitZoom();
    // The navigator's thumbnail and the level the view shows first come from one pass over the picture.
    Pyramid = std::make_unique<KivPictureBitmap>(
        std::move(picture), ZoomIndex >= 13 ? ZoomIndex - 12 : 0, onFraction, &Thumbnail, 124, 124);
    // Four pixels more than the thumbnail, so PaintNavigator centres it with two pixels of
    // background around it.
    Navigator->resize(Thumbnail.Width() + 4, Thumbnail.Height() + 4);
    NavigatorBackground = Navigator->palette().color(QPalette::Window);

    CachedRect = {};
    ZoomNum = CachedNum = ZoomTable[ZoomIndex][0];
    ZoomDen = CachedDen = ZoomTable[ZoomIndex][1];
    AdjustViewSize();
}

// Thumbnail itself stays unconverted and only copies of it and of the live thumbnail are
// converted, so a later display can convert again from the originals.
void KivImageShow::SetDisplay(std::shared_ptr<const KivDisplayTransform> display)
{
    Display = std::move(display);
    ShownThumbnail = Thumbnail;
    if (Display)
        Display->Convert(ShownThumbnail);
    LiveThumbnail.Clear();
    if (LiveFrame && Display && !LiveFrame->Thumbnail.Empty()) {
        LiveThumbnail = LiveFrame->Thumbnail;
        Display->Convert(LiveThumbnail);
    }
    DropCaches();
    View->update();
    Navigator->update();
}

KivImageShow::~KivImageShow()
{
    // The pyramid goes first; the view widget, which this object does not own, is then shrunk so
    // the scroll area stops spanning the picture.
    Pyramid.reset();
    if (View)
        ResizeInScroller(View, 16, 16);
}

int KivImageShow::ZoomedWidth() const
{
    // Through long long, so width times numerator cannot overflow int before the division: 4000
    // pixels at num 1, den 4 give 1000.
    return static_cast<int>(static_cast<long long>(PictureWidth) * ZoomNum / ZoomDen);
}

int KivImageShow::ZoomedHeight() const
{
    return static_cast<int>(static_cast<long long>(PictureHeight) * ZoomNum / ZoomDen);
}

// Returns the first table index whose zoomed picture fits strictly inside the scroll area less
// four device pixels, else 12: in a 1000-pixel-wide area a zoomed width of 996 does not fit, 995
// does.
int KivImageShow::FitZoom() const
{
    const long long width = Device(Scroller->width()) - 4;
    const long long height = Device(Scroller->height()) - 4;
    for (int i = 0; i < ZoomCount; ++i) {
        const long long num = ZoomTable[i][0], den = ZoomTable[i][1];
        if (PictureWidth * num / den < width && PictureHeight * num / den < height)
            return i;
    }
    return 12;
}

void KivImageShow::SetZoom(int index)
{
    if (index == ZoomIndex)
        return;
    ZoomIndex = std::clamp(index, 0, ZoomCount - 1);
    ZoomNum = ZoomTable[ZoomIndex][0];
    ZoomDen = ZoomTable[ZoomIndex][1];
    CachedRect = {};
    // Resizing here rather than in the paint keeps the scroll area's geometry settled before painting.
    AdjustViewSize();
    Scroller->viewport()->update();
    View->update();
}

// View pixels are device pixels, so that at 1:1 one picture pixel is one pixel of the screen also when
// the rest of the window is scaled; the scroll area and the widgets count in scaled (logical) pixels.
long double KivImageShow::Ratio() const { return View->devicePixelRatioF(); }
// At ratio 1.5, logical 3 gives 4 (4.5 floored) and logical 4 gives 6.
int KivImageShow::Device(int logical) const
{
    // The first whole device pixel at or after the logical position (an odd position at 1.5 starts half way).
    return static_cast<int>(std::floor(logical * Ratio()));
}
// Rounds to nearest: at ratio 1.5, device 4 gives 3 (2.67) and device 6 gives 4.
int KivImageShow::Logical(int device) const { return static_cast<int>(std::lround(device / Ratio())); }
// Rounds up so the logical widget covers every device pixel: 1001 device pixels at ratio 1.5 need
// 668 logical ones (667.33).
void KivImageShow::SetViewSize(int width, int height)
{
    ExtentWidth = width;
    ExtentHeight = height;
    const long double r = Ratio();
    ResizeInScroller(View, static_cast<int>(std::ceil(width / r)), static_cast<int>(std::ceil(height / r)));
}

// The device pixels between the viewport's first one and View's origin. The paint engine puts a widget at
// its window position times the ratio, rounded half away from zero; at 1.5 an odd scroll position leaves
// View's origin half way into a device pixel, so both ends are rounded as it does.
int KivImageShow::HorzPosition() const
{
    const long double r = Ratio();
    if (r == 1)
        return Scroller->horizontalScrollBar()->value();
    // At ratio 1.5, with the viewport at window x 3 and scroll value 5, this gives round(4.5) -
    // round(-3) = 8 device pixels, where 5 times 1.5 would give 7.5.
    const int viewport = Scroller->viewport()->mapTo(View->window(), QPoint(0, 0)).x();
    return qRound(static_cast<double>(viewport * r)) - qRound(static_cast<double>((viewport - Scroller->horizontalScrollBar()->value()) * r));
}
int KivImageShow::VertPosition() const
{
    const long double r = Ratio();
    if (r == 1)
        return Scroller->verticalScrollBar()->value();
    const int viewport = Scroller->viewport()->mapTo(View->window(), QPoint(0, 0)).y();
    return qRound(static_cast<double>(viewport * r)) - qRound(static_cast<double>((viewport - Scroller->verticalScrollBar()->value()) * r));
}
// The content extent, also when it is smaller than the client area and no scroll bar shows.
int KivImageShow::HorzRange() const { return ExtentWidth; }
int KivImageShow::VertRange() const { return ExtentHeight; }

// Resizes the view to the zoomed picture, one axis after the other, keeping the centre of the
// visible part at the same fraction of the picture when the old extent overflowed the viewport,
// and scrolling to the start when it fitted.
void KivImageShow::AdjustViewSize()
{
    const int zw = ZoomedWidth();
    const int zh = ZoomedHeight();
    QScrollBar* horz = Scroller->horizontalScrollBar();
    QScrollBar* vert = Scroller->verticalScrollBar();
    if (HorzRange() != zw) {
        const int client = Device(Scroller->viewport()->width());
        const int range = HorzRange();
        if (range - client < 1) {
            SetViewSize(zw, VertRange());
            horz->setValue(0);
        } else {
            // Position 750 with client 500 in range 2000 puts the centre at 0.5, so after a resize
            // to 4000 the bar goes to 1750 device pixels, converted to logical ones.
            const long double centre = (HorzPosition() + client / 2.0L) / range;
            SetViewSize(zw, VertRange());
            horz->setValue(Logical(
                static_cast<int>(centre * HorzRange() - Device(Scroller->viewport()->width()) / 2.0L)));
        }
    }
    if (VertRange() != zh) {
        const int client = Device(Scroller->viewport()->height());
        const int range = VertRange();
        if (range - client < 1) {
            SetViewSize(HorzRange(), zh);
            vert->setValue(0);
        } else {
            const long double centre = (VertPosition() + client / 2.0L) / range;
            SetViewSize(HorzRange(), zh);
            vert->setValue(Logical(
                static_cast<int>(centre * VertRange() - Device(Scroller->viewport()->height()) / 2.0L)));
        }
    }
}

// The visible part in full-size pixels, left and top rounded down and right and bottom rounded up,
// from the scroll position and the scroll area's whole size in device pixels.
KivViewRect KivImageShow::SourceRect() const
{
    const long long num = ZoomNum, den = ZoomDen;
    const long long hp = HorzPosition(), vp = VertPosition();
    const long long sw = Device(Scroller->width()), sh = Device(Scroller->height());
    KivViewRect r;
    r.Left = static_cast<int>(hp * den / num);
    r.Top = static_cast<int>(vp * den / num);
    r.Right = CeilDiv((hp + sw) * den, num);
    if (r.Right > PictureWidth)
        r.Right = CeilDiv(static_cast<long long>(CeilDiv(PictureWidth * num, den)) * den, num);
    r.Bottom = CeilDiv((vp + sh) * den, num);
    if (r.Bottom > PictureHeight)
        r.Bottom = CeilDiv(static_cast<long long>(CeilDiv(PictureHeight * num, den)) * den, num);
    return r;
}

// Fills target with the dest part of the zoomed picture, sized to dest, then converts it for the
// display and, from 12 view pixels per full-size pixel on, draws the pixel grid. A live frame is
// read only when it is of the level being read and covers the whole needed block, its Left and Top
// offsetting the reads.
void KivImageShow::RebuildViewBitmap(KivPictureBitmap& pyramid, KivPicture& target, const KivViewRect& source,
    const KivViewRect& dest, const KivLiveFrame* live)
{
    const int width = std::max(0, dest.Right - dest.Left);
    const int height = std::max(0, dest.Bottom - dest.Top);
    if (target.Width() != width || target.Height() != height)
        target.SetSizeUninitialised(width, height);
    if (target.Empty())
        return;

    if (ZoomIndex < 12) {
        // Magnified: every View pixel shows the full-size pixel under it, so block edges stay where
        // ViewToUnit puts them. Only the visible block of level 0 is read.
        const KivPicture* full = pyramid.Level(0).Bitmap.get();
        int offsetX = 0, offsetY = 0;
        if (live && live->Level == 0) {
            const int right = std::min(source.Right, full->Width());
            const int bottom = std::min(source.Bottom, full->Height());
            if (live->Left <= source.Left && live->Top <= source.Top && live->Left + live->Picture.Width() >= right
                && live->Top + live->Picture.Height() >= bottom) {
                full = &live->Picture;
                offsetX = live->Left;
                offsetY = live->Top;
            }
        }
        const int fullWidth = pyramid.Level(0).Bitmap->Width(), fullHeight = pyramid.Level(0).Bitmap->Height();
        const long long num = ZoomNum, den = ZoomDen;
        std::vector<int> columns(width);
        for (int x = 0; x < width; ++x)
            columns[x] = (std::min<int>(static_cast<int>((dest.Left + x) * den / num), fullWidth - 1) - offsetX) * 3;
        int lastRow = -1;
        for (int y = 0; y < height; ++y) {
            const int sy = std::min<int>(static_cast<int>((dest.Top + y) * den / num), fullHeight - 1) - offsetY;
            std::uint8_t* out = target.Row(y);
            // Magnified, neighbouring view rows often read the same source row: at 8:1 one row is
            // built and then copied seven times.
            if (sy == lastRow) {
                std::memcpy(out, target.Row(y - 1), static_cast<std::size_t>(width) * 3);
                continue;
            }
            lastRow = sy;
            const std::uint8_t* in = full->Row(sy);
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = in + columns[x];
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
                out += 3;
            }
        }
    } else {
        // At or below 1:1 the level's pixels are the View's pixels: a plain copy, clipped to the level.
        pyramid.EnsureLevel(ZoomIndex - 12);
        const KivPicture& level = *pyramid.Level(ZoomIndex - 12).Bitmap;
        // Clamping to the level leaves x0 to x1 empty when the visible part lies beyond it; such
        // rows, rows outside the level and columns right of it are zeroed, which is black.
        const int x0 = std::clamp(dest.Left, 0, level.Width());
        const int x1 = std::clamp(dest.Right, 0, level.Width());
        const KivPicture* from = &level;
        int offsetX = 0, offsetY = 0;
        if (live && live->Level == ZoomIndex - 12) {
            const int y0 = std::clamp(dest.Top, 0, level.Height());
            const int y1 = std::clamp(dest.Bottom, 0, level.Height());
            if (live->Left <= x0 && live->Top <= y0 && live->Left + live->Picture.Width() >= x1
                && live->Top + live->Picture.Height() >= y1) {
                from = &live->Picture;
                offsetX = live->Left;
                offsetY = live->Top;
            }
        }
        for (int y = 0; y < height; ++y) {
            std::uint8_t* out = target.Row(y);
            const int sy = dest.Top + y;
            if (sy < 0 || sy >= level.Height() || x1 <= x0) {
                std::memset(out, 0, static_cast<std::size_t>(width) * 3);
                continue;
            }
            std::memcpy(out, from->Row(sy - offsetY) + static_cast<std::size_t>(x0 - offsetX) * 3,
                static_cast<std::size_t>(x1 - x0) * 3);
            if (x1 - x0 < width)
                std::memset(out + (x1 - x0) * 3, 0, static_cast<std::size_t>(width - (x1 - x0)) * 3);
        }
    }

    if (Display)
        Display->Convert(target);

    // From 12:1 on, a black line closes every full-size pixel (the last View column and row of its block).
    const long double f = static_cast<long double>(width) / (source.Right - source.Left);
    // f is view pixels per full-size pixel; at f 12, index i blackens view column 12i - 1, the
    // last of pixel i - 1's block, and i = 0 blackens nothing.
    if (f > 11) {
        for (int i = 0; i <= source.Right; ++i) {
            const int from = std::max(0, static_cast<int>(i * f - 1));
            const int to = std::min(width, static_cast<int>(i * f));
            if (from >= width)
                break;
            for (int y = 0; y < height && from < to; ++y)
                std::memset(target.Row(y) + from * 3, 0, static_cast<std::size_t>(to - from) * 3);
        }
        for (int i = 0; i <= source.Bottom; ++i) {
            const int from = std::max(0, static_cast<int>(i * f - 1));
            const int to = std::min(height, static_cast<int>(i * f));
            if (from >= height)
                break;
            for (int y = from; y < to; ++y)
                std::memset(target.Row(y), 0, static_cast<std::size_t>(width) * 3);
        }
    }
}

void KivImageShow::Paint(QPaintEvent* event)
{
    Q_UNUSED(event);
    if (HorzRange() != ZoomedWidth() || VertRange() != ZoomedHeight()) {
        // Settle the geometry first; the resize schedules the paint that shows it.
        AdjustViewSize();
        View->update();
        return;
    }
    const KivViewRect source = SourceRect();
    if (source.Right <= source.Left || source.Bottom <= source.Top)
        return;
    const long long num = ZoomNum, den = ZoomDen;
    KivViewRect dest;
    // The visible block in view pixels: source 100 to 300 at num 4, den 1 gives 400 to 1200.
    dest.Left = static_cast<int>(source.Left * num / den);
    dest.Top = static_cast<int>(source.Top * num / den);
    dest.Right = static_cast<int>(source.Right * num / den);
    dest.Bottom = static_cast<int>(source.Bottom * num / den);

    // A live frame of another level than the shown one is reported, so that whoever makes live
    // frames can make one for the level now shown.
    if (OnLiveLevel && LiveFrame && LiveFrame->Level != ShownLevel())
        OnLiveLevel(ShownLevel());
    // Rebuilds only when the visible rectangle or the zoom differs from the cached ones.
    if (!(source == CachedRect) || ZoomNum != CachedNum || ZoomDen != CachedDen) {
        RebuildViewBitmap(*Pyramid, ViewBitmap, source, dest, ShowsLive() ? LiveFrame.get() : nullptr);
        if (AlphaPyramid)
            Composite(ViewBitmap, source, dest);
        CachedRect = source;
        CachedNum = ZoomNum;
        CachedDen = ZoomDen;
    }
    if (ViewBitmap.Empty())
        return;

    // The overlay draws on a copy, so moving it never rebuilds the zoomed picture.
    PrepareWork(source, dest);
    QImage work = Wrap(WorkBitmap);
    // The overlay gets the scale in view pixels per full-size pixel, the same measure the grid
    // uses.
    if (OnOverlay)
        OnOverlay(*this, work, source, static_cast<long double>(WorkBitmap.Width()) / (source.Right - source.Left));

    // One pixel of the work picture on one device pixel.
    const long double r = Ratio();
    work.setDevicePixelRatio(static_cast<qreal>(r));
    QPainter painter(View);
    // dest counts device pixels, so it is divided by the ratio to place the image in the view's
    // logical coordinates.
    painter.drawImage(QPointF(static_cast<qreal>(dest.Left / r), static_cast<qreal>(dest.Top / r)), work);
    painter.end();
    Navigator->update();
}

// The same frame pointer is ignored. A new one, or null, replaces the live thumbnail, switches the
// view back to the result unless the original is being compared, and repaints both widgets.
void KivImageShow::SetLive(std::shared_ptr<const KivLiveFrame> frame)
{
    if (frame == LiveFrame)
        return;
    LiveFrame = std::move(frame);
    LiveThumbnail.Clear();
    if (LiveFrame && Display && !LiveFrame->Thumbnail.Empty()) {
        LiveThumbnail = LiveFrame->Thumbnail;
        Display->Convert(LiveThumbnail);
    }
    if (!CompareOriginal())
        Shows = KivViewShows::Result;
    DropCaches();
    View->update();
    Navigator->update();
}

void KivImageShow::SetLivePaused(bool paused)
{
    if (paused == Paused)
        return;
    Paused = paused;
    DropCaches();
    View->update();
    Navigator->update();
}

// Magnified, the rectangle is in level 0's full-size pixels; otherwise in the shown level's
// pixels: source 400 to 800 at num 1, den 4 gives 100 to 200.
KivViewRect KivImageShow::ShownLevelRect() const
{
    const KivViewRect source = SourceRect();
    if (ZoomIndex < 12)
        return source;
    const long long num = ZoomNum, den = ZoomDen;
    return { static_cast<int>(source.Left * num / den), static_cast<int>(source.Top * num / den),
        static_cast<int>(source.Right * num / den), static_cast<int>(source.Bottom * num / den) };
}

// Drops the alpha when the master has none or differs in size from the picture. Otherwise the
// alpha samples become a grey picture reduced by the same pyramid code as far as the picture's
// pyramid goes, and the thumbnail is blended over a checkerboard of 4-pixel squares in place.
void KivImageShow::SetAlpha(const KivPictureMaster& master)
{
    if (!master.HasAlpha() || master.Width() != PictureWidth || master.Height() != PictureHeight) {
        AlphaPyramid.reset();
        return;
    }
    auto alpha = std::make_unique<KivPicture>();
    alpha->SetSizeUninitialised(master.Width(), master.Height());
    for (int y = 0; y < master.Height(); ++y) {
        // Samples come four to a pixel; the fourth of each is the alpha, cut to a byte.
        const std::uint16_t* in = master.Row(y) + 3;
        std::uint8_t* out = alpha->Row(y);
        for (int x = 0; x < master.Width(); ++x, in += 4, out += 3)
            out[0] = out[1] = out[2] = KivByteOf16(*in);
    }
    // The thumbnail over the checkerboard too.
    KivPicture thumbnailAlpha;
    AlphaPyramid = std::make_unique<KivPictureBitmap>(std::move(alpha), Pyramid ? Pyramid->LevelCount() - 1 : 0,
        KivFractionCallback {}, &thumbnailAlpha, 124, 124);
    if (thumbnailAlpha.Width() == Thumbnail.Width() && thumbnailAlpha.Height() == Thumbnail.Height())
        for (int y = 0; y < Thumbnail.Height(); ++y) {
            std::uint8_t* p = Thumbnail.Row(y);
            const std::uint8_t* a = thumbnailAlpha.Row(y);
            for (int x = 0; x < Thumbnail.Width(); ++x, p += 3, a += 3) {
                // Blended with rounding: colour 0 at alpha 128 over 204 gives (0 + 204 * 127 +
                // 127) / 255 = 102.
                const int checker = ((x / 4 + y / 4) & 1) ? 153 : 204;
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<std::uint8_t>((p[c] * a[0] + checker * (255 - a[0]) + 127) / 255);
            }
        }
    // Only Thumbnail is blended; the display-converted copy takes the blend at the next
    // SetDisplay.
    DropCaches();
}

// Rebuilds the alpha for the same rectangles through the same path, so each alpha value lands on
// its own pixel, then blends target over the checkerboard; a size mismatch leaves target as it is.
void KivImageShow::Composite(KivPicture& target, const KivViewRect& source, const KivViewRect& dest)
{
    RebuildViewBitmap(*AlphaPyramid, AlphaBitmap, source, dest);
    if (AlphaBitmap.Width() != target.Width() || AlphaBitmap.Height() != target.Height())
        return;
    // Squares of 8 device pixels, fixed to the zoomed picture so they scroll with it.
    for (int y = 0; y < target.Height(); ++y) {
        std::uint8_t* p = target.Row(y);
        const std::uint8_t* a = AlphaBitmap.Row(y);
        for (int x = 0; x < target.Width(); ++x, p += 3, a += 3) {
            const int checker = (((dest.Left + x) / 8 + (dest.Top + y) / 8) & 1) ? 153 : 204;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>((p[c] * a[0] + checker * (255 - a[0]) + 127) / 255);
        }
    }
}

// Draws off screen first: the background, the centred thumbnail (the live one when live results
// are shown and it exists, display-converted when a display is set), then a red frame round the
// visible part, and copies the image to the navigator in one step.
void KivImageShow::PaintNavigator()
{
    const int nw = Navigator->width(), nh = Navigator->height();
    if (nw <= 0 || nh <= 0)
        return;
    QImage image(nw, nh, QImage::Format_RGB32);
    image.fill(NavigatorBackground);
    const int tw = Thumbnail.Width(), th = Thumbnail.Height();
    const int ox = tw < nw ? (nw - tw) / 2 : 0;
    const int oy = th < nh ? (nh - th) / 2 : 0;
    QPainter painter(&image);
    const bool live = ShowsLive() && !LiveFrame->Thumbnail.Empty();
    painter.drawImage(QPoint(ox, oy),
        WrapConst(live ? (Display ? LiveThumbnail : LiveFrame->Thumbnail) : Display ? ShownThumbnail : Thumbnail));

    if (PictureWidth > 0 && tw > 0 && th > 0) {
        // r is thumbnail pixels per view device pixel: a 124-pixel thumbnail of a 4000-pixel
        // picture at 1:1 gives 0.031, so a 1000-pixel viewport scrolled to 2000 frames thumbnail
        // columns 62 to 93.
        const long double r
            = static_cast<long double>(tw) * ZoomDen / (static_cast<long double>(PictureWidth) * ZoomNum);
        const int hp = HorzPosition(), vp = VertPosition();
        const int cw = Device(Scroller->viewport()->width()), ch = Device(Scroller->viewport()->height());
        int x1 = static_cast<int>(std::floor(hp * r + 0.5L)) + ox;
        int y1 = static_cast<int>(std::floor(vp * r + 0.5L)) + oy;
        int x2 = static_cast<int>(std::floor((hp + cw) * r + 0.5L)) + ox;
        int y2 = static_cast<int>(std::floor((vp + ch) * r + 0.5L)) + oy;
        if (x1 < 0)
            x1 = 0;
        if (x1 >= tw)
            x1 = tw - 1;
        if (y1 < 0)
            y1 = 0;
        if (y1 >= th)
            y1 = th - 1;
        if (x2 > tw)
            x2 = tw;
        if (y2 > th)
            y2 = th;
        // The frame keeps at least one pixel of width and height, even when clamped at an edge.
        if (x1 >= x2)
            x2 = x1 + 1;
        if (y1 >= y2)
            y2 = y1 + 1;
        painter.setPen(QPen(Qt::red, 1));
        const QPoint frame[] = { { x1, y1 }, { x2, y1 }, { x2, y2 }, { x1, y2 }, { x1, y1 } };
        painter.drawPolyline(frame, 5);
    }
    painter.end();

    QPainter target(Navigator);
    target.drawImage(0, 0, image);
}

void KivImageShow::ViewToUnit(int x, int y, long double& u, long double& v) const
{
    // Positions come as 16-bit values from some sources; restore the ones that wrapped. Only a value more
    // than half the 16-bit range left of (or above) the visible part can be a wrapped one: a drag just
    // past the left edge is a small negative offset and must stay one.
    const long long hp = HorzPosition(), vp = VertPosition();
    long long lx = x, ly = y;
    // With the view scrolled to 70000, a position of 70100 arrives as 4564, which is below 37232
    // and so goes back to 70100; a drag at -20 stays -20.
    while (lx < hp - 32768)
        lx += 65536;
    while (ly < vp - 32768)
        ly += 65536;
    const int hr = HorzRange(), vr = VertRange();
    // A fraction of the zoomed extent, 0 when the extent is empty; positions off the picture fall
    // outside 0 to 1.
    u = hr > 0 ? static_cast<long double>(lx) / hr : 0;
    v = vr > 0 ? static_cast<long double>(ly) / vr : 0;
}

// Undoes the thumbnail's centring; points outside it give false, but its right and bottom edges
// count and map to 1.
bool KivImageShow::NavigatorToUnit(int x, int y, long double& u, long double& v) const
{
    const int tw = Thumbnail.Width(), th = Thumbnail.Height();
    if (tw <= 0 || th <= 0)
        return false;
    if (tw < Navigator->width())
        x -= (Navigator->width() - tw) / 2;
    if (th < Navigator->height())
        y -= (Navigator->height() - th) / 2;
    if (x < 0 || y < 0 || x > tw || y > th)
        return false;
    u = static_cast<long double>(x) / tw;
    v = static_cast<long double>(y) / th;
    return true;
}

// Sizes the view to the zoomed picture, then scrolls so the unit position sits in the middle of
// the viewport; an axis whose extent fitted the viewport before the resize goes to its start
// instead.
void KivImageShow::CenterOn(long double u, long double v)
{
    QScrollBar* horz = Scroller->horizontalScrollBar();
    QScrollBar* vert = Scroller->verticalScrollBar();
    {
        const bool small = HorzRange() <= Device(Scroller->viewport()->width());
        SetViewSize(ZoomedWidth(), VertRange());
        if (small)
            horz->setValue(0);
        else
            horz->setValue(
                Logical(static_cast<int>(u * HorzRange() - Device(Scroller->viewport()->width()) / 2.0L)));
    }
    {
        const bool small = VertRange() <= Device(Scroller->viewport()->height());
        SetViewSize(HorzRange(), ZoomedHeight());
        if (small)
            vert->setValue(0);
        else
            vert->setValue(
                Logical(static_cast<int>(v * VertRange() - Device(Scroller->viewport()->height()) / 2.0L)));
    }
}

// Maps the unit square so the longer side runs from -1 to 1 and the shorter keeps the aspect: for
// 400 by 200, u 0 to 1 gives x -1 to 1 and v gives y -0.5 to 0.5.
void KivImageShow::UnitToFrame(long double u, long double v, long double& x, long double& y) const
{
    const long double w = PictureWidth, h = PictureHeight;
    const long double l = std::max(w, h);
    x = -w / l + u * 2 * w / l;
    y = -h / l + v * 2 * h / l;
}

// Clicks outside the thumbnail leave the view where it is.
void KivImageShow::NavigatorMouse(int x, int y)
{
    long double u, v;
    if (NavigatorToUnit(x, y, u, v))
        CenterOn(u, v);
}
