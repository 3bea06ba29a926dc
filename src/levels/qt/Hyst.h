#pragma once
#include <QDialog>
#include <QImage>

#include <memory>

#include "picture/KivColorProfile.h"
#include "picture/KivPicture.h"
#include "levels/KivHistogram.h"
#include "levels/KivLevelPairs.h"

class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class KivMatrix;

// The parameters of one channel, in the order of the edits and the validity flags.
enum KivLevelParameter { KivLevelMin = 0, KivLevelGamma = 1, KivLevelMax = 2, KivLevelOutMin = 3, KivLevelOutMax = 4 };

// "Level adjust": input range, gamma and output range per channel over its histogram, a
// combined set that writes to all three channels, and a live After picture computed by the
// calculation thread. Made once for the run; the Level and gamma command fills in the
// channel values, the histograms and the Before image, shows it and reads the values back.
class THystogram : public QDialog {
    Q_OBJECT
public:
    // calc must outlive every job this dialog posts; the owner stops it before destroying the dialog.
    THystogram(KivLevelPreviewQueue& calc, QWidget* parent = nullptr);
    ~THystogram() override;

    KivLevelPreviewQueue& Calc;
    // When set, makes the correction the After picture shows from the dialog's values (the document's
    // pairs with these levels); false leaves the five level pairs alone.
    std::function<bool(KivCorrection&)> MakeCorrection;

    // Channels red, green, blue, combined (KivHistogramChannel).
    int Min[4] = { 0, 0, 0, 0 };
    long double Gamma[4] = { 1, 1, 1, 1 };
    int Max[4] = { 255, 255, 255, 255 };
    int OutMin[4] = { 0, 0, 0, 0 };
    int OutMax[4] = { 255, 255, 255, 255 };
    // Valid[channel][KivLevelParameter]: the edit holds a usable value.
    bool Valid[4][5];
    // Set while one side writes to the other, so the change does not come back.
    bool Updating = false;
    // One drag at a time over all eight mouse-sensitive boxes.
    int DragMask = 0, PressX = 0, DragLow = 0, DragHigh = 255;

    KivHistogram Histogram; // the histogram table, the four bar images and the Before image
    KivPicture After; // empty until a preview arrives
    // The document's display conversion for Before and After (null for none).
    std::shared_ptr<const KivDisplayTransform> Display;
    QImage Marker; // the level marker, its white transparent
    QImage Ramps[4]; // the gradient strips

    // Previews posted so far and the last request, as the After box should follow them.
    int PreviewRequests = 0;
    KivLevelRequest LastRequest;

    QFrame *PanelR, *PanelG, *PanelB, *PanelRGB;
    QWidget *PaintBoxR, *PaintBoxG, *PaintBoxB, *PaintBoxRGB;
    QFrame *Panel3, *Panel5, *Panel7, *Panel1;
    QWidget *ImageR, *ImageG, *ImageB, *ImageRGB;
    QWidget *PaintBoxSlideR, *PaintBoxSlideG, *PaintBoxSlideB, *PaintBoxSlideRGB;
    QLineEdit *EditMinR, *EditGammaR, *EditMaxR, *EditOutMinR, *EditOutMaxR;
    QLineEdit *EditMinG, *EditGammaG, *EditMaxG, *EditOutMinG, *EditOutMaxG;
    QLineEdit *EditMinB, *EditGammaB, *EditMaxB, *EditOutMinB, *EditOutMaxB;
    QLineEdit *EditMinRGB, *EditGammaRGB, *EditMaxRGB, *EditOutMinRGB, *EditOutMaxRGB;
    QWidget *PaintBoxBef, *PaintBoxAft;
    QLabel *Label9, *Label10;
    QGroupBox *GroupBox1, *GroupBox2;
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6;

    // By channel and parameter.
    QLineEdit* Edits[4][5];
    QWidget* HistogramBoxes[4];
    QWidget* SlideBoxes[4];

    // The command's side.
    void SetLevels(const KivLevelSettings& levels);
    KivLevelSettings Levels() const;
    void CalculateHistograms(const KivMatrix& pixels);
    void ScaleImage(const KivPicture& bitmap);
    bool AllChannelsValid() const; // the 15 flags of red, green and blue

    void FormCreate();
    void FormShow();
    void FormDestroy();

    // A channel edit (channel 0..2) or a combined edit (channel 3) changed.
    void EditChange(int channel, int parameter);
    void EditChannelChange(int channel, int parameter);
    void EditCombinedChange(int parameter);
    // Publishes one channel parameter to its combined edit.
    void Sync(int parameter);
    void RequestPreview();
    // The level slot's completion handler: result is the thread's picture, valid for the call only.
    void PreviewReady(const KivPicture& result);

    void PaintBoxHistogramPaint(int channel, QPainter& painter);
    void PaintBoxSlidePaint(int channel, QPainter& painter);
    void PaintBoxImagePaint(const KivPicture& image, QWidget* box, QPainter& painter);
    void PaintBoxHistogramMouseDown(int channel, Qt::MouseButton button, int x);
    void PaintBoxHistogramMouseMove(int channel, Qt::MouseButtons buttons, int x);
    void PaintBoxSlideMouseDown(int channel, Qt::MouseButton button, int x);
    void PaintBoxSlideMouseMove(int channel, Qt::MouseButtons buttons, int x);

    void Button1Click(); // OK
    void Button3Click(); // Combined Min/Max
    void Button4Click(); // Separated Min/Max
    void Button5Click(); // Separated Gamma
    void Button6Click(); // Combined Gamma

    // The designed handler names.
    void EditMinRChange() { EditChange(0, KivLevelMin); }
    void EditGammaRChange() { EditChange(0, KivLevelGamma); }
    void EditMaxRChange() { EditChange(0, KivLevelMax); }
    void EditOutMinRChange() { EditChange(0, KivLevelOutMin); }
    void EditOutMaxRChange() { EditChange(0, KivLevelOutMax); }
    void EditMinGChange() { EditChange(1, KivLevelMin); }
    void EditGammaGChange() { EditChange(1, KivLevelGamma); }
    void EditMaxGChange() { EditChange(1, KivLevelMax); }
    void EditOutMinGChange() { EditChange(1, KivLevelOutMin); }
    void EditOutMaxGChange() { EditChange(1, KivLevelOutMax); }
    void EditMinBChange() { EditChange(2, KivLevelMin); }
    void EditGammaBChange() { EditChange(2, KivLevelGamma); }
    void EditMaxBChange() { EditChange(2, KivLevelMax); }
    void EditOutMinBChange() { EditChange(2, KivLevelOutMin); }
    void EditOutMaxBChange() { EditChange(2, KivLevelOutMax); }
    void EditMinRGBChange() { EditChange(3, KivLevelMin); }
    void EditGammaRGBChange() { EditChange(3, KivLevelGamma); }
    void EditMaxRGBChange() { EditChange(3, KivLevelMax); }
    void EditOutMinRGBChange() { EditChange(3, KivLevelOutMin); }
    void EditOutMaxRGBChange() { EditChange(3, KivLevelOutMax); }
    void SyncMin() { Sync(KivLevelMin); }
    void SyncGamma() { Sync(KivLevelGamma); }
    void SyncMax() { Sync(KivLevelMax); }
    void SyncOutMin() { Sync(KivLevelOutMin); }
    void SyncOutMax() { Sync(KivLevelOutMax); }

    // Text forms of the edits: integers in decimal, gammas with two decimals in the user's locale.
    static QString IntegerText(int value);
    static QString GammaText(long double value);
    static bool ParseInteger(const QString& text, int& value);
    static bool ParseGammaText(const QString& text, long double& value);
    static bool InRange(int parameter, long double value);

signals:
    // The levels or gammas changed while the dialog is open (also to values not all valid).
    void levelsChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The constructor's parts.
    void BuildHistogramBoxes();
    void BuildRamps();
    void BuildSliders();
    void BuildEdits();
    void BuildBeforeAndAfter();
    void BuildButtons();
    void ConnectControls();
    void Store(int channel, int parameter, long double value);
    long double Stored(int channel, int parameter) const;
    QString TextOf(int parameter, long double value) const;
    bool Parse(int parameter, const QString& text, long double& value) const;
    void RepaintFor(int channel, int parameter);
    // Marker position of the gamma between low and high, kept within a range that cannot overflow.
    static long long GammaPosition(long double gamma, long long low, long long high);
};

