#pragma once
#include <array>
#include <memory>

#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QString>

#include "colorspace/KivColor.h"
#include "colorspace/KivColorPlane.h"
#include "picture/KivColorProfile.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

// Red, green, blue as integers 0..255; -1 in every channel marks a color that is not set
// or could not be read.
using KivRgbInts = std::array<int, 3>;

// A titled box of radio buttons, filled column by column, with one item selected.
class TRadioGroup : public QGroupBox {
public:
    TRadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent);

    QButtonGroup* Buttons;

    int ItemIndex() const;
    void SetItemIndex(int index);
    QString ItemText(int index) const;
    QRadioButton* Item(int index) const;
    int Count() const;
};

// "Edit Colors": sets the source and destination colors of a pair in any of the nine color
// spaces, with a live gradient plane per half computed by the calculation thread (slot A
// for the source, B for the destination). Made once and kept for the run; the thread must
// be stopped before the dialog goes, since its completion handlers point here.
class TEditColor : public QDialog {
    Q_OBJECT
public:
    TEditColor(const KivColor& colorSpace, KivPlaneQueue& calcThread, QWidget* parent = nullptr);
    ~TEditColor() override;

    // Written by the caller before showing: source R, G, B, destination R, G, B.
    std::array<int, 6> InputColors { -1, -1, -1, -1, -1, -1 };
    // The pair to edit, before showing: source R, G, B, destination R, G, B, and whether it has two colors.
    void SetPair(const std::array<int, 6>& colors, bool twoColors);
    bool TwoColors() const; // as the dialog was left
    // Also written before showing: the document's display conversion (null for none). The swatches
    // show their colors through it; the numbers stay the picture's own.
    std::shared_ptr<const KivDisplayTransform> Display;

    ChannelRanges SourceRanges {};
    ChannelRanges DestRanges {};
    QImage SourcePlane;
    QImage DestPlane;
    QImage Marker; // with an alpha channel: transparent where the resource has its top-left color
    bool Updating = false;
    bool SourcePlaneValid = false;
    bool DestPlaneValid = false;
    KivRgbInts SourceOld { -1, -1, -1 };
    KivRgbInts SourceNew { -1, -1, -1 };
    KivRgbInts DestOld { -1, -1, -1 };
    KivRgbInts DestNew { -1, -1, -1 };

    // Controls.
    QWidget* Panel1; // bottom panel
    QCheckBox* CheckBox1; // "Two colors"
    QPushButton *BitBtn1, *BitBtn2, *BitBtn3, *BitBtn4;
    QPushButton *ButtonCancel, *ButtonOK;
    QGroupBox *GroupBoxS, *GroupBoxD;
    QFrame *BevelS, *BevelD;
    QWidget *PaintBoxGradS, *PaintBoxGradD;
    QLabel *ImageS_A, *ImageS_B, *ImageD_A, *ImageD_B;
    QLabel *LabelSR_A, *LabelSG_A, *LabelSB_A, *LabelSR_B, *LabelSG_B, *LabelSB_B;
    QLabel *LabelDR_A, *LabelDG_A, *LabelDB_A, *LabelDR_B, *LabelDG_B, *LabelDB_B;
    TRadioGroup *RadioGroupS, *RadioGroupD;
    QGroupBox *GroupBoxChannelsS, *GroupBoxChannelsD;
    QRadioButton *RadioButtonSR, *RadioButtonSG, *RadioButtonSB, *RadioButtonDR, *RadioButtonDG, *RadioButtonDB;
    QScrollBar *ScrollBarSR, *ScrollBarSG, *ScrollBarSB, *ScrollBarDR, *ScrollBarDG, *ScrollBarDB;
    QLineEdit *EditSR, *EditSG, *EditSB, *EditDR, *EditDG, *EditDB;

    // The text of an entry: general format, at most 12 significant digits, trailing zeros
    // dropped, the user's decimal separator.
    static QString FormatValue(long double value);
    // Reads an entry's text (surrounding blanks allowed) with the user's decimal separator;
    // false when it is not a finite number.
    static bool ReadValue(const QString& text, long double& value);

    // The operations of the two halves.
    void SetSourceSpace();
    void SetDestSpace();
    void PaintSourceOld();
    void PaintDestOld();
    void PaintSourceNew();
    void PaintDestNew();
    void ReadSourceEntries();
    void ReadDestEntries();
    void ShowSourceInSpace();
    void ShowDestInSpace();
    void RequestSourcePlane();
    void RequestDestPlane();
    void SourcePlaneDone(const KivPicture& result);
    void DestPlaneDone(const KivPicture& result);

    // Event handlers.
    void RadioGroupSClick();
    void RadioGroupDClick();
    void RadioButtonClickS();
    void RadioButtonClickD();
    void ScrollBarChange(QScrollBar* bar);
    void EditChange(QLineEdit* edit);
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();
    void CheckBox1Click();
    void PaintBoxGradSPaint();
    void PaintBoxGradDPaint();
    void PaintBoxGradSMouseDown(int x, int y);
    void PaintBoxGradDMouseDown(int x, int y);
    // Key down in an entry of a half: true when the key is consumed (Enter reads the
    // half's entries and never reaches the dialog's default button).
    bool EditSRKeyDown(int key);
    bool EditDRKeyDown(int key);

signals:
    // The new colors or the two-colors box changed while the dialog is open.
    void pairChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // One half's controls and fields, so that both halves share one implementation.
    struct Half {
        int Queue = 0; // its plane in the plane queue
        QGroupBox* Group = nullptr;
        QWidget* PaintBox = nullptr;
        QLabel* ImageOld = nullptr;
        QLabel* ImageNew = nullptr;
        std::array<QLabel*, 3> LabelsOld {};
        std::array<QLabel*, 3> LabelsNew {};
        TRadioGroup* Spaces = nullptr;
        std::array<QRadioButton*, 3> Channels {};
        std::array<QScrollBar*, 3> Scrolls {};
        std::array<QLineEdit*, 3> Edits {};
        ChannelRanges* Ranges = nullptr;
        QImage* Plane = nullptr;
        bool* PlaneValid = nullptr;
        KivRgbInts* Old = nullptr;
        KivRgbInts* New = nullptr;
    };

    void FormCreate();
    void FormShow();
    // The constructor's parts.
    void BuildHalves();
    void BuildBottomPanel();
    void ConnectControls();
    void BuildHalf(Half& half, QGroupBox* group, bool source);
    void LayoutBottom();
    Half* HalfOf(const QObject* control);

    void SetSpace(Half& half);
    void PaintSwatch(QLabel* image, const std::array<QLabel*, 3>& labels, const KivRgbInts& color);
    void ReadEntries(Half& half);
    void ShowInSpace(Half& half);
    void RequestPlane(Half& half);
    void PlaneDone(Half& half, const KivPicture& result);
    void PaintPlane(Half& half);
    void PickFromPlane(Half& half, int x, int y);
    int FixedChannel(const Half& half) const;
    void WriteEntry(QLineEdit* edit, long double value);

    const KivColor& ColorSpace;
    KivPlaneQueue& CalcThread;
    Half S, D;
    bool Placed = false; // centred on the main window at the first opening
};
