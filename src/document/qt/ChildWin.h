#pragma once
#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QMdiSubWindow>
#include <QString>

#include "document/KivHistory.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"
#include "engine/KivPoints.h"
#include "document/qt/ImageShow.h"

class QAbstractButton;
class QLineEdit;
class QScrollArea;
class QSlider;
class QStatusBar;
class QLabel;
class QFrame;
class QKeyEvent;
class QKeySequence;

// One picture being corrected: its view, its color pair list and its gamma values. It knows no main
// window: it says what happened by its signals, and is told whether a pick is armed and which keys
// belong to the commands.
class TMDIChild : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit TMDIChild(std::unique_ptr<KivPicture> picture);
    ~TMDIChild() override;

    KivPoints Pairs;
    std::unique_ptr<KivImageShow> ImageShow; // owns the pyramid and so the picture
    // The picture as its file held it when that is more than 24-bit (16 bits per channel or
    // alpha); the pyramid holds its 8-bit rendition. Renders, picks and saves go to it.
    std::shared_ptr<KivPictureMaster> Master;
    // Takes the master and shows its alpha over a checkerboard.
    void SetMaster(std::unique_ptr<KivPictureMaster> master);
    QString GammaTextR, GammaTextG, GammaTextB; // last valid gamma texts
    QString DocName;
    // The correction file last opened or saved for this picture: never replaced by the picture or a LUT.
    QString CorrectionFile;
    int Generation = 0;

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
    QWidget *PaintBox1, *PaintBox2, *PaintBox3; // view, pair list, navigator
    QSlider* TrackBar1;
    QLabel* ZoomLabel; // the zoom of the track bar's position, "1:4", "16:1"
    QAbstractButton* BitBtn1;
    QStatusBar* StatusBar1;

    void FormCreate();
    void PairsCountChanged();
    void PairsSelectionChanged();
    // The document stops being the current one: its selected pair is dropped.
    void LeaveDocument();
    bool IsOpen() const { return ImageShow != nullptr; } // false once closed

    // A left drag in the view picks a color while a pick is armed.
    void SetPickArmed(bool armed) { PickArmed = armed; }
    // The keys of the commands, which win over the gamma fields' own keys (Ctrl+A runs Add color).
    void SetCommandShortcuts(std::function<bool(const QKeySequence&)> isCommand) { IsCommand = std::move(isCommand); }
    // Ends a pick rectangle being dragged; false when none was.
    bool CancelPickDrag();
    // The pair list shows the pairs again (after a change from outside).
    void ShowPairs();
    // Sets the gamma fields as if typed in full, each change stored when valid.
    void SetGammaTexts(const QString& red, const QString& green, const QString& blue);
    // What the gamma fields show, also in the middle of an edit.
    std::array<QString, 3> GammaFieldTexts() const;

    // Event handlers, public so that the main window and tests can drive them.
    void PaintBox1Paint(QPaintEvent* event);
    void PaintBox1MouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox1MouseMove(Qt::MouseButtons buttons, int x, int y);
    void PaintBox1MouseUp(Qt::MouseButton button, int x, int y);
    void PaintBox2Paint();
    void PaintBox2MouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox2DblClick();
    void PaintBox3Paint();
    void PaintBox3MouseDown(Qt::MouseButton button, int x, int y);
    void PaintBox3MouseMove(Qt::MouseButtons buttons, int x, int y);
    void TrackBar1Change();
    void BitBtn1Click();
    static QString ZoomText(int index);
    void ShowZoom();
    void EditGammaChange(QLineEdit* edit, QString& stored);
    // Leaving the field (a real focus change) or Enter ends an edit: an invalid text goes back to the
    // value from when the edit began.
    void EditGammaExit(QLineEdit* edit, QString& stored);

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
    void DrawPickRectangle(KivImageShow& view, QImage& work, const KivViewRect& source, long double scale);


    // Undo and redo. Whatever changes the pair list or the gammas calls, before it changes anything,
    //     document->BeginChange("pick source color");
    // on the document it changes; the step is kept once the pairs or gammas are seen to differ (at the next
    // turn of the event loop or menu update, also after a modal dialog in between), and the Edit menu says
    // "Undo pick source color". A change that changes nothing is forgotten at the next BeginChange, Undo or
    // Redo. A non-zero mergeKey merges the change into the previous step made with the same key (the
    // keystrokes of one gamma edit).
    KivHistory History;
    void BeginChange(const QString& stepName, int mergeKey = 0);
    KivDocumentState DocumentState() const;
    void SettleChanges();
    bool UndoChange();
    bool RedoChange();
    void RestoreState(const KivDocumentState& state);
    bool RestoringState = false;

    // EXIF, XMP, IPTC and the profile of the opened file (a render result has its source's),
    // written into every JPEG saved from this document.
    KivPictureMeta Meta;
    // Takes the metadata, shows the picture through its profile converted for a display with
    // displayProfile (sRGB when empty), and names a profile other than sRGB and dropped metadata
    // in the status bar.
    void SetPictureMeta(const KivPictureMeta& meta, const std::vector<std::uint8_t>& displayProfile);
    QLabel* MetaLabel = nullptr;

    // Before and after (a render result that knows its original) and the pixel readout.
    QLabel* ReadoutLabel = nullptr;
    QLabel* ShownLabel = nullptr;
    bool CompareOn = false; // View > Compare: the split view
    bool OriginalHeld = false; // backslash held: the original in place
    bool DraggingDivider = false;
    bool SetOriginal(std::shared_ptr<KivPictureBitmap> original);
    bool HasOriginal() const;
    void ShowOriginal(bool held);
    void ToggleCompare();
    void ShowReadout(int viewX, int viewY); // View (device) pixels
    void ClearReadout();
    void ShowWhichPicture();
    void SetupCompare();
    // Goes with the members, before the base class deletes the widgets it watches.
    std::unique_ptr<QObject> CompareFilter;

signals:
    void ListPressed(); // a mouse button in the pair list, before the selection changes
    void SelectionChanged(); // Pairs.Current changed
    void Closing(); // closed or deleted, while it still has its picture
    void EditRequested(); // a double click in the pair list
    void ColorPicked(int red, int green, int blue);
    void HistoryChanged(); // a change was made or settled: Undo and Redo may read otherwise

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QString& EditStartOf(QLineEdit* edit);

    bool PickArmed = false;
    std::function<bool(const QKeySequence&)> IsCommand;

    QString GammaStartR, GammaStartG, GammaStartB; // the stored texts when the current edits began
    QSize InitialContentSize;
    bool InitialSizeApplied = false;
};
