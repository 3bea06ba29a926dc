/*
 * Runs the Edit Colors dialog, in which a source half and a destination half each let the user
 * pick a new RGB color beside an old one, through one of nine color spaces. The Half struct points
 * each half at its own widgets and dialog fields, so one routine serves both sides. The entries
 * hold a half's color. Sliders and plane clicks write entries, and every entry change runs
 * ReadEntries, which converts through ColorSpace into New, sets the sliders and repaints. A change
 * of the fixed channel's entry also posts a gradient plane to KivPlaneQueue, whose result returns
 * through PlaneDone. The Updating flag keeps sliders and entries from driving each other round,
 * and SetPair must come before the dialog is shown, since showing copies its colors into Old and
 * New.
 */
#include "colorspace/qt/Color.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>

#include "base/KivError.h"
#include "base/qt/KivPaintBox.h"
#include "picture/KivPicture.h"
#include "resources/KivResources.h"

namespace {

// Client widths with and without the destination half, and the shift of the left edge
// between the two; the outer widths are these plus the window manager's border.
constexpr int WideWidth = 792;
constexpr int NarrowWidth = 396;
constexpr int WidthShift = 202;
// Both widths share this height, and setFixedSize always pins the dialog to one of the two sizes,
// so the user cannot resize it.
constexpr int ClientHeight = 422;
// One plane pixel per slider step: positions 0..255 on each free channel map to pixels 0..255.
constexpr int PlaneSize = 256;
constexpr int SwatchSize = 68;

// The position of a name is the id the radio group reports, which goes to ColorSpace as the space
// number, and its first three letters become the channel captions; "HSB" gives H, S and B.
const char* const SpaceNames[] = { "RGB", "HSB", "HLS", "HWB", "HSI", "XYZ", "LAB", "LCH", "UCS" };

// The gradient box: its painting and mouse presses go to the dialog.

// floor(x + 0.5) limited to lo..hi, tested before any integer conversion so that a huge
// or undefined value cannot reach one; NaN gives lo.
int RoundLimit(long double x, int lo, int hi)
{
    // Example: 254.6 gives t 255.1, at or above hi, so 255; 3.49 gives 3.99, which floors to 3;
    // -0.7 gives -0.2, below lo, so 0.
    const long double t = x + 0.5L;
    if (!(t >= lo))
        return lo;
    if (t >= hi)
        return hi;
    return static_cast<int>(std::floor(t));
}

long double Limit(long double x, long double lo, long double hi) { return std::min(std::max(x, lo), hi); }

// The -1 entries that ReadEntries stores for an unreadable or unconvertible color fail this test.
bool ColorValid(const KivRgbInts& c)
{
    return std::all_of(c.begin(), c.end(), [](int v) { return v >= 0 && v <= 255; });
}

// Black with a red cross from corner to corner, 3 pixels wide.
void PaintCross(QPaintDevice& device, int width, int height)
{
    // Marks a swatch or plane that has no color to show.
    QPainter painter(&device);
    painter.fillRect(0, 0, width, height, Qt::black);
    painter.setPen(QPen(Qt::red, 3));
    painter.drawLine(0, 0, width - 1, height - 1);
    painter.drawLine(0, height - 1, width - 1, 0);
}

// An arrow for the copy buttons, pointing along (dx, dy).
QIcon ArrowIcon(int dx, int dy, const QColor& color)
{
    // Matches the 14 by 14 icon size the buttons are given.
    const int size = 14;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(size / 2.0, size / 2.0);
    // The path below points down, and Qt turns clockwise on screen, so -90 points it right, 90
    // left and 180 up, while (0, 1) leaves it down.
    painter.rotate(dx > 0 ? -90 : dx < 0 ? 90 : dy < 0 ? 180 : 0);
    // Pointing down: a shaft and a head.
    QPainterPath path;
    path.moveTo(-2, -6);
    path.lineTo(2, -6);
    path.lineTo(2, 0);
    path.lineTo(6, 0);
    path.lineTo(0, 6);
    path.lineTo(-6, 0);
    path.lineTo(-2, 0);
    path.closeSubpath();
    painter.fillPath(path, color);
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QLabel* MakeLabel(const QString& text, QWidget* parent, int x, int y, bool bold = false)
{
    auto* label = new QLabel(text, parent);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    label->move(x, y);
    // Sizes the label to its text; the parent owns and deletes it.
    label->adjustSize();
    return label;
}

} // namespace

TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent)
    , Buttons(new QButtonGroup(this))
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 2, 2, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(0);
    // Rows per column, rounded up: nine spaces in two columns give five rows, so items 0 to 4 fill
    // the first column and 5 to 8 the second.
    const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        // Spaces are dropped, so "Color space" item 3 is named "ColorspaceItem3".
        button->setObjectName(QString("%1Item%2").arg(title).arg(i).remove(' '));
        // The id equals the item's position, which is how ItemIndex and Item map indexes to
        // buttons.
        Buttons->addButton(button, i);
        // Filled column by column.
        grid->addWidget(button, i % rows, i / rows);
    }
    // The stretch row below the last button keeps the buttons packed at the top.
    grid->setRowStretch(rows, 1);
    // Checking the first item means ItemIndex starts at 0 rather than -1, before any handler is
    // connected.
    if (!items.isEmpty())
        Item(0)->setChecked(true);
}

// -1 when no button is checked.
int TRadioGroup::ItemIndex() const { return Buttons->checkedId(); }

void TRadioGroup::SetItemIndex(int index)
{
    // An id with no button gives null and is ignored.
    if (QRadioButton* button = Item(index))
        button->setChecked(true);
}

QString TRadioGroup::ItemText(int index) const
{
    const QRadioButton* button = Item(index);
    return button ? button->text() : QString();
}

// The cast holds because the constructor adds only radio buttons.
QRadioButton* TRadioGroup::Item(int index) const { return static_cast<QRadioButton*>(Buttons->button(index)); }

int TRadioGroup::Count() const { return static_cast<int>(Buttons->buttons().size()); }

QString TEditColor::FormatValue(long double value)
{
    // Negative zero compares equal to zero and is replaced by a positive one.
    if (value == 0)
        value = 0; // no "-0"
    char buffer[64];
    // General format with 12 significant digits: 1/3 becomes 0.333333333333, and 1e-20 stays in
    // exponent form, which ReadValue accepts back.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 12);
    QString text = QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
    const QLocale locale;
    // The locale's decimal point and minus sign replace the C ones, so a comma locale shows -2.5
    // as -2,5.
    text.replace('.', locale.decimalPoint());
    if (text.startsWith('-'))
        text.replace(0, 1, locale.negativeSign());
    return text;
}

bool TEditColor::ReadValue(const QString& text, long double& value)
{
    const QLocale locale;
    QString t = text.trimmed();
    const QString point = locale.decimalPoint();
    // Only the user's separator counts: where it is a comma a dot is a group separator,
    // and guessing what "1.000" means would be worse than refusing it.
    if (point != "." && t.contains('.'))
        return false;
    // With a comma point, "-2,5" becomes "-2.5" here.
    t.replace(point, ".");
    // A locale minus sign other than '-' is mapped back so from_chars sees an ASCII sign.
    if (locale.negativeSign() != "-" && t.startsWith(locale.negativeSign()))
        t.replace(0, locale.negativeSign().size(), "-");
    // One leading plus is dropped; "+-3" is refused.
    if (t.startsWith('+')) {
        t.remove(0, 1);
        if (t.startsWith('-'))
            return false;
    }
    const std::string s = t.toStdString();
    // After that, a second plus ("++3") or a space after it ("+ 3") is refused, and an empty
    // string never reaches from_chars.
    if (s.empty() || s.front() == '+' || s.front() == ' ')
        return false;
    // from_chars would take "inf", "nan" and "1e5" alike; only digits, sign, point and
    // exponent may pass.
    if (s.find_first_not_of("0123456789.-eE") != std::string::npos)
        return false;
    long double x = 0;
    // The parse must consume the whole string, so "1.2.3" or "3-" fail, and a lone "-" or an
    // exponent beyond long double's range fails with an error code.
    const auto result = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size() || !std::isfinite(x))
        return false;
    // On failure value is left as it was.
    value = x;
    return true;
}

TEditColor::TEditColor(const KivColor& colorSpace, KivPlaneQueue& calcThread, QWidget* parent)
    : QDialog(parent,
          Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
              | Qt::WindowCloseButtonHint)
    , ColorSpace(colorSpace)
    , CalcThread(calcThread)
{
    setObjectName("EditColor");
    setWindowTitle("Edit Colors");
    // Starts wide, matching the Two colors box checked in BuildBottomPanel.
    setFixedSize(WideWidth, ClientHeight);

    // Order matters: BuildBottomPanel sets up BitBtn1 and BitBtn2, which BuildHalf creates,
    // ConnectControls needs every widget, FormCreate reads the radio groups, and LayoutBottom
    // places Panel1.
    BuildHalves();
    BuildBottomPanel();
    ConnectControls();
    FormCreate();
    LayoutBottom();
}

// The source and destination halves, and their controls by name.
void TEditColor::BuildHalves()
{
    GroupBoxS = new QGroupBox("Source color", this);
    GroupBoxS->setObjectName("GroupBoxS");
    GroupBoxS->setGeometry(4, 2, 388, 380);
    // The destination box begins at 400 while the source box ends at 392, so NarrowWidth 396 shows
    // the source half alone.
    GroupBoxD = new QGroupBox("Destination color", this);
    GroupBoxD->setObjectName("GroupBoxD");
    GroupBoxD->setGeometry(400, 2, 388, 380);
    BuildHalf(S, GroupBoxS, true);
    BuildHalf(D, GroupBoxD, false);

    // These named fields alias the widgets held in S and D; both names reach the same objects.
    PaintBoxGradS = S.PaintBox;
    PaintBoxGradD = D.PaintBox;
    ImageS_A = S.ImageOld;
    ImageS_B = S.ImageNew;
    ImageD_A = D.ImageOld;
    ImageD_B = D.ImageNew;
    LabelSR_A = S.LabelsOld[0], LabelSG_A = S.LabelsOld[1], LabelSB_A = S.LabelsOld[2];
    LabelSR_B = S.LabelsNew[0], LabelSG_B = S.LabelsNew[1], LabelSB_B = S.LabelsNew[2];
    LabelDR_A = D.LabelsOld[0], LabelDG_A = D.LabelsOld[1], LabelDB_A = D.LabelsOld[2];
    LabelDR_B = D.LabelsNew[0], LabelDG_B = D.LabelsNew[1], LabelDB_B = D.LabelsNew[2];
    RadioGroupS = S.Spaces;
    RadioGroupD = D.Spaces;
    RadioButtonSR = S.Channels[0], RadioButtonSG = S.Channels[1], RadioButtonSB = S.Channels[2];
    RadioButtonDR = D.Channels[0], RadioButtonDG = D.Channels[1], RadioButtonDB = D.Channels[2];
    ScrollBarSR = S.Scrolls[0], ScrollBarSG = S.Scrolls[1], ScrollBarSB = S.Scrolls[2];
    ScrollBarDR = D.Scrolls[0], ScrollBarDG = D.Scrolls[1], ScrollBarDB = D.Scrolls[2];
    EditSR = S.Edits[0], EditSG = S.Edits[1], EditSB = S.Edits[2];
    EditDR = D.Edits[0], EditDG = D.Edits[1], EditDB = D.Edits[2];
}

// The bottom panel: Two colors, the copy arrows, OK and Cancel.
void TEditColor::BuildBottomPanel()
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    CheckBox1 = new QCheckBox("Two colors", Panel1);
    CheckBox1->setObjectName("CheckBox1");
    // Checked before ConnectControls, so CheckBox1Click does not run during construction.
    CheckBox1->setChecked(true);
    const QColor arrow = palette().color(QPalette::ButtonText);
    BitBtn3 = new QPushButton(Panel1);
    BitBtn3->setObjectName("BitBtn3");
    BitBtn3->setIcon(ArrowIcon(1, 0, arrow));
    BitBtn3->setToolTip("Copy the old source color to the new destination color");
    BitBtn4 = new QPushButton(Panel1);
    BitBtn4->setObjectName("BitBtn4");
    BitBtn4->setIcon(ArrowIcon(-1, 0, arrow));
    BitBtn4->setToolTip("Copy the old destination color to the new source color");
    ButtonCancel = new QPushButton("Cancel", Panel1);
    ButtonCancel->setObjectName("ButtonCancel");
    ButtonOK = new QPushButton("OK", Panel1);
    ButtonOK->setObjectName("ButtonOK");
    ButtonOK->setDefault(true);
    // BitBtn1 and BitBtn2 come from BuildHalf. With autoDefault off, a focused arrow button cannot
    // become the default, so Enter still goes to OK.
    for (QPushButton* button : { BitBtn1, BitBtn2, BitBtn3, BitBtn4 }) {
        button->setAutoDefault(false);
        button->setIconSize(QSize(14, 14));
    }
    ButtonCancel->setAutoDefault(false);
}

// The controls to their handlers, and the planes to their slots.
void TEditColor::ConnectControls()
{
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    // idToggled fires for the button turned off and for the one turned on; acting only on the
    // latter runs the handler once per switch.
    connect(S.Spaces->Buttons, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            RadioGroupSClick();
    });
    connect(D.Spaces->Buttons, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            RadioGroupDClick();
    });
    for (Half* half : { &S, &D }) {
        for (int k = 0; k < 3; ++k) {
            QRadioButton* channel = half->Channels[k];
            const bool source = half == &S;
            // The three channel buttons of a half share one parent box, so they exclude one
            // another, and only the newly checked one posts a plane.
            connect(channel, &QRadioButton::toggled, this, [this, source](bool on) {
                if (!on)
                    return;
                if (source)
                    RadioButtonClickS();
                else
                    RadioButtonClickD();
            });
            QScrollBar* bar = half->Scrolls[k];
            // The bar is captured so ScrollBarChange can find its half and channel.
            connect(bar, &QScrollBar::valueChanged, this, [this, bar] { ScrollBarChange(bar); });
            QLineEdit* edit = half->Edits[k];
            connect(edit, &QLineEdit::textChanged, this, [this, edit] { EditChange(edit); });
            // Lets eventFilter see Enter in each entry.
            edit->installEventFilter(this);
        }
        // BuildHalf creates every PaintBox as a KivPaintBox, so this cast holds.
        auto* box = static_cast<KivPaintBox*>(half->PaintBox);
        const bool source = half == &S;
        box->OnPaint = [this, source](QPaintEvent*) {
            if (source)
                PaintBoxGradSPaint();
            else
                PaintBoxGradDPaint();
        };
        box->OnMouseDown = [this, source](QMouseEvent* event) {
            // Fractional positions are floored to the pixel under the pointer.
            const int x = static_cast<int>(std::floor(event->position().x()));
            const int y = static_cast<int>(std::floor(event->position().y()));
            if (source)
                PaintBoxGradSMouseDown(x, y);
            else
                PaintBoxGradDMouseDown(x, y);
        };
    }
    // Queues 0 and 1 match the Half::Queue values set in BuildHalf.
    CalcThread.SetOnGradientPlane(0, [this](const KivPicture& result) { SourcePlaneDone(result); });
    CalcThread.SetOnGradientPlane(1, [this](const KivPicture& result) { DestPlaneDone(result); });
}

TEditColor::~TEditColor()
{
    // The children go after this body; nothing they signal while going may reach the half
    // destroyed dialog (nor the color-space object, which its owner may have freed already).
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
}

void TEditColor::BuildHalf(Half& half, QGroupBox* group, bool source)
{
    const QString side = source ? "S" : "D";
    half.Queue = source ? 0 : 1;
    half.Group = group;
    // Each half points at the dialog fields of its side, so SetSpace, ReadEntries and the plane
    // routines work on either.
    half.Ranges = source ? &SourceRanges : &DestRanges;
    half.Plane = source ? &SourcePlane : &DestPlane;
    half.PlaneValid = source ? &SourcePlaneValid : &DestPlaneValid;
    half.Old = source ? &SourceOld : &DestOld;
    half.New = source ? &SourceNew : &DestNew;

    auto* bevel = new QFrame(group);
    bevel->setObjectName("Bevel" + side);
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setLineWidth(1);
    // A 258-pixel square: one pixel of sunken frame round the 256-pixel box placed at (1, 1).
    bevel->setGeometry(6, 22, PlaneSize + 2, PlaneSize + 2);
    (source ? BevelS : BevelD) = bevel;
    auto* box = new KivPaintBox(bevel);
    box->setObjectName("PaintBoxGrad" + side);
    box->setGeometry(1, 1, PlaneSize, PlaneSize);
    box->setCursor(Qt::CrossCursor);
    // PaintPlane covers the whole box with the plane image, so Qt need not erase it first.
    box->setAttribute(Qt::WA_OpaquePaintEvent);
    half.PaintBox = box;

    // Old and New, one above the other, with the copy button between them.
    const int column = 270;
    const char* const channelNames[] = { "R", "G", "B" };
    auto swatch = [&](const QString& name, const QString& caption, int top, std::array<QLabel*, 3>& values) {
        auto* image = new QLabel(group);
        image->setObjectName(name);
        image->setFrameShape(QFrame::Box);
        image->setLineWidth(1);
        image->setGeometry(column, top, SwatchSize + 2, SwatchSize + 2);
        MakeLabel(caption, group, column + SwatchSize + 6, top, true);
        for (int k = 0; k < 3; ++k) {
            MakeLabel(channelNames[k], group, column + SwatchSize + 6, top + 18 + 17 * k);
            QLabel* value = MakeLabel("000", group, column + SwatchSize + 18, top + 18 + 17 * k);
            // name.right(1) is A or B, so the source's old red value becomes LabelSR_A.
            value->setObjectName(QString("Label%1%2_%3").arg(side, channelNames[k], name.right(1)));
            value->setMinimumWidth(24);
            values[k] = value;
        }
        return image;
    };
    // Old at top 22, New at 22 + 68 + 28 = 118, and the copy button at 95 between them.
    half.ImageOld = swatch("Image" + side + "_A", "Old", 22, half.LabelsOld);
    QPushButton*& copy = source ? BitBtn1 : BitBtn2;
    copy = new QPushButton(group);
    copy->setObjectName(source ? "BitBtn1" : "BitBtn2");
    copy->setIcon(ArrowIcon(0, 1, palette().color(QPalette::ButtonText)));
    copy->setToolTip(source ? "Copy the old source color to the new one"
                            : "Copy the old destination color to the new one");
    copy->setGeometry(column - 1, 22 + SwatchSize + 5, 72, 18);
    half.ImageNew = swatch("Image" + side + "_B", "New", 22 + SwatchSize + 28, half.LabelsNew);

    QStringList names;
    for (const char* name : SpaceNames)
        names << name;
    half.Spaces = new TRadioGroup("Color space", names, 2, group);
    half.Spaces->setObjectName("RadioGroup" + side);
    // Starts at x 266, stops 4 pixels short of the group's 388 width (118 wide), and sits below
    // New at 22 + 136 + 34 = 192.
    half.Spaces->setGeometry(column - 4, 22 + 2 * SwatchSize + 34, 388 - 4 - (column - 4), 104);

    auto* channels = new QGroupBox("Color channels", group);
    channels->setObjectName("GroupBoxChannels" + side);
    // Below the plane: 22 + 256 + 8 = 286.
    channels->setGeometry(6, 22 + PlaneSize + 8, 376, 90);
    (source ? GroupBoxChannelsS : GroupBoxChannelsD) = channels;
    for (int k = 0; k < 3; ++k) {
        const int top = 22 + 22 * k;
        auto* radio = new QRadioButton(channelNames[k], channels);
        radio->setObjectName(QString("RadioButton%1%2").arg(side, channelNames[k]));
        radio->setGeometry(10, top, 34, 20);
        half.Channels[k] = radio;
        auto* bar = new QScrollBar(Qt::Horizontal, channels);
        bar->setObjectName(QString("ScrollBar%1%2").arg(side, channelNames[k]));
        // The bar's 0..255 matches the plane's pixels; ReadEntries and ScrollBarChange scale it to
        // the space's channel range.
        bar->setRange(0, 255);
        bar->setPageStep(16);
        bar->setGeometry(42, top + 2, 256, 17);
        half.Scrolls[k] = bar;
        auto* edit = new QLineEdit(channels);
        edit->setObjectName(QString("Edit%1%2").arg(side, channelNames[k]));
        edit->setGeometry(304, top, 60, 21);
        half.Edits[k] = edit;
    }
    // Channel 0 starts as the fixed one, before any handler is connected.
    half.Channels[0]->setChecked(true);
}

void TEditColor::FormCreate()
{
    // Qt widgets are double-buffered already; the group boxes need nothing more.
    ColorSpace.SpaceRanges(RadioGroupS->ItemIndex(), SourceRanges);
    ColorSpace.SpaceRanges(RadioGroupD->ItemIndex(), DestRanges);
    Updating = false;
    SourcePlaneValid = false;
    DestPlaneValid = false;
    // Until its first job comes back a plane shows the dialog's face.
    SourcePlane = QImage(PlaneSize, PlaneSize, QImage::Format_RGB32);
    // With PlaneValid false the marker stays off this placeholder.
    SourcePlane.fill(palette().color(QPalette::Window));
    // QImage copies share pixels until written, and PlaneDone's scanLine writes separate the two
    // planes.
    DestPlane = SourcePlane;
    // Without the resource Marker stays null and PaintPlane draws no marker.
    const QImage marker = KivLoadBitmapResource(1005);
    if (!marker.isNull()) {
        Marker = marker.convertToFormat(QImage::Format_ARGB32);
        // The top-left pixel's color is the key; every pixel of that color becomes fully
        // transparent.
        const QRgb transparent = Marker.pixel(0, 0);
        for (int y = 0; y < Marker.height(); ++y)
            for (int x = 0; x < Marker.width(); ++x)
                if (Marker.pixel(x, y) == transparent)
                    Marker.setPixel(x, y, qRgba(0, 0, 0, 0));
    }
}

void TEditColor::FormShow()
{
    // The first three input colors are the source and the last three the destination; Old and New
    // start equal.
    SourceOld = SourceNew = { InputColors[0], InputColors[1], InputColors[2] };
    DestOld = DestNew = { InputColors[3], InputColors[4], InputColors[5] };
    PaintSourceOld();
    PaintSourceNew();
    PaintDestOld();
    PaintDestNew();
    // Writing the entries reaches EditChange, which converts them and posts a plane when the fixed
    // channel's entry changes.
    ShowSourceInSpace();
    ShowDestInSpace();
}

void TEditColor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only shows made by the program, not ones the window system makes, reload the input colors.
    if (!event->spontaneous())
        FormShow();
    // From now on CheckBox1Click moves the dialog itself.
    Placed = true;
}

void TEditColor::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Keeps OK and Cancel at the right edge after the width switches.
    LayoutBottom();
}

// The bottom panel: the check box at the left, the two copy buttons where the halves
// meet, Cancel and OK at the right edge.
void TEditColor::LayoutBottom()
{
    // Just below the group boxes, which end at 2 + 380 = 382.
    const int top = 386;
    Panel1->setGeometry(0, top, width(), height() - top);
    CheckBox1->setGeometry(12, 6, 120, 25);
    // Centred on the 396 line where the halves meet: 367..392 and 400..425.
    BitBtn3->setGeometry(WideWidth / 2 - 29, 6, 25, 25);
    BitBtn4->setGeometry(WideWidth / 2 + 4, 6, 25, 25);
    // OK ends 8 pixels from the right edge, and Cancel sits 8 pixels left of OK.
    ButtonOK->setGeometry(width() - 8 - 75, 6, 75, 25);
    ButtonCancel->setGeometry(width() - 8 - 75 - 8 - 75, 6, 75, 25);
}

TEditColor::Half* TEditColor::HalfOf(const QObject* control)
{
    for (Half* half : { &S, &D })
        for (int k = 0; k < 3; ++k)
            if (control == half->Edits[k] || control == half->Scrolls[k] || control == half->Channels[k])
                return half;
    // Controls outside the two halves' channel rows give null.
    return nullptr;
}

int TEditColor::FixedChannel(const Half& half) const
{
    for (int k = 0; k < 3; ++k)
        if (half.Channels[k]->isChecked())
            return k;
    // Callers skip their work on -1.
    return -1;
}

void TEditColor::WriteEntry(QLineEdit* edit, long double value)
{
    // setText fires textChanged, so each written value is read back through EditChange.
    edit->setText(FormatValue(value));
    // A long number shows its leading digits.
    edit->setCursorPosition(0);
}

// Taking the space: captions, ranges, New shown in the space.
void TEditColor::SetSpace(Half& half)
{
    const QString name = half.Spaces->ItemText(half.Spaces->ItemIndex());
    // The first three letters of the space name, e.g. L, A and B for LAB.
    for (int k = 0; k < 3; ++k)
        half.Channels[k]->setText(name.mid(k, 1));
    // The ranges are refreshed before ShowInSpace, whose slider positions depend on them.
    ColorSpace.SpaceRanges(half.Spaces->ItemIndex(), *half.Ranges);
    ShowInSpace(half);
}

void TEditColor::PaintSwatch(QLabel* image, const std::array<QLabel*, 3>& labels, const KivRgbInts& color)
{
    QPixmap pixmap(SwatchSize, SwatchSize);
    if (ColorValid(color)) {
        int red = color[0], green = color[1], blue = color[2];
        // Display, when set, changes only the painted pixels; the labels keep the color's own
        // values.
        if (Display)
            Display->ConvertRgb(red, green, blue);
        pixmap.fill(QColor(red, green, blue));
        for (int k = 0; k < 3; ++k)
            labels[k]->setText(QString::number(color[k]));
    } else {
        PaintCross(pixmap, SwatchSize, SwatchSize);
        for (QLabel* label : labels)
            label->clear();
    }
    image->setPixmap(pixmap);
}

void TEditColor::ReadEntries(Half& half)
{
    // A cleared entry reads as zero.
    for (QLineEdit* edit : half.Edits)
        if (edit->text().isEmpty())
            edit->setText("0");
    std::array<long double, 3> values {};
    bool valid = true;
    // Stops at the first entry that does not parse.
    for (int k = 0; k < 3 && valid; ++k)
        valid = ReadValue(half.Edits[k]->text(), values[k]);
    if (valid) {
        try {
            const ColorTriple in { values[0], values[1], values[2] };
            ColorTriple rgb {};
            // A KivError from the conversion counts as an invalid color.
            ColorSpace.SpaceToRgb(in, rgb, half.Spaces->ItemIndex());
            // Results outside RGB are clipped: 255.4 gives 255 and -3 gives 0.
            for (int k = 0; k < 3; ++k)
                (*half.New)[k] = RoundLimit(rgb[k], 0, 255);
        } catch (const KivError&) {
            valid = false;
        }
    }
    // The -1 triple fails ColorValid, so the swatch shows the cross.
    if (!valid) {
        *half.New = { -1, -1, -1 };
    } else if (!Updating) {
        Updating = true;
        const ChannelRanges& r = *half.Ranges;
        for (int k = 0; k < 3; ++k) {
            const long double span = r[2 * k + 1] - r[2 * k];
            // Example: range 0..100 and value 25 give 25 / 100 * 255 = 63.75, rounded to slider
            // 64; an empty range puts the slider at 0.
            const long double t = span > 0 ? (values[k] - r[2 * k]) / span * 255 : 0;
            half.Scrolls[k]->setValue(RoundLimit(t, 0, 255));
        }
        Updating = false;
    }
    PaintSwatch(half.ImageNew, half.LabelsNew, *half.New);
    // Repaints the plane so its marker follows the entries.
    half.PaintBox->update();
    emit pairChanged();
}

void TEditColor::ShowInSpace(Half& half)
{
    // Clearing the entries fires textChanged, and the ReadEntries that follows rewrites *half.New,
    // so the color is copied first.
    const KivRgbInts remembered = *half.New;
    for (QLineEdit* edit : half.Edits)
        edit->setText(QString());
    // The -1 triple of an invalid color skips conversion, leaving whatever ReadEntries made of the
    // cleared entries.
    if (std::all_of(remembered.begin(), remembered.end(), [](int v) { return v >= 0 && v <= 255.5; })) {
        const ColorTriple rgb { static_cast<long double>(remembered[0]), static_cast<long double>(remembered[1]),
            static_cast<long double>(remembered[2]) };
        ColorTriple out {};
        try {
            ColorSpace.RgbToSpace(rgb, out, half.Spaces->ItemIndex());
            for (int k = 0; k < 3; ++k)
                WriteEntry(half.Edits[k], out[k]);
        } catch (const KivError&) {
            // Left at "0": the entries are read as they are.
        }
    }
    // New is recomputed from the written 12-digit entries, so it becomes the color as the space
    // gives it back.
    ReadEntries(half);
}

void TEditColor::RequestPlane(Half& half)
{
    const int k = FixedChannel(half);
    long double value = 0;
    // With no fixed channel or an unreadable fixed entry, the cross is painted into the plane
    // image instead of posting.
    if (k < 0 || !ReadValue(half.Edits[k]->text(), value)) {
        PaintCross(*half.Plane, PlaneSize, PlaneSize);
    } else {
        const ChannelRanges& r = *half.Ranges;
        KivPlaneRequest request;
        std::copy(r.begin(), r.end(), request.Ranges);
        // The fixed value is held inside its channel range.
        request.Fixed = Limit(value, r[2 * k], r[2 * k + 1]);
        request.Axis = k;
        request.Space = half.Spaces->ItemIndex();
        CalcThread.PostGradientPlane(half.Queue, request);
    }
    *half.PlaneValid = false;
    // The plane is marked invalid, so until the answer comes the old image, or the cross, is shown
    // without a marker.
    half.PaintBox->update();
}

void TEditColor::PlaneDone(Half& half, const KivPicture& result)
{
    // A newer request of this plane is pending, so this result is stale.
    if (!CalcThread.GradientPlaneCurrent(half.Queue))
        return;
    if (result.Width() != PlaneSize || result.Height() != PlaneSize)
        return;
    QImage& plane = *half.Plane;
    for (int y = 0; y < PlaneSize; ++y) {
        const std::uint8_t* from = result.Row(y);
        auto* to = reinterpret_cast<QRgb*>(plane.scanLine(y));
        // Result pixels are 3 bytes each, in blue, green, red order.
        for (int x = 0; x < PlaneSize; ++x, from += 3)
            to[x] = qRgb(from[2], from[1], from[0]);
    }
    *half.PlaneValid = true;
    half.PaintBox->update();
}

void TEditColor::PaintPlane(Half& half)
{
    QPainter painter(half.PaintBox);
    // Drawn every time, even when stale, because the box does not erase itself.
    painter.drawImage(0, 0, *half.Plane);
    if (!*half.PlaneValid)
        return;
    const int fixed = FixedChannel(half);
    if (fixed < 0)
        return;
    const ChannelRanges& r = *half.Ranges;
    long double values[3];
    for (int k = 0; k < 3; ++k) {
        // Any unreadable entry leaves the plane without a marker.
        if (!ReadValue(half.Edits[k]->text(), values[k]))
            return;
        values[k] = Limit(values[k], r[2 * k], r[2 * k + 1]);
    }
    int coordinate[2] = { 0, 0 }; // y from the lower-numbered free channel, then x
    int n = 0;
    for (int k = 0; k < 3; ++k) {
        if (k == fixed)
            continue;
        // Example: range 0..360 and value 90 give step 360 / 255 and t 63.75, so pixel 63.
        const long double step = (r[2 * k + 1] - r[2 * k]) / 255;
        const long double t = step > 0 ? (values[k] - r[2 * k]) / step : 0;
        // Truncated toward zero; t is 0..255 here.
        coordinate[n++] = std::clamp(static_cast<int>(Limit(t, 0, 255)), 0, 255);
    }
    // The marker is centred on the point: x from the second free channel, y from the first.
    if (!Marker.isNull())
        painter.drawImage(coordinate[1] - Marker.width() / 2, coordinate[0] - Marker.height() / 2, Marker);
}

void TEditColor::PickFromPlane(Half& half, int x, int y)
{
    const int fixed = FixedChannel(half);
    if (fixed < 0)
        return;
    // Keeps a press on the box's edge inside the plane.
    x = std::clamp(x, 0, PlaneSize - 1);
    y = std::clamp(y, 0, PlaneSize - 1);
    const ChannelRanges& r = *half.Ranges;
    bool first = true;
    for (int k = 0; k < 3; ++k) {
        if (k == fixed)
            continue;
        const long double step = (r[2 * k + 1] - r[2 * k]) / 255;
        // The first free channel takes y and the second x, inverting PaintPlane: with range
        // 0..100, y 51 writes 20. The fixed channel's entry is not written, so a pick moves the
        // marker and New but posts no plane.
        WriteEntry(half.Edits[k], r[2 * k] + step * (first ? y : x));
        first = false;
    }
}

// Per-side entry points onto the shared Half routines.
void TEditColor::SetSourceSpace() { SetSpace(S); }
void TEditColor::SetDestSpace() { SetSpace(D); }
void TEditColor::PaintSourceOld() { PaintSwatch(ImageS_A, S.LabelsOld, SourceOld); }
void TEditColor::PaintDestOld() { PaintSwatch(ImageD_A, D.LabelsOld, DestOld); }

void TEditColor::PaintSourceNew()
{
    PaintSwatch(ImageS_B, S.LabelsNew, SourceNew);
    PaintBoxGradS->update();
    emit pairChanged();
}

void TEditColor::PaintDestNew()
{
    PaintSwatch(ImageD_B, D.LabelsNew, DestNew);
    PaintBoxGradD->update();
    emit pairChanged();
}

void TEditColor::ReadSourceEntries() { ReadEntries(S); }
void TEditColor::ReadDestEntries() { ReadEntries(D); }
void TEditColor::ShowSourceInSpace() { ShowInSpace(S); }
void TEditColor::ShowDestInSpace() { ShowInSpace(D); }
void TEditColor::RequestSourcePlane() { RequestPlane(S); }
void TEditColor::RequestDestPlane() { RequestPlane(D); }
void TEditColor::SourcePlaneDone(const KivPicture& result) { PlaneDone(S, result); }
void TEditColor::DestPlaneDone(const KivPicture& result) { PlaneDone(D, result); }

void TEditColor::RadioGroupSClick()
{
    // The space comes first, so the request below reads the new ranges and entries.
    SetSourceSpace();
    RequestSourcePlane();
}

void TEditColor::RadioGroupDClick()
{
    SetDestSpace();
    RequestDestPlane();
}

// Changing the fixed channel changes the plane's axis.
void TEditColor::RadioButtonClickS() { RequestSourcePlane(); }
void TEditColor::RadioButtonClickD() { RequestDestPlane(); }

// Slider to entry: the entry's change handling reads the entries without moving the
// sliders back, and posts a plane when the slider is the fixed channel's.
void TEditColor::ScrollBarChange(QScrollBar* bar)
{
    // Set when ReadEntries is moving the sliders itself.
    if (Updating)
        return;
    Half* half = HalfOf(bar);
    if (!half)
        return;
    // The bar's position in its half gives the channel.
    const int k = static_cast<int>(std::find(half->Scrolls.begin(), half->Scrolls.end(), bar) - half->Scrolls.begin());
    const ChannelRanges& r = *half->Ranges;
    // Held across the write so the ReadEntries it triggers leaves the sliders alone.
    Updating = true;
    // Example: range 0..360 and slider 64 give 360 * 64 / 255, about 90.35.
    WriteEntry(half->Edits[k], r[2 * k] + (r[2 * k + 1] - r[2 * k]) * bar->value() / 255);
    Updating = false;
}

void TEditColor::EditChange(QLineEdit* edit)
{
    Half* half = HalfOf(edit);
    if (!half)
        return;
    ReadEntries(*half);
    const int fixed = FixedChannel(*half);
    // Other entries only move the marker, which ReadEntries already repaints.
    if (fixed >= 0 && half->Edits[fixed] == edit)
        RequestPlane(*half);
}

void TEditColor::BitBtn1Click()
{
    // Resets New to Old, then rewrites the entries in the current space.
    SourceNew = SourceOld;
    ShowSourceInSpace();
}

void TEditColor::BitBtn2Click()
{
    DestNew = DestOld;
    ShowDestInSpace();
}

void TEditColor::BitBtn3Click()
{
    // Across the halves: the old source color becomes the new destination color.
    DestNew = SourceOld;
    ShowDestInSpace();
}

void TEditColor::BitBtn4Click()
{
    SourceNew = DestOld;
    ShowSourceInSpace();
}

void TEditColor::CheckBox1Click()
{
    const bool two = CheckBox1->isChecked();
    // Listeners see the new TwoColors value.
    emit pairChanged();
    GroupBoxD->setVisible(two);
    BitBtn3->setVisible(two);
    BitBtn4->setVisible(two);
    // The fixed size switches with the mode; resizeEvent then lays out the bottom panel again.
    setFixedSize(two ? WideWidth : NarrowWidth, ClientHeight);
    // Before the first opening Qt centres the dialog on the main window itself.
    if (!Placed)
        return;
    const QPoint at = pos();
    // Widening moves the left edge 202 pixels left, and narrowing moves it 202 pixels right.
    int x = at.x() + (two ? -WidthShift : WidthShift);
    if (two) {
        // A missing screen counts its left edge as 0; a widened dialog never starts left of it.
        const int left = screen() ? screen()->geometry().left() : 0;
        x = std::max(x, left);
    }
    move(x, at.y());
}

void TEditColor::PaintBoxGradSPaint() { PaintPlane(S); }
void TEditColor::PaintBoxGradDPaint() { PaintPlane(D); }
void TEditColor::PaintBoxGradSMouseDown(int x, int y) { PickFromPlane(S, x, y); }
void TEditColor::PaintBoxGradDMouseDown(int x, int y) { PickFromPlane(D, x, y); }

bool TEditColor::EditSRKeyDown(int key)
{
    // Handles every entry of the source half, not only R, and Return and keypad Enter alike.
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    ReadSourceEntries();
    return true;
}

bool TEditColor::EditDRKeyDown(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    ReadDestEntries();
    return true;
}

bool TEditColor::eventFilter(QObject* object, QEvent* event)
{
    // Enter in an entry reads the half and is swallowed, so it neither beeps nor closes
    // the dialog through the default button.
    if (event->type() == QEvent::KeyPress) {
        // Only the entries have this filter installed; HalfOf tells which side.
        if (Half* half = HalfOf(object)) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (half == &S ? EditSRKeyDown(key) : EditDRKeyDown(key))
                return true;
        }
    }
    return QDialog::eventFilter(object, event);
}

void TEditColor::SetPair(const std::array<int, 6>& colors, bool twoColors)
{
    // setChecked runs CheckBox1Click only when the state changes.
    CheckBox1->setChecked(twoColors);
    // FormShow reads these on the next show, so call this first.
    InputColors = colors;
}

bool TEditColor::TwoColors() const { return CheckBox1->isChecked(); }
