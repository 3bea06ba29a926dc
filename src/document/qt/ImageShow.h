#pragma once
#include <functional>
#include <memory>

#include <QColor>

#include "calc/KivLiveCorrection.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureMaster.h"

class QScrollArea;
class QWidget;
class QPaintEvent;
class QImage;

// Source rectangle of the view in full-size pixels: left and top included, right and bottom excluded.
struct KivViewRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const KivViewRect&) const = default;
};

// Which picture a view with a known original shows: the result, the original in its place, or the original
// left of a divider and the result right of it.
enum class KivViewShows { Result, Original, Split };

class KivImageShow;
// Draws over the visible part before it is shown: the view, the picture about to be shown (its
// top-left is the top-left of the source rectangle), the source rectangle and View pixels per full-size pixel.
using KivOverlayCallback
    = std::function<void(KivImageShow& view, QImage& work, const KivViewRect& source, long double scale)>;

// The zoomable view of one picture inside a scroll area, with a navigator showing a thumbnail and the visible part.
class KivImageShow {
public:
    static constexpr int ZoomCount = 25;
    static constexpr int ZoomTable[ZoomCount][2] = { { 64, 1 }, { 48, 1 }, { 32, 1 }, { 24, 1 }, { 16, 1 }, { 12, 1 },
        { 8, 1 }, { 6, 1 }, { 4, 1 }, { 3, 1 }, { 2, 1 }, { 3, 2 }, { 1, 1 }, { 2, 3 }, { 1, 2 }, { 1, 3 }, { 1, 4 },
        { 1, 6 }, { 1, 8 }, { 1, 12 }, { 1, 16 }, { 1, 24 }, { 1, 32 }, { 1, 48 }, { 1, 64 } };

    // Takes the picture; shows "Image pre-processing" progress while the thumbnail and the levels are built.
    KivImageShow(std::unique_ptr<KivPicture> picture, QWidget* view, KivOverlayCallback overlay, QWidget* navigator,
        QScrollArea* scroller);
    ~KivImageShow();
    KivImageShow(const KivImageShow&) = delete;
    KivImageShow& operator=(const KivImageShow&) = delete;

    QWidget* View;
    QScrollArea* Scroller;
    QWidget* Navigator;
    KivOverlayCallback OnOverlay;
    int PictureWidth = 0, PictureHeight = 0;
    int ZoomIndex = 12;
    int ZoomNum = 1, ZoomDen = 1;
    int CachedNum = 1, CachedDen = 1;
    KivViewRect CachedRect;
    KivPicture Thumbnail; // in the file's colors, like every picture the program computes with
    KivPicture ViewBitmap;
    KivPicture WorkBitmap;
    std::shared_ptr<KivPictureBitmap> Pyramid; // shared with the results rendered from it
    QColor NavigatorBackground;

    int ZoomedWidth() const;
    int ZoomedHeight() const;
    int FitZoom() const;
    void SetZoom(int index);
    // Paints View; the event's rectangle is in View coordinates.
    void Paint(QPaintEvent* event);
    void PaintNavigator();
    void ViewToUnit(int x, int y, long double& u, long double& v) const;
    bool NavigatorToUnit(int x, int y, long double& u, long double& v) const;
    void CenterOn(long double u, long double v);
    void UnitToFrame(long double u, long double v, long double& x, long double& y) const;
    // Navigator mouse handling: a press of the left button, or a move with it held.
    void NavigatorMouse(int x, int y);

    // Device pixels per logical pixel of the view's screen, and the conversions (positions and sizes).
    long double Ratio() const;
    int Device(int logical) const;
    int Logical(int device) const;

    // Scroll positions and ranges (the content extent) of Scroller, in View (device) pixels.
    int HorzPosition() const;
    int VertPosition() const;
    int HorzRange() const;
    int VertRange() const;
    // The visible source rectangle for the current scroll positions and zoom.
    KivViewRect SourceRect() const;

    // Before and after. The pyramid of the picture this one was rendered from, shared with its document so
    // that it stays alive while this view needs it; none for an opened picture.
    std::shared_ptr<KivPictureBitmap> Original;
    KivViewShows Shows = KivViewShows::Result;
    // Takes the original when it has this picture's size (a render keeps the size); false otherwise.
    bool SetOriginal(std::shared_ptr<KivPictureBitmap> original);
    void SetShows(KivViewShows shows);
    // The split view's divider: View column of the first result pixel. It stays at the same place of the visible
    // area while scrolling; a fraction of the visible width, in the middle at first.
    int DividerX() const;
    void SetDividerX(int viewX);
    // The full-size pixel under a View pixel (device coordinates), or false outside the picture.
    bool PictureAt(int viewX, int viewY, int& x, int& y) const;
    // Red, green, blue of a full-size pixel of a pyramid.
    static void PixelOf(KivPictureBitmap& pyramid, int x, int y, int rgb[3]);
    // Forgets the zoomed visible parts of both pictures: the next paint rebuilds them.
    void DropCaches();

    // A picture with alpha is shown over a checkerboard: the alpha, as a gray picture of the
    // same size, is reduced and zoomed like the colors. The colors themselves stay as they are
    // for picking, histograms and renders.
    void SetAlpha(const KivPictureMaster& master);
    bool HasAlpha() const { return AlphaPyramid != nullptr; }

    // Live correction: the picture as its document's correction shows it. The frame is shown where it
    // covers what the view needs at the level it shows; elsewhere, and while paused (a pick is armed),
    // the picture itself. OnLiveLevel asks for a frame of another level when the zoom needs one.
    void SetLive(std::shared_ptr<const KivLiveFrame> frame);
    const std::shared_ptr<const KivLiveFrame>& Live() const { return LiveFrame; }
    void SetLivePaused(bool paused);
    bool LivePaused() const { return Paused; }
    // The level the view shows at its zoom, and the part of it that is visible.
    int ShownLevel() const { return ZoomIndex >= 12 ? ZoomIndex - 12 : 0; }
    KivViewRect ShownLevelRect() const;
    // Whether the view now shows a live frame in place of the picture.
    bool ShowsLive() const { return LiveFrame && !Paused; }
    std::function<void(int level)> OnLiveLevel;
    // The picture the original side of a comparison shows: a render's original, or with live
    // correction the picture itself; null when there is nothing to compare.
    KivPictureBitmap* CompareOriginal() const { return Original ? Original.get() : ShowsLive() ? Pyramid.get() : nullptr; }

    // Converts what the view and the navigator show from the picture's profile to the display's;
    // null shows the pixels as they are. The original of a split view has the same profile.
    void SetDisplay(std::shared_ptr<const KivDisplayTransform> display);
    std::shared_ptr<const KivDisplayTransform> Display;

private:
    void AdjustViewSize();
    // Sizes View to hold width x height device pixels.
    void SetViewSize(int width, int height);
    // With a live frame, its pixels where it covers what is needed.
    void RebuildViewBitmap(KivPictureBitmap& pyramid, KivPicture& target, const KivViewRect& source,
        const KivViewRect& dest, const KivLiveFrame* live = nullptr);
    // WorkBitmap = what is shown of the visible part before the overlay: the result, the original or both.
    void PrepareWork(const KivViewRect& source, const KivViewRect& dest);

    KivPicture OriginalBitmap; // the original's visible part, cached like ViewBitmap
    KivViewRect OriginalRect;
    int OriginalNum = 0, OriginalDen = 0;
    long double DividerFraction = 0.5L;

    // ViewBitmap over the checkerboard where the alpha says; dest places the squares.
    void Composite(KivPicture& target, const KivViewRect& source, const KivViewRect& dest);
    std::unique_ptr<KivPictureBitmap> AlphaPyramid;
    KivPicture AlphaBitmap;

    std::shared_ptr<const KivLiveFrame> LiveFrame;
    bool Paused = false;
    KivPicture LiveThumbnail; // the live frame's thumbnail converted for the display

    KivPicture ShownThumbnail; // Thumbnail converted for the display
    KivPicture NavigatorBitmap;
    int ExtentWidth = 0, ExtentHeight = 0; // View's content in device pixels
};
