/*
 * Runs the Level adjust dialog for four channels (red, green, blue and combined), each with a
 * histogram box, a gray ramp, an output marker strip and five edits. Every change, typed or
 * dragged, passes through an edit's text. The edit's handler parses it into the per-channel arrays
 * and Valid flags. Sync mirrors agreeing channel values into the combined edit, and a combined
 * edit pushes its value into the three channels. RequestPreview posts the red, green and blue
 * settings to the preview queue, and PreviewReady shows the newest result as After. The Updating
 * flag keeps channel and combined edits from feeding each other back.
 */
#include "levels/qt/Hyst.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>

#include "picture/KivPictureBitmap.h"
#include "engine/qt/GammaField.h"
#include "base/KivMatrix.h"
#include "base/qt/KivPaintBox.h"
#include "resources/KivResources.h"

namespace {

// A box whose painting and mouse input go to the dialog's handlers.

int XOf(const QMouseEvent* event) { return static_cast<int>(std::floor(event->position().x())); }

// The picture in the painter's own format, converted here: letting the painter convert a 24-bit
// image sends larger ones through its thread pool.
QImage Displayable(const KivPicture& picture)
{
    QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
    for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* p = picture.Row(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Source bytes are blue, green, red; qRgb takes red, green, blue.
        for (int x = 0; x < picture.Width(); ++x, p += 3)
            out[x] = qRgb(p[2], p[1], p[0]);
    }
    return image;
}

// Marker values far outside the box are drawn just outside it, so that drawing never overflows.
int DrawPosition(long long value) { return static_cast<int>(std::clamp<long long>(value, -20, 300)); }

// Bits of the drag mask.
constexpr int DragMin = 1, DragGamma = 2, DragMax = 4; // histogram boxes
constexpr int DragOutMin = 1, DragOutMax = 2; // slider boxes

// Suffixes and names form the edits' object names, e.g. EditGammaRGB for channel 3, parameter 1.
const char* const ChannelSuffix[4] = { "R", "G", "B", "RGB" };
const char* const ParameterName[5] = { "Min", "Gamma", "Max", "OutMin", "OutMax" };

} // namespace

// The builders run first, FormCreate then prepares the marker and ramps, and the controls are
// connected last, so the texts BuildEdits puts into the edits never reach the change handlers.
THystogram::THystogram(KivLevelPreviewQueue& calc, QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
    , Calc(calc)
{
    setObjectName("Hystogram");
    setWindowTitle("Level adjust");
    setFixedSize(556, 553);
    QFont font("MS Sans Serif", 8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);

    // Every flag starts valid, the combined channel's too.
    for (auto& channel : Valid)
        std::fill(std::begin(channel), std::end(channel), true);

    BuildHistogramBoxes();
    BuildRamps();
    BuildSliders();
    BuildEdits();
    BuildBeforeAndAfter();
    BuildButtons();
    FormCreate();

    ConnectControls();
}

// The four histograms, each in a lowered frame.
void THystogram::BuildHistogramBoxes()
{
    // Each histogram sits in a 270 x 136 sunken frame with the paint box one pixel inside it.
    // Paint and mouse input are routed with the channel's index, and the box is recorded in
    // HistogramBoxes for later repaints.
    auto histogramBox = [this](const char* panelName, const char* boxName, int left, int top, int channel,
                            QFrame*& panel, QWidget*& box) {
        panel = new QFrame(this);
        panel->setObjectName(panelName);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setLineWidth(1);
        panel->setGeometry(left, top, 270, 136);
        auto* paintBox = new KivPaintBox(panel);
        paintBox->setObjectName(boxName);
        paintBox->setGeometry(1, 1, 268, 134);
        paintBox->OnPaint = [this, channel, paintBox](QPaintEvent*) {
            QPainter painter(paintBox);
            PaintBoxHistogramPaint(channel, painter);
        };
        paintBox->OnMouseDown
            = [this, channel](QMouseEvent* event) { PaintBoxHistogramMouseDown(channel, event->button(), XOf(event)); };
        paintBox->OnMouseMove = [this, channel](QMouseEvent* event) {
            PaintBoxHistogramMouseMove(channel, event->buttons(), XOf(event));
        };
        box = paintBox;
        HistogramBoxes[channel] = box;
    };
    histogramBox("PanelR", "PaintBoxR", 3, 5, 0, PanelR, PaintBoxR);
    histogramBox("PanelG", "PaintBoxG", 3, 188, 1, PanelG, PaintBoxG);
    histogramBox("PanelB", "PaintBoxB", 3, 371, 2, PanelB, PaintBoxB);
    histogramBox("PanelRGB", "PaintBoxRGB", 283, 5, 3, PanelRGB, PaintBoxRGB);
}

// The gray ramps under the histograms.
void THystogram::BuildRamps()
{
    // Ramp boxes are 256 pixels wide, one column per level, lined up under the bar columns.
    auto ramp = [this](const char* panelName, const char* imageName, int left, int top, int channel, QFrame*& panel,
                    QWidget*& image) {
        panel = new QFrame(this);
        panel->setObjectName(panelName);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setLineWidth(1);
        panel->setGeometry(left, top, 258, 14);
        auto* box = new KivPaintBox(panel);
        box->setObjectName(imageName);
        box->setGeometry(1, 1, 256, 12);
        box->OnPaint = [this, channel, box](QPaintEvent*) { QPainter(box).drawImage(0, 0, Ramps[channel]); };
        image = box;
    };
    ramp("Panel3", "ImageR", 9, 142, 0, Panel3, ImageR);
    ramp("Panel5", "ImageG", 9, 325, 1, Panel5, ImageG);
    ramp("Panel7", "ImageB", 9, 508, 2, Panel7, ImageB);
    ramp("Panel1", "ImageRGB", 289, 142, 3, Panel1, ImageRGB);
}

// The marker strips: min, gamma and max are dragged here.
void THystogram::BuildSliders()
{
    // Each 6-pixel strip carries its channel's OutMin and OutMax markers; its paint and mouse
    // input go to the Slide handlers.
    auto slider = [this](const char* name, int left, int top, int channel) {
        auto* box = new KivPaintBox(this);
        box->setObjectName(name);
        box->setGeometry(left, top, 268, 6);
        box->OnPaint = [this, channel, box](QPaintEvent*) {
            QPainter painter(box);
            PaintBoxSlidePaint(channel, painter);
        };
        box->OnMouseDown
            = [this, channel](QMouseEvent* event) { PaintBoxSlideMouseDown(channel, event->button(), XOf(event)); };
        box->OnMouseMove
            = [this, channel](QMouseEvent* event) { PaintBoxSlideMouseMove(channel, event->buttons(), XOf(event)); };
        SlideBoxes[channel] = box;
        return box;
    };
    PaintBoxSlideR = slider("PaintBoxSlideR", 4, 156, 0);
    PaintBoxSlideG = slider("PaintBoxSlideG", 4, 339, 1);
    PaintBoxSlideB = slider("PaintBoxSlideB", 4, 522, 2);
    PaintBoxSlideRGB = slider("PaintBoxSlideRGB", 284, 156, 3);
}

// The five edits per channel.
void THystogram::BuildEdits()
{
    // Edits: the channel sets under their histograms in the channel's color, the combined set plain.
    const int channelLefts[5] = { 3, 51, 99, 185, 233 };
    const int combinedLefts[5] = { 283, 331, 379, 465, 513 };
    const int tops[4] = { 164, 347, 530, 164 };
    const QColor colors[3] = { QColor(255, 0, 0), QColor(0, 128, 0), QColor(0, 0, 255) };
    const char* const initial[5] = { "0", "1.0", "255", "0", "255" };
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 5; ++p) {
            auto* edit = new QLineEdit(this);
            edit->setObjectName(QString("Edit%1%2").arg(ParameterName[p], ChannelSuffix[c]));
            // Only the green Max edit is 35 pixels wide; all others are 40.
            const int width = c == 1 && p == KivLevelMax ? 35 : 40;
            edit->setGeometry(c == 3 ? combinedLefts[p] : channelLefts[p], tops[c], width, 21);
            // Channel edits get the channel's color as background with white text; the combined
            // edits keep the default palette.
            if (c < 3) {
                QPalette palette = edit->palette();
                palette.setColor(QPalette::Base, colors[c]);
                palette.setColor(QPalette::Text, Qt::white);
                edit->setPalette(palette);
            }
            // The initial texts are the identity settings: input 0 to 255, gamma 1.0, output 0 to
            // 255.
            edit->setText(initial[p]);
            Edits[c][p] = edit;
        }
    // The named members point at the same edits as the Edits table, so both kinds of access reach
    // one widget.
    QLineEdit** named[4][5] = {
        { &EditMinR, &EditGammaR, &EditMaxR, &EditOutMinR, &EditOutMaxR },
        { &EditMinG, &EditGammaG, &EditMaxG, &EditOutMinG, &EditOutMaxG },
        { &EditMinB, &EditGammaB, &EditMaxB, &EditOutMinB, &EditOutMaxB },
        { &EditMinRGB, &EditGammaRGB, &EditMaxRGB, &EditOutMinRGB, &EditOutMaxRGB },
    };
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 5; ++p)
            *named[c][p] = Edits[c][p];
}

// The pictures before and after, with their captions.
void THystogram::BuildBeforeAndAfter()
{
    // The paint callback keeps a reference to a member image (Histogram.Before or After), so the
    // box always paints that image's current content.
    auto pictureBox = [this](const char* name, int left, int top, const KivPicture& image) {
        auto* box = new KivPaintBox(this);
        box->setObjectName(name);
        // 200 x 150, the size of the reduced Before image.
        box->setGeometry(left, top, 200, 150);
        box->OnPaint = [this, box, &image](QPaintEvent*) {
            QPainter painter(box);
            PaintBoxImagePaint(image, box, painter);
        };
        return box;
    };
    PaintBoxBef = pictureBox("PaintBoxBef", 283, 188, Histogram.Before);
    PaintBoxAft = pictureBox("PaintBoxAft", 283, 371, After);
    auto label = [this](const char* name, const QString& text, int left, int top) {
        auto* result = new QLabel(text, this);
        result->setObjectName(name);
        QFont bold = result->font();
        bold.setBold(true);
        result->setFont(bold);
        result->move(left, top);
        result->adjustSize();
        return result;
    };
    Label9 = label("Label9", "Before", 283, 339);
    Label10 = label("Label10", "After", 283, 522);
}

// The median buttons, separated and combined, and OK and Cancel.
void THystogram::BuildButtons()
{
    auto button = [](QWidget* parent, const char* name, const QString& text, int left, int top, int width) {
        auto* result = new QPushButton(text, parent);
        result->setObjectName(name);
        result->setGeometry(left, top, width, 25);
        // Enter in an edit does not close the dialog.
        result->setAutoDefault(false);
        return result;
    };
    // Group boxes sit at the right edge; the buttons inside them are placed relative to the group.
    auto group = [this](const char* name, const QString& title, int top) {
        auto* result = new QGroupBox(title, this);
        result->setObjectName(name);
        result->setGeometry(488, top, 65, 93);
        return result;
    };
    GroupBox1 = group("GroupBox1", "Separated", 293);
    Button4 = button(GroupBox1, "Button4", "Min/Max", 8, 24, 50);
    Button5 = button(GroupBox1, "Button5", "Gamma", 8, 56, 50);
    GroupBox2 = group("GroupBox2", "Combined", 392);
    Button3 = button(GroupBox2, "Button3", "Min/Max", 8, 24, 50);
    Button6 = button(GroupBox2, "Button6", "Gamma", 8, 56, 50);
    Button2 = button(this, "Button2", "Cancel", 488, 494, 65);
    Button1 = button(this, "Button1", "OK", 488, 524, 65);
}

// The edits and buttons to their handlers, and the preview to its slot.
void THystogram::ConnectControls()
{
    // Every edit's text change goes to EditChange with its channel and parameter; Cancel rejects
    // directly.
    for (int c = 0; c < 4; ++c)
        for (int p = 0; p < 5; ++p)
            connect(Edits[c][p], &QLineEdit::textChanged, this, [this, c, p] { EditChange(c, p); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { reject(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });

    // Finished previews from the queue arrive at PreviewReady through this handler, which captures
    // the dialog.
    Calc.SetOnLevelPreview([this](const KivPicture& result) { PreviewReady(result); });
}

THystogram::~THystogram() { FormDestroy(); }

void THystogram::FormCreate()
{
    // The marker's top-left pixel color is the transparent key: every pixel of that color becomes
    // fully transparent, so only the marker's shape covers the histogram.
    Marker = KivLoadBitmapResource(1001).convertToFormat(QImage::Format_ARGB32);
    if (!Marker.isNull()) {
        const QRgb transparent = Marker.pixel(0, 0);
        for (int y = 0; y < Marker.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(Marker.scanLine(y));
            for (int x = 0; x < Marker.width(); ++x)
                if (row[x] == transparent)
                    row[x] = qRgba(0, 0, 0, 0);
        }
    }

    // Four 256 x 12 ramps, one per channel; the combined ramp has three 4-row bands of red, green
    // and blue.
    for (QImage& ramp : Ramps)
        ramp = QImage(256, 12, QImage::Format_RGB32);
    for (int v = 0; v < 256; ++v)
        for (int y = 0; y < 12; ++y) {
            Ramps[0].setPixel(v, y, qRgb(v, 0, 0));
            Ramps[1].setPixel(v, y, qRgb(0, v, 0));
            Ramps[2].setPixel(v, y, qRgb(0, 0, v));
            Ramps[3].setPixel(v, y, y < 4 ? qRgb(v, 0, 0) : y < 8 ? qRgb(0, v, 0) : qRgb(0, 0, v));
        }

    // The bar images come silver with the histogram; Before and After start empty.
    Histogram.Before.Clear();
    After.Clear();
}

void THystogram::FormDestroy()
{
    // The images are members and go with the dialog. The thread is not touched here: its owner
    // has stopped it before the dialog is destroyed.
}

void THystogram::showEvent(QShowEvent* event)
{
    // Only a show the program asks for runs FormShow; a spontaneous show from the window system
    // does not rewrite the edits.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void THystogram::FormShow()
{
    // Each showing starts with every flag valid. The stored arrays, set by SetLevels or left from
    // the last use, are then written into the edits, and each changed text goes through the change
    // handlers.
    for (auto& channel : Valid)
        std::fill(std::begin(channel), std::end(channel), true);

    EditGammaR->setText(GammaText(Gamma[0]));
    EditGammaG->setText(GammaText(Gamma[1]));
    EditGammaB->setText(GammaText(Gamma[2]));
    EditMinR->setText(IntegerText(Min[0]));
    EditMaxR->setText(IntegerText(Max[0]));
    EditMinG->setText(IntegerText(Min[1]));
    EditMaxG->setText(IntegerText(Max[1]));
    EditMinB->setText(IntegerText(Min[2]));
    EditMaxB->setText(IntegerText(Max[2]));
    EditOutMinR->setText(IntegerText(OutMin[0]));
    EditOutMaxR->setText(IntegerText(OutMax[0]));
    EditOutMinG->setText(IntegerText(OutMin[1]));
    EditOutMaxG->setText(IntegerText(OutMax[1]));
    EditOutMinB->setText(IntegerText(OutMin[2]));
    EditOutMaxB->setText(IntegerText(OutMax[2]));

    // Once more whether or not the texts changed, so that every parameter reaches its combined edit.
    EditMinRChange();
    EditGammaRChange();
    EditMaxRChange();
    EditOutMinRChange();
    EditOutMaxRChange();

    // One preview request for the whole restored set of values.
    RequestPreview();
}

void THystogram::SetLevels(const KivLevelSettings& levels)
{
    // Only the three color channels are copied; the gammas and the combined channel stay as they
    // are. The edits show the new values at the next FormShow.
    for (int c = 0; c < 3; ++c) {
        Min[c] = levels.Min[c];
        Max[c] = levels.Max[c];
        OutMin[c] = levels.OutMin[c];
        OutMax[c] = levels.OutMax[c];
    }
}

KivLevelSettings THystogram::Levels() const
{
    KivLevelSettings levels;
    for (int c = 0; c < 3; ++c) {
        levels.Min[c] = Min[c];
        levels.Max[c] = Max[c];
        levels.OutMin[c] = OutMin[c];
        levels.OutMax[c] = OutMax[c];
    }
    return levels;
}

void THystogram::CalculateHistograms(const KivMatrix& pixels)
{
    // Recounts from the matrix, which also redraws the bars, then repaints the four histogram
    // boxes.
    Histogram.CalculateHistograms(pixels);
    for (QWidget* box : HistogramBoxes)
        box->update();
}

void THystogram::ScaleImage(const KivPicture& bitmap)
{
    Histogram.ScaleImage(bitmap);
    PaintBoxBef->update();
}

bool THystogram::AllChannelsValid() const
{
    // Only red, green and blue are checked; an invalid combined edit blocks neither OK nor the
    // preview.
    for (int c = 0; c < 3; ++c)
        for (int p = 0; p < 5; ++p)
            if (!Valid[c][p])
                return false;
    return true;
}

QString THystogram::IntegerText(int value) { return QString::number(value); }

QString THystogram::GammaText(long double value) { return KivGammaFieldText(value); }

// Spaces around the number are allowed; on failure value keeps what it had.
bool THystogram::ParseInteger(const QString& text, int& value)
{
    bool ok = false;
    const int parsed = text.trimmed().toInt(&ok, 10);
    if (ok)
        value = parsed;
    return ok;
}

bool THystogram::ParseGammaText(const QString& text, long double& value)
{
    const KivGammaRead read = KivReadGammaField(text);
    // Only a text that is not a number is refused; range is checked separately in InRange.
    if (read.Result == KivGammaResult::NotANumber)
        return false;
    value = read.Value();
    return true;
}

bool THystogram::InRange(int parameter, long double value)
{
    // Levels are valid from 0 to 255 inclusive; gamma is checked in hundredths.
    if (parameter == KivLevelGamma)
        return KivGammaHundredthsInRange(KivGammaHundredths(value));
    return value >= 0 && value <= 255;
}

bool THystogram::Parse(int parameter, const QString& text, long double& value) const
{
    if (parameter == KivLevelGamma)
        return ParseGammaText(text, value);
    int integer = 0;
    if (!ParseInteger(text, integer))
        return false;
    value = integer;
    return true;
}

QString THystogram::TextOf(int parameter, long double value) const
{
    // Non-gamma values are cast to int, so the text shows the truncated integer.
    return parameter == KivLevelGamma ? GammaText(value) : IntegerText(static_cast<int>(value));
}

void THystogram::Store(int channel, int parameter, long double value)
{
    switch (parameter) {
    case KivLevelMin:
        Min[channel] = static_cast<int>(value);
        break;
    case KivLevelGamma:
        Gamma[channel] = value;
        break;
    case KivLevelMax:
        Max[channel] = static_cast<int>(value);
        break;
    case KivLevelOutMin:
        OutMin[channel] = static_cast<int>(value);
        break;
    // The default branch covers OutMax and any other parameter index.
    default:
        OutMax[channel] = static_cast<int>(value);
        break;
    }
}

long double THystogram::Stored(int channel, int parameter) const
{
    switch (parameter) {
    case KivLevelMin:
        return Min[channel];
    case KivLevelGamma:
        return Gamma[channel];
    case KivLevelMax:
        return Max[channel];
    case KivLevelOutMin:
        return OutMin[channel];
    default:
        return OutMax[channel];
    }
}

void THystogram::RepaintFor(int channel, int parameter)
{
    // Output markers live on the slider strip, the others on the histogram box.
    if (parameter == KivLevelOutMin || parameter == KivLevelOutMax)
        SlideBoxes[channel]->update();
    else
        HistogramBoxes[channel]->update();
}

void THystogram::EditChange(int channel, int parameter)
{
    if (channel == KivChannelCombined)
        EditCombinedChange(parameter);
    else
        EditChannelChange(channel, parameter);
}

void THystogram::EditChannelChange(int channel, int parameter)
{
    const QString text = Edits[channel][parameter]->text();
    // "#" and an empty edit hold no value: the channel keeps what it had.
    if (text != "#" && !text.isEmpty()) {
        long double value = 0;
        // A parsed value is stored whether or not it is in range; only an in-range value sets
        // Valid, and only a parse failure clears it.
        if (Parse(parameter, text, value)) {
            Store(channel, parameter, value);
            if (InRange(parameter, value))
                Valid[channel][parameter] = true;
        } else {
            Valid[channel][parameter] = false;
        }
    }
    // Repaint and Sync run for every change, including "#" and empty texts.
    RepaintFor(channel, parameter);
    Sync(parameter);
}

namespace {

// Clears the updating guard on every way out.
struct UpdatingScope {
    // Sets the flag for the scope's lifetime and clears it on destruction, also when an exception
    // leaves the scope.
    explicit UpdatingScope(bool& flag)
        : Flag(flag)
    {
        Flag = true;
    }
    ~UpdatingScope() { Flag = false; }
    UpdatingScope(const UpdatingScope&) = delete;
    UpdatingScope& operator=(const UpdatingScope&) = delete;
    bool& Flag;
};

} // namespace

void THystogram::Sync(int parameter)
{
    // Set while a combined edit writes into the channel edits, so the channel handlers do not
    // write back into the combined edit.
    if (Updating)
        return;
    UpdatingScope scope(Updating);
    QString text;
    // The preview is requested only when the parameter is valid in all three channels. The
    // combined edit shows a value only when the three stored values are equal: Min 10, 10, 10
    // shows 10, while 10, 12, 10 empties it.
    if (Valid[0][parameter] && Valid[1][parameter] && Valid[2][parameter]) {
        RequestPreview();
        const long double red = Stored(0, parameter);
        if (red == Stored(1, parameter) && red == Stored(2, parameter))
            text = TextOf(parameter, red);
    }
    // Through "#" when the text is already shown, so that the combined edit takes it in once more.
    QLineEdit* combined = Edits[KivChannelCombined][parameter];
    if (combined->text() == text)
        combined->setText("#");
    // The combined handler runs with Updating set: it stores and validates the text without
    // writing it back to the channels, and an empty text marks the combined parameter invalid.
    combined->setText(text);
}

void THystogram::EditCombinedChange(int parameter)
{
    const int c = KivChannelCombined;
    const QString text = Edits[c][parameter]->text();
    QString channelText;
    if (text != "#" && !text.isEmpty()) {
        long double value = 0;
        if (Parse(parameter, text, value)) {
            // Channel 3's arrays only drive the combined markers and buttons; the preview reads
            // channels 0 to 2.
            Store(c, parameter, value);
            if (InRange(parameter, value)) {
                Valid[c][parameter] = true;
                channelText = TextOf(parameter, value);
            }
        } else {
            Valid[c][parameter] = false;
        }
    } else {
        // An empty or "#" text invalidates the combined parameter, whereas a channel edit keeps
        // its state.
        Valid[c][parameter] = false;
    }
    RepaintFor(c, parameter);

    // A value typed by the user or set by a button or a drag goes to all three channel edits. Each
    // stores it while Sync is held off, then one preview follows. An invalid text sends empty
    // texts, which leave the channel values unchanged.
    if (!Updating) {
        UpdatingScope scope(Updating);
        for (int channel = 0; channel < 3; ++channel)
            Edits[channel][parameter]->setText(channelText);
        RequestPreview();
    }
}

void THystogram::RequestPreview()
{
    // Emitted on every request, even when no preview can be posted.
    emit levelsChanged();
    if (!AllChannelsValid()) {
        // An invalid channel parameter leaves no After picture.
        After.Clear();
        PaintBoxAft->update();
        return;
    }
    KivLevelRequest request;
    // Same order as KivLevelRequest lists it: the three input pairs, then the three output pairs.
    const int levels[12] = { Min[0], Max[0], Min[1], Max[1], Min[2], Max[2], OutMin[0], OutMax[0], OutMin[1],
        OutMax[1], OutMin[2], OutMax[2] };
    std::copy(std::begin(levels), std::end(levels), request.Levels);
    for (int c = 0; c < 3; ++c)
        request.Gammas[c] = Gamma[c];
    // MakeCorrection, when set, may supply the full correction; when it is unset or returns false,
    // the request carries only the levels and gammas.
    if (KivCorrection correction; MakeCorrection && MakeCorrection(correction))
        request.Correction = std::make_shared<const KivCorrection>(std::move(correction));
    try {
        Calc.PostLevelPreview(request, Histogram.Before);
    } catch (...) {
        // Without a posted job no newer picture will come: show none rather than a stale one.
        After.Clear();
        PaintBoxAft->update();
        return;
    }
    // Counted and remembered only once the job has been posted.
    ++PreviewRequests;
    LastRequest = request;
}

void THystogram::PreviewReady(const KivPicture& result)
{
    // A newer request is pending or running: this picture is already stale.
    if (!Calc.LevelPreviewCurrent())
        return;
    After = result; // an empty result (a failed preview) empties the After box
    PaintBoxAft->update();
}

long long THystogram::GammaPosition(long double gamma, long long low, long long high)
{
    // Below the range as a gamma is kept (0.01 and less): level 0.
    if (gamma <= 0.01L)
        return 0;
    // Rounded position 0.5 ^ gamma of the way from low to high: gamma 1 with 0 and 255 gives
    // floor(128.0) = 128, and gamma 2 gives floor(64.25) = 64.
    const long double position
        = std::floor(std::pow(0.5L, gamma) * static_cast<long double>(high - low) + static_cast<long double>(low) + 0.5L);
    // Clamped before the conversion so that huge spans cannot overflow long long.
    return static_cast<long long>(std::clamp(position, -1e12L, 1e12L));
}

void THystogram::PaintBoxHistogramPaint(int channel, QPainter& painter)
{
    // The bar image is drawn at (6, 4), so level v lies in column 6 + v; a black baseline runs
    // under it at row 126.
    painter.drawImage(6, 4, Displayable(Histogram.Bars[channel]));
    painter.fillRect(6, 126, 256, 1, Qt::black);
    for (int parameter : { KivLevelMin, KivLevelGamma, KivLevelMax }) {
        if (!Valid[channel][parameter])
            continue;
        // The gamma marker is placed between the stored Min and Max, whether or not they are
        // valid.
        long long value = 0;
        if (parameter == KivLevelMin)
            value = Min[channel];
        else if (parameter == KivLevelMax)
            value = Max[channel];
        else
            value = GammaPosition(Gamma[channel], Min[channel], Max[channel]);
        const int v = DrawPosition(value);
        // The marker picture goes below the baseline at v + 1, and a white line runs through the
        // bar in column v + 6, the level's own column.
        painter.drawImage(v + 1, 127, Marker);
        painter.fillRect(v + 6, 4, 1, 123, Qt::white);
    }
}

void THystogram::PaintBoxSlidePaint(int channel, QPainter& painter)
{
    // Output markers use the same offset as the histogram markers; invalid values are not drawn.
    if (Valid[channel][KivLevelOutMin])
        painter.drawImage(DrawPosition(OutMin[channel]) + 1, 0, Marker);
    if (Valid[channel][KivLevelOutMax])
        painter.drawImage(DrawPosition(OutMax[channel]) + 1, 0, Marker);
}

void THystogram::PaintBoxImagePaint(const KivPicture& image, QWidget* box, QPainter& painter)
{
    // An empty image, such as a cleared After, leaves the box blank.
    if (image.Width() < 1 || image.Height() < 1)
        return;
    // Unscaled, in the box's bottom-left corner, in the display's colors.
    if (Display) {
        // Display converts a copy, so the stored picture keeps its own colors.
        KivPicture shown = image;
        Display->Convert(shown);
        painter.drawImage(0, box->height() - image.Height(), Displayable(shown));
        return;
    }
    painter.drawImage(0, box->height() - image.Height(), Displayable(image));
}

void THystogram::PaintBoxHistogramMouseDown(int channel, Qt::MouseButton button, int x)
{
    // Each press starts with no marker held, so a press of another button also ends any drag.
    DragMask = 0;
    if (button != Qt::LeftButton)
        return;
    PressX = x;
    // A marker at v covers x = v to v + 11: its picture and one column more.
    auto hits = [x](long long v) { return v <= x && x <= v + 11; };
    if (Valid[channel][KivLevelMin]) {
        if (hits(Min[channel]))
            DragMask |= DragMin;
        // The drag's ends are fixed at the press: valid Min and Max, else 0 and 255. The gamma
        // marker is hit-tested and dragged between them.
        DragLow = Min[channel];
    } else {
        DragLow = 0;
    }
    if (Valid[channel][KivLevelMax]) {
        if (hits(Max[channel]))
            DragMask |= DragMax;
        DragHigh = Max[channel];
    } else {
        DragHigh = 255;
    }
    if (Valid[channel][KivLevelGamma] && hits(GammaPosition(Gamma[channel], DragLow, DragHigh)))
        DragMask |= DragGamma;
}

void THystogram::PaintBoxHistogramMouseMove(int channel, Qt::MouseButtons buttons, int x)
{
    if (!(buttons & Qt::LeftButton))
        return;
    // The level under the pointer: box x minus the bar's 6-pixel offset, kept within 0..255.
    const int v = std::clamp(x - 6, 0, 255);
    // Overlapping markers: the direction of the first move picks one for the rest of the drag.
    const bool left = x < PressX;
    // Once resolved, the mask holds one bit and no case matches again. With Min, gamma and Max all
    // at 0 and a first move to the right, Max is dragged.
    switch (DragMask) {
    case DragMin | DragGamma:
        DragMask = left ? DragMin : DragGamma;
        break;
    case DragMin | DragMax:
    case DragMin | DragGamma | DragMax:
        DragMask = left ? DragMin : DragMax;
        break;
    case DragGamma | DragMax:
        DragMask = left ? DragGamma : DragMax;
        break;
    default:
        break;
    }
    // Markers move by writing their edit's text, so the value takes the same path as a typed one:
    // parse, store, Sync and preview.
    if (DragMask == DragMin) {
        Edits[channel][KivLevelMin]->setText(IntegerText(v));
    } else if (DragMask == DragMax) {
        Edits[channel][KivLevelMax]->setText(IntegerText(v));
    } else if (DragMask == DragGamma && DragLow < v && v < DragHigh) {
        // In double: the ends may be any stored integer, whose difference overflows an int.
        const double low = DragLow, high = DragHigh;
        // Only strictly inside the ends, so ratio stays in (0, 1): ends 0 and 255 with v 64 give
        // gamma about 1.99, which puts the marker back at 64.
        const double ratio = (v - low) / (high - low);
        Edits[channel][KivLevelGamma]->setText(GammaText(std::log(ratio) / std::log(0.5)));
    }
}

void THystogram::PaintBoxSlideMouseDown(int channel, Qt::MouseButton button, int x)
{
    DragMask = 0;
    if (button != Qt::LeftButton)
        return;
    PressX = x;
    auto hits = [x](long long v) { return v <= x && x <= v + 11; };
    // Both markers are held when they overlap; the first move picks one.
    if (Valid[channel][KivLevelOutMin] && hits(OutMin[channel]))
        DragMask |= DragOutMin;
    if (Valid[channel][KivLevelOutMax] && hits(OutMax[channel]))
        DragMask |= DragOutMax;
}

void THystogram::PaintBoxSlideMouseMove(int channel, Qt::MouseButtons buttons, int x)
{
    if (!(buttons & Qt::LeftButton))
        return;
    // Same mapping as on the histogram: level = x - 6, kept within 0..255.
    const int v = std::clamp(x - 6, 0, 255);
    if (DragMask == (DragOutMin | DragOutMax))
        DragMask = x < PressX ? DragOutMin : DragOutMax;
    if (DragMask == DragOutMin)
        Edits[channel][KivLevelOutMin]->setText(IntegerText(v));
    else if (DragMask == DragOutMax)
        Edits[channel][KivLevelOutMax]->setText(IntegerText(v));
}

void THystogram::Button1Click()
{
    // OK closes as accepted only when all three color channels are valid; otherwise the dialog is
    // rejected.
    if (AllChannelsValid())
        accept();
    else
        reject();
}

void THystogram::Button3Click()
{
    const int c = KivChannelCombined;
    // Clip range of the combined histogram; writing the combined edits spreads it to the three
    // channels.
    Histogram.ClipRange(c, Min[c], Max[c]);
    EditMinRGB->setText(IntegerText(Min[c]));
    EditMaxRGB->setText(IntegerText(Max[c]));
}

void THystogram::Button4Click()
{
    // Each channel gets its own 1 % clip range in its arrays, then shown in its edits.
    for (int c = 0; c < 3; ++c)
        Histogram.ClipRange(c, Min[c], Max[c]);
    EditMinR->setText(IntegerText(Min[0]));
    EditMaxR->setText(IntegerText(Max[0]));
    EditMinG->setText(IntegerText(Min[1]));
    EditMaxG->setText(IntegerText(Max[1]));
    EditMinB->setText(IntegerText(Min[2]));
    EditMaxB->setText(IntegerText(Max[2]));
}

void THystogram::Button5Click()
{
    for (int c = 0; c < 3; ++c) {
        // Invalid ends fall back to 0 and 255; a channel whose median is not strictly inside them
        // keeps its gamma.
        const int low = Valid[c][KivLevelMin] ? Min[c] : 0;
        const int high = Valid[c][KivLevelMax] ? Max[c] : 255;
        long double gamma = 0;
        if (Histogram.MedianGamma(c, low, high, gamma)) {
            Gamma[c] = gamma;
            Edits[c][KivLevelGamma]->setText(GammaText(gamma));
        }
    }
}

void THystogram::Button6Click()
{
    const int c = KivChannelCombined;
    // Same for the combined histogram; its gamma edit passes the value on to the three channels.
    const int low = Valid[c][KivLevelMin] ? Min[c] : 0;
    const int high = Valid[c][KivLevelMax] ? Max[c] : 255;
    long double gamma = 0;
    if (Histogram.MedianGamma(c, low, high, gamma)) {
        Gamma[c] = gamma;
        EditGammaRGB->setText(GammaText(gamma));
    }
}
