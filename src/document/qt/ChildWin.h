#pragma once
#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <vector>

#include <QPointF>
#include <QImage>
#include <QMdiSubWindow>
#include <QString>

#include "calc/KivLiveCorrection.h"
#include "document/KivDocument.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"
#include "document/qt/ImageShow.h"

class QAbstractButton;
class QLineEdit;
class QMouseEvent;
class QScrollArea;
class QSlider;
class QStatusBar;
class QLabel;
class QFrame;
class QKeyEvent;
class QKeySequence;

class DocumentModel;

// The window of one document: its view, its pair list and its gamma fields. It shows the document and
// sends its edits to it; it knows no main window: it says what happened by its signals, and is told
// whether a pick is armed and which keys belong to the commands.
class TMDIChild : public QMdiSubWindow {
    Q_OBJECT
public:
    // Shows the model's document; the picture goes into the document once the view has built its levels.
    TMDIChild(DocumentModel* model, std::unique_ptr<KivPicture> picture);
    ~TMDIChild() override;

    DocumentModel& Model() const { return *Model_; }
    const KivDocument& Document() const;
    // The view, null once the window is closed.
    KivImageShow* View() const { return ImageShow.get(); }
    bool IsOpen() const { return ImageShow != nullptr; }
    // The document's name (its picture file), as the file system spells it.
    QString DocName() const;

    // Takes the master and shows its alpha over a checkerboard.
    void SetMaster(std::unique_ptr<KivPictureMaster> master);
    // Takes the metadata, shows the picture through its profile converted for a display with
    // displayProfile (sRGB when empty), and names a profile other than sRGB and dropped metadata
    // in the status bar.
    void SetPictureMeta(const KivPictureMeta& meta, const std::vector<std::uint8_t>& displayProfile);

    // The document stops being the current one: its selected pair is dropped.
    void LeaveDocument();
    // A left drag in the view picks a color while a pick is armed; meanwhile the view shows the
    // picture as it is, without its live correction.
    void SetPickArmed(bool armed);

    // Live correction: the view and the navigator show the picture through the document's pairs and
    // gammas, or through a correction a dialog is making before it is applied (null: the document's).
    void SetLiveCorrection(bool on);
    bool LiveCorrectionOn() const { return LiveOn; }
    void SetTrialCorrection(const KivCorrection* correction);
    // The generation of the newest live request, and whether the view shows its exact frame.
    long long LiveGeneration() const { return LiveRequested; }
    bool LiveSettled() const;
    // No live frame is being made.
    bool LiveIdle() const { return !Live || Live->Idle(); }
    // Why the current pairs give no live picture; empty when they do.
    QString LiveFailure() const { return LiveFailureText; }
    // Timings of the last live frames (benchmarks).
    KivLiveTimes LiveTimes() const;
    // Ends a pick rectangle being dragged; false when none was.
    bool CancelPickDrag();
    bool IsPicking() const { return Picking; }
    // The arrow between a pair's two swatches.
    const QImage& PairArrow() const { return Arrow; }
    // A gamma as its field shows it once no edit is going on: the document's, in the user's decimal separator.
    QString GammaText(int channel) const;
    // What the gamma fields show, also in the middle of an edit.
    std::array<QString, 3> GammaFieldTexts() const;

    // Event handlers, public so that tests can drive them.
    void PaintBox1MouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox1MouseMove(Qt::MouseButtons buttons, int x, int y);
    void PaintBox1MouseUp(Qt::MouseButton button, int x, int y);
    void PaintBox2MouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox2DblClick();
    void PaintBox3MouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox3MouseMove(Qt::MouseButtons buttons, int x, int y);
    void BitBtn1Click();
    static QString ZoomText(int index);
    // The zoom slider and its label follow the view's zoom.
    void ShowZoom();

    // Picks the mean color of the unit rectangle (x1, y1)-(x2, y2) of this window's picture (ColorPicked).
    void PickColor(long double x1, long double y1, long double x2, long double y2);
    // The mean color of a rectangle in full-size pixel coordinates; false when it covers nothing.
    // With a master of the picture's size, the mean of its samples c / 257.
    static bool MeanColor(const KivPicture& picture, const KivPictureMaster* master, long double x1, long double y1,
        long double x2, long double y2, int& red, int& green, int& blue);
    static bool MeanColor(const KivPicture& picture, long double x1, long double y1, long double x2, long double y2,
        int& red, int& green, int& blue)
    {
        return MeanColor(picture, nullptr, x1, y1, x2, y2, red, green, blue);
    }

    // Before and after (a render result that knows its original) and the pixel readout.
    bool SetOriginal(std::shared_ptr<KivPictureBitmap> original);
    bool HasOriginal() const;
    void ShowOriginal(bool held);
    void ToggleCompare();
    bool CompareShown() const { return CompareOn; }
    bool OriginalShown() const { return OriginalHeld; }
    void ShowReadout(int viewX, int viewY); // View (device) pixels
    void ClearReadout();

signals:
    void ListPressed(); // a mouse button in the pair list, before the selection changes
    void SelectionChanged(); // the document's selected pair changed
    void Closing(); // closed or deleted, while it still has its picture
    void EditRequested(); // a double click in the pair list
    void ColorPicked(int red, int green, int blue);
    void HistoryChanged(); // Undo and Redo may read otherwise
    void CompareChanged(); // whether there is an original to compare with, or what is shown

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // The window's own helpers, in files of their own.
    friend class KivCompareFilter;
    friend class KivWheelZoom;
    friend void KivZoomAround(TMDIChild& document, int index, QPoint anchor);
    friend void KivZoomStep(TMDIChild& document, int steps);
    friend void KivZoomActualSize(TMDIChild& document);
    friend int KivZoomOf(const TMDIChild& document);
    friend void KivZoomTo(TMDIChild& document, int index);

    void FormCreate();
    void DocumentChanged(unsigned what);
    void PairsCountChanged();
    void PairsSelectionChanged();
    void ShowGammas();
    void PaintBox1Paint(QPaintEvent* event);
    void PaintBox2Paint();
    void PaintBox3Paint();
    void TrackBar1Change();
    void DrawPickRectangle(KivImageShow& view, QImage& work, const KivViewRect& source, long double scale);
    int ChannelOf(const QLineEdit* edit) const;
    void EditGammaChange(QLineEdit* edit);
    // Leaving the field (a real focus change) or Enter ends an edit: an invalid text goes back to the
    // value from when the edit began.
    void EditGammaExit(QLineEdit* edit);
    void ShowWhichPicture();
    void SetupCompare();
    void RequestLive();
    void LiveFrameArrived(const std::shared_ptr<const KivLiveFrame>& frame);
    void LiveFailed(long long generation, const QString& reason);

    DocumentModel* Model_;
    std::unique_ptr<KivImageShow> ImageShow; // shares the document's pyramid

    QImage Arrow;
    int ArrowWidth = 0;
    int ListScrollTarget = 0;
    bool ListScrollPending = false;
    bool Picking = false;
    long double PickStartX = 0, PickStartY = 0, PickEndX = 0, PickEndY = 0;

    QWidget* Content;
    QWidget* Panel1; // right panel
    QFrame* Panel3; // the navigator's lowered frame
    QWidget* GammaStrip;
    QWidget* ScaleStrip;
    QLabel* Label1; // "Scale:"
    QLineEdit *EditGammaR, *EditGammaG, *EditGammaB;
    QScrollArea *ScrollBox1, *ScrollBox2;
    // Dragging with the middle button, or the left one with the space bar held, pans the view: where the drag started, on the screen, and the
    // scroll positions then.
    bool Panning = false;
    bool SpaceHeld = false; // a left drag pans too
    Qt::MouseButton PanButton = Qt::MiddleButton;
    QPointF PanFrom;
    QPoint PanScroll;
    // Whether a view mouse event was part of a pan (which it then handles).
    bool Pan(QMouseEvent* event);
    QWidget *PaintBox1, *PaintBox2, *PaintBox3; // view, pair list, navigator
    QSlider* TrackBar1;
    QLabel* ZoomLabel; // the zoom of the track bar's position, "1:4", "16:1"
    QAbstractButton* BitBtn1;
    QStatusBar* StatusBar1;
    QLabel* MetaLabel = nullptr;
    QLabel* ReadoutLabel = nullptr;
    QLabel* ShownLabel = nullptr;

    bool CompareOn = false; // View > Compare: the split view
    bool OriginalHeld = false; // backslash held: the original in place
    bool DraggingDivider = false;
    // Goes with the members, before the base class deletes the widgets it watches.
    std::unique_ptr<QObject> CompareFilter;

    bool PickArmed = false;
    bool LiveOn = false;
    long long LiveRequested = 0;
    int LiveLevelRequested = -1;
    std::unique_ptr<KivCorrection> Trial;
    QString LiveFailureText;
    QLabel* LiveLabel = nullptr;
    std::unique_ptr<KivLiveCorrection> Live;
    long long GammaStart[3] = { 100, 100, 100 }; // the document's gammas when the current edits began
    QSize InitialContentSize;
    bool InitialSizeApplied = false;
};
