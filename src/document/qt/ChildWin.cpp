#include "document/qt/ChildWin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include "base/qt/KivPaintBox.h"
#include "document/qt/DocumentModel.h"
#include "engine/qt/GammaField.h"
#include "picture/KivPictureBitmap.h"
#include "resources/KivResources.h"

namespace {


QPoint PositionOf(const QMouseEvent* event)
{
    const QPointF p = event->position();
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

// The view's device pixel under the mouse. The paint engine puts the widget's origin at its window position
// times the ratio, rounded half away from zero (half way into a pixel at 1.5); the mouse is counted from there.
QPoint DevicePositionOf(const QMouseEvent* event, const QWidget* widget)
{
    const qreal r = widget->devicePixelRatioF();
    if (r == 1)
        return PositionOf(event);
    const QPoint origin = widget->mapTo(widget->window(), QPoint(0, 0));
    // In the window the position is a whole device pixel, give or take rounding errors far below 1/4.
    const QPointF p = (event->position() + QPointF(origin)) * r;
    return QPoint(static_cast<int>(std::floor(p.x() + 0.25)) - qRound(origin.x() * r),
        static_cast<int>(std::floor(p.y() + 0.25)) - qRound(origin.y() * r));
}

// An outline covering the pixels [left, right) x [top, bottom).
void Outline(QPainter& painter, int left, int top, int right, int bottom, const QColor& color)
{
    if (right <= left || bottom <= top)
        return;
    painter.fillRect(left, top, right - left, 1, color);
    painter.fillRect(left, bottom - 1, right - left, 1, color);
    painter.fillRect(left, top, 1, bottom - top, color);
    painter.fillRect(right - 1, top, 1, bottom - top, color);
}

void DrawSwatch(QPainter& painter, int left, int top, int right, int bottom, int red, int green, int blue,
    const KivDisplayTransform* display)
{
    const QRect swatch(left, top, right - left, bottom - top);
    if (red < 0 || green < 0 || blue < 0) {
        painter.fillRect(swatch, Qt::black);
        painter.save();
        painter.setClipRect(swatch);
        painter.setPen(QPen(Qt::red, 3));
        painter.drawLine(left, top, right - 1, bottom - 1);
        painter.drawLine(left, bottom - 1, right - 1, top);
        painter.restore();
    } else {
        if (display)
            display->ConvertRgb(red, green, blue);
        painter.fillRect(swatch, QColor(std::min(red, 255), std::min(green, 255), std::min(blue, 255)));
    }
    Outline(painter, left - 2, top - 2, right + 1, bottom + 1, Qt::black);
    Outline(painter, left - 1, top - 1, right, bottom, Qt::white);
}

// The opaque pixels of a picture in one color.
QImage Tinted(const QImage& picture, const QColor& color)
{
    if (picture.isNull())
        return picture;
    QImage result = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

// The fit button's picture: a frame with its four corners pulled in.
QIcon FitIcon()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0, 0, 128), 1));
    painter.drawRect(1, 1, 13, 13);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(5, 5, 5, 5);
    painter.drawLine(2, 2, 5, 5);
    painter.drawLine(13, 2, 10, 5);
    painter.drawLine(2, 13, 5, 10);
    painter.drawLine(13, 13, 10, 10);
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QLineEdit* MakeGammaEdit(QWidget* parent, int left, const QColor& color)
{
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(left, 2, 40, 21);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, color);
    palette.setColor(QPalette::Text, Qt::white);
    edit->setPalette(palette);
    return edit;
}

} // namespace

TMDIChild::TMDIChild(DocumentModel* model, std::unique_ptr<KivPicture> picture)
    : Model_(model)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The document lives as long as its window.
    Model_->setParent(this);

    Content = new QWidget;
    auto* root = new QVBoxLayout(Content);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    root->addLayout(body, 1);

    // Left: the view and the zoom strip.
    auto* left = new QVBoxLayout;
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    body->addLayout(left, 1);
    ScrollBox1 = new QScrollArea(Content);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ScrollBox1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* view = new KivPaintBox;
    view->setObjectName("PaintBox1");
    view->setAttribute(Qt::WA_OpaquePaintEvent);
    PaintBox1 = view;
    ScrollBox1->setWidget(PaintBox1);
    left->addWidget(ScrollBox1, 1);

    ScaleStrip = new QWidget(Content);
    ScaleStrip->setFixedHeight(35);
    auto* scale = new QHBoxLayout(ScaleStrip);
    scale->setContentsMargins(4, 2, 4, 2);
    scale->setSpacing(4);
    Label1 = new QLabel("Scale:", ScaleStrip);
    Label1->setFixedWidth(50);
    scale->addWidget(Label1);
    TrackBar1 = new QSlider(Qt::Horizontal, ScaleStrip);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setRange(0, 24);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(1);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(2);
    TrackBar1->setValue(12);
    TrackBar1->setMinimumWidth(150);
    // The position is the zoom index, 0 the largest zoom: drawn inverted, so that right is larger.
    TrackBar1->setInvertedAppearance(true);
    TrackBar1->setInvertedControls(true);
    scale->addWidget(TrackBar1, 1);
    ZoomLabel = new QLabel(ScaleStrip);
    ZoomLabel->setObjectName("ZoomLabel");
    ZoomLabel->setAlignment(Qt::AlignCenter);
    ZoomLabel->setMinimumWidth(ZoomLabel->fontMetrics().horizontalAdvance("64:1") + 8);
    scale->addWidget(ZoomLabel);
    auto* fit = new QToolButton(ScaleStrip);
    fit->setObjectName("BitBtn1");
    fit->setFixedSize(25, 25);
    fit->setIcon(FitIcon());
    fit->setToolTip("Fit");
    BitBtn1 = fit;
    scale->addWidget(BitBtn1);
    left->addWidget(ScaleStrip);

    // Right: navigator, pair list, gamma fields.
    Panel1 = new QWidget(Content);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedWidth(128);
    auto* right = new QVBoxLayout(Panel1);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    Panel3 = new QFrame(Panel1);
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setLineWidth(1);
    auto* navigator = new KivPaintBox(Panel3);
    navigator->setObjectName("PaintBox3");
    navigator->setAttribute(Qt::WA_OpaquePaintEvent);
    PaintBox3 = navigator;
    PaintBox3->setGeometry(0, 0, 128, 92);
    right->addWidget(Panel3, 0, Qt::AlignHCenter);

    ScrollBox2 = new QScrollArea(Panel1);
    ScrollBox2->setObjectName("ScrollBox2");
    ScrollBox2->setWidgetResizable(false);
    ScrollBox2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox2->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBox2->setMinimumHeight(128);
    auto* list = new KivPaintBox;
    list->setObjectName("PaintBox2");
    list->setAttribute(Qt::WA_OpaquePaintEvent);
    PaintBox2 = list;
    PaintBox2->resize(124, 33 * 5 - 1);
    ScrollBox2->setWidget(PaintBox2);
    right->addWidget(ScrollBox2, 1);

    GammaStrip = new QWidget(Panel1);
    GammaStrip->setFixedHeight(25);
    EditGammaR = MakeGammaEdit(GammaStrip, 1, Qt::red);
    EditGammaG = MakeGammaEdit(GammaStrip, 44, QColor(0, 128, 0));
    EditGammaB = MakeGammaEdit(GammaStrip, 87, Qt::blue);
    EditGammaR->setObjectName("EditGammaR");
    EditGammaG->setObjectName("EditGammaG");
    EditGammaB->setObjectName("EditGammaB");
    right->addWidget(GammaStrip);
    body->addWidget(Panel1);

    StatusBar1 = new QStatusBar(Content);
    StatusBar1->setSizeGripEnabled(false);
    root->addWidget(StatusBar1);

    setWidget(Content);
    FormCreate();

    // Constructor proper: list, gammas, pick state, then the view on a settled layout.
    ShowGammas();
    for (QLineEdit* edit : { EditGammaR, EditGammaG, EditGammaB }) {
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { EditGammaChange(edit); });
        edit->installEventFilter(this);
    }

    Picking = false;
    ListScrollPending = false;

    // The view's fit zoom reads the scroll box's size: hold it at its designed size while the view is
    // built (the progress window may run a layout pass meanwhile).
    Content->resize(503 + 128, 431 + 35 + StatusBar1->sizeHint().height());
    ScrollBox1->setFixedSize(503, 431);
    root->activate();
    ScrollBox1->resize(503, 431);

    ImageShow = std::make_unique<KivImageShow>(
        std::move(picture), PaintBox1,
        [this](KivImageShow& show, QImage& work, const KivViewRect& source, long double scale) {
            DrawPickRectangle(show, work, source, scale);
        },
        PaintBox3, ScrollBox1);
    ScrollBox1->setMinimumSize(0, 0);
    ScrollBox1->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    Panel3->setFixedSize(std::max(PaintBox3->width() + 2, 8), PaintBox3->height() + 2);
    PaintBox3->move(1, 1);

    // The window fits the zoomed picture. The scroll box gets one pixel more than the fit zoom's margin
    // of 4 needs, so that the fit button keeps this zoom instead of stepping down. The frame's own
    // margins are known once the window is in its MDI area (see showEvent).
    {
        const int extra = std::max(5, 2 * ScrollBox1->frameWidth());
        // The zoomed picture counts in device pixels.
        const long double r = ImageShow->Ratio();
        const int zoomedWidth = static_cast<int>(std::ceil(ImageShow->ZoomedWidth() / r));
        const int zoomedHeight = static_cast<int>(std::ceil(ImageShow->ZoomedHeight() / r));
        InitialContentSize = QSize(zoomedWidth + extra + 128,
            zoomedHeight + extra + 35 + StatusBar1->sizeHint().height());
        resize(InitialContentSize.grownBy(contentsMargins()));
    }

    Model_->Apply([this](KivDocument& document) { return document.SetPicture(ImageShow->Pyramid); });
    TrackBar1->setValue(ImageShow->ZoomIndex);
    ShowZoom();
    PaintBox2->resize(124, 33 * Document().Pairs().Count - 1);
    connect(Model_, &DocumentModel::changed, this, &TMDIChild::DocumentChanged);

    view->OnPaint = [this](QPaintEvent* event) { PaintBox1Paint(event); };
    view->OnMouseDown = [this](QMouseEvent* event) {
        if (Pan(event))
            return;
        const QPoint p = DevicePositionOf(event, PaintBox1);
        PaintBox1MouseDown(event->button(), p.x(), p.y());
    };
    view->OnMouseMove = [this](QMouseEvent* event) {
        if (Pan(event))
            return;
        const QPoint p = DevicePositionOf(event, PaintBox1);
        PaintBox1MouseMove(event->buttons(), p.x(), p.y());
    };
    view->OnMouseUp = [this](QMouseEvent* event) {
        if (Pan(event))
            return;
        const QPoint p = DevicePositionOf(event, PaintBox1);
        PaintBox1MouseUp(event->button(), p.x(), p.y());
    };
    list->OnPaint = [this](QPaintEvent*) { PaintBox2Paint(); };
    list->OnMouseDown = [this](QMouseEvent* event) {
        const QPoint p = PositionOf(event);
        PaintBox2MouseDown(event->button(), p.x(), p.y());
    };
    list->OnDblClick = [this](QMouseEvent* event) {
        if (event->button() == Qt::LeftButton)
            PaintBox2DblClick();
    };
    navigator->OnPaint = [this](QPaintEvent*) { PaintBox3Paint(); };
    navigator->OnMouseDown = [this](QMouseEvent* event) {
        const QPoint p = PositionOf(event);
        PaintBox3MouseDown(event->button(), p.x(), p.y());
    };
    navigator->OnMouseMove = [this](QMouseEvent* event) {
        const QPoint p = PositionOf(event);
        PaintBox3MouseMove(event->buttons(), p.x(), p.y());
    };
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(BitBtn1, &QAbstractButton::clicked, this, [this] { BitBtn1Click(); });
    // The scroll bars move the view without repainting the navigator.
    for (QScrollBar* bar : { ScrollBox1->horizontalScrollBar(), ScrollBox1->verticalScrollBar() })
        connect(bar, &QScrollBar::valueChanged, PaintBox3, qOverload<>(&QWidget::update));

    SetupCompare();
}

TMDIChild::~TMDIChild()
{
    // Normally the close said so; a window deleted without closing says it now.
    if (ImageShow)
        emit Closing();
    Live.reset();
    ImageShow.reset();
}

const KivDocument& TMDIChild::Document() const { return Model_->Data(); }

QString TMDIChild::DocName() const { return QFile::decodeName(Document().Name().c_str()); }

void TMDIChild::DocumentChanged(unsigned what)
{
    // The list gets its rows before a new selection scrolls to one of them.
    if (what & KivChangedPairs)
        PairsCountChanged();
    if (what & KivChangedSelection)
        PairsSelectionChanged();
    if (what & KivChangedGammas)
        ShowGammas();
    if (what & KivChangedHistory)
        emit HistoryChanged();
    if (what & (KivChangedPairs | KivChangedGammas | KivChangedPicture))
        RequestLive();
}

void TMDIChild::FormCreate()
{
    Arrow = KivLoadBitmapResource(1000).convertToFormat(QImage::Format_ARGB32);
    if (!Arrow.isNull()) {
        // The top-left pixel's color is transparent.
        const QRgb key = Arrow.pixel(0, 0);
        for (int y = 0; y < Arrow.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(Arrow.scanLine(y));
            for (int x = 0; x < Arrow.width(); ++x)
                if (row[x] == key)
                    row[x] = qRgba(0, 0, 0, 0);
        }
    }
    ArrowWidth = Arrow.width() + 2;
}

void TMDIChild::showEvent(QShowEvent* event)
{
    if (!InitialSizeApplied) {
        InitialSizeApplied = true;
        // A window that the MDI area opened maximized, because the active one is, keeps the area's geometry.
        if (!isMaximized())
            resize(InitialContentSize.grownBy(contentsMargins()).expandedTo(minimumSizeHint()));
    }
    QMdiSubWindow::showEvent(event);
    TrackBar1->setFocus();
}

void TMDIChild::closeEvent(QCloseEvent* event)
{
    if (ImageShow)
        emit Closing();
    Arrow = QImage();
    Live.reset();
    ImageShow.reset();
    QMdiSubWindow::closeEvent(event);
}

void TMDIChild::PairsCountChanged()
{
    PaintBox2->resize(124, std::max(1, 33 * Document().Pairs().Count - 1));
    // The rows changed too (Init color table resets them without a change of count).
    PaintBox2->update();
    ScrollBox2->viewport()->update();
}

void TMDIChild::PairsSelectionChanged()
{
    emit SelectionChanged();
    const int current = Document().Pairs().Current;
    if (current >= 0 && PaintBox2->height() > 0) {
        const int ch = ScrollBox2->viewport()->height();
        const int p = ScrollBox2->verticalScrollBar()->value();
        const int a = 33 * current;
        bool scroll = false;
        if (ch + p < a + 32) {
            ListScrollTarget = std::max(0, a + 32 - ch);
            scroll = true;
        } else if (a < p) {
            ListScrollTarget = a;
            scroll = true;
        }
        if (scroll) {
            ListScrollPending = true;
            // Applied once the scroll box has taken the list's new height.
            QTimer::singleShot(0, this, [this] {
                if (ListScrollPending) {
                    ListScrollPending = false;
                    ScrollBox2->verticalScrollBar()->setValue(ListScrollTarget);
                    ScrollBox2->viewport()->update();
                }
            });
        }
    }
    PaintBox2->update();
}

void TMDIChild::LeaveDocument()
{
    Model_->Apply([](KivDocument& document) { return document.Select(-1); });
    PaintBox2->update();
    ScrollBox2->viewport()->update();
}

bool TMDIChild::CancelPickDrag()
{
    if (!Picking)
        return false;
    Picking = false;
    PaintBox1->update();
    return true;
}

QString TMDIChild::GammaText(int channel) const { return KivGammaFieldText(Document().Gamma(channel)); }

std::array<QString, 3> TMDIChild::GammaFieldTexts() const
{
    return { EditGammaR->text(), EditGammaG->text(), EditGammaB->text() };
}

void TMDIChild::PaintBox1Paint(QPaintEvent* event)
{
    if (ImageShow)
        ImageShow->Paint(event);
}

bool TMDIChild::Pan(QMouseEvent* event)
{
    QScrollBar* h = ScrollBox1->horizontalScrollBar();
    QScrollBar* v = ScrollBox1->verticalScrollBar();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (event->button() != Qt::MiddleButton && !(event->button() == Qt::LeftButton && SpaceHeld))
            return false;
        Panning = true;
        PanButton = event->button();
        PanFrom = event->globalPosition();
        PanScroll = QPoint(h->value(), v->value());
        PaintBox1->setCursor(Qt::ClosedHandCursor);
        return true;
    case QEvent::MouseMove:
        if (!Panning)
            return false;
        {
            // The scroll bars count logical pixels, as the screen does.
            const QPointF moved = event->globalPosition() - PanFrom;
            h->setValue(PanScroll.x() - qRound(moved.x()));
            v->setValue(PanScroll.y() - qRound(moved.y()));
        }
        return true;
    case QEvent::MouseButtonRelease:
        if (event->button() != PanButton || !Panning)
            return false;
        Panning = false;
        PaintBox1->unsetCursor();
        return true;
    default:
        return false;
    }
}

void TMDIChild::PaintBox1MouseDown(Qt::MouseButton button, int x, int y)
{
    if (!ImageShow)
        return;
    long double u, v;
    ImageShow->ViewToUnit(x, y, u, v);
    if (!PickArmed || button != Qt::LeftButton)
        return;
    Picking = true;
    PickStartX = PickEndX = u;
    PickStartY = PickEndY = v;
    PaintBox1->update();
}

void TMDIChild::PaintBox1MouseMove(Qt::MouseButtons buttons, int x, int y)
{
    if (!ImageShow)
        return;
    if (!PickArmed || !(buttons & Qt::LeftButton) || !Picking)
        return;
    ImageShow->ViewToUnit(x, y, PickEndX, PickEndY);
    PaintBox1->update();
}

void TMDIChild::PaintBox1MouseUp(Qt::MouseButton button, int x, int y)
{
    Q_UNUSED(button);
    Q_UNUSED(x);
    Q_UNUSED(y);
    if (!ImageShow || !Picking)
        return;
    Picking = false;
    PickColor(PickStartX, PickStartY, PickEndX, PickEndY);
    PaintBox1->update();
}

void TMDIChild::SetMaster(std::unique_ptr<KivPictureMaster> master)
{
    Model_->Apply([&master](KivDocument& document) { return document.SetMaster(std::move(master)); });
    if (Document().Master() && ImageShow)
        ImageShow->SetAlpha(*Document().Master());
    // The view shows 8 bits of each sample; saves and renders keep all 16.
    if (Document().Master() && Document().Master()->Depth() == 16 && !StatusBar1->findChild<QLabel*>("DepthLabel")) {
        auto* depth = new QLabel("16-bit", StatusBar1);
        depth->setObjectName("DepthLabel");
        depth->setToolTip("A 16-bit picture: shown at 8 bits, rendered and saved at 16");
        StatusBar1->addPermanentWidget(depth);
    }
}

bool TMDIChild::MeanColor(const KivPicture& picture, const KivPictureMaster* master, long double x1, long double y1,
    long double x2, long double y2, int& red, int& green, int& blue)
{
    if (x1 > x2)
        std::swap(x1, x2);
    if (y1 > y2)
        std::swap(y1, y2);
    // Coordinates a rounding error away from a whole pixel are that pixel: a click on a whole coordinate
    // must pick nothing however the unit conversion rounded.
    const auto snap = [](long double value) {
        const long double nearest = std::round(value);
        return std::fabs(value - nearest) < 1e-9L ? nearest : value;
    };
    const long double limit = 1e9L; // far outside any picture, and inside int
    x1 = std::clamp(snap(x1), -limit, limit);
    x2 = std::clamp(snap(x2), -limit, limit);
    y1 = std::clamp(snap(y1), -limit, limit);
    y2 = std::clamp(snap(y2), -limit, limit);
    if (std::isnan(x1) || std::isnan(x2) || std::isnan(y1) || std::isnan(y2))
        return false;
    int c0 = static_cast<int>(std::floor(x1)), c1 = static_cast<int>(std::ceil(x2));
    int r0 = static_cast<int>(std::floor(y1)), r1 = static_cast<int>(std::ceil(y2));
    if (c0 < 0)
        c0 = 0;
    if (r0 < 0)
        r0 = 0;
    if (c1 >= picture.Width())
        c1 = picture.Width() - 1;
    if (r1 >= picture.Height())
        r1 = picture.Height() - 1;
    if (c1 <= c0 || r1 <= r0)
        return false;
    // The mean of c / 257 of the 16-bit samples, when the picture has them.
    if (master && master->Width() == picture.Width() && master->Height() == picture.Height()) {
        KivMasterMeanColor(*master, c0, r0, c1, r1, red, green, blue);
        return true;
    }

    const long long count = static_cast<long long>(c1 - c0 + 1) * (r1 - r0 + 1);
    std::uint64_t sumR = 0, sumG = 0, sumB = 0;
    if (count < (1LL << 23)) {
        // 255 times the count stays below 2^31.
        std::uint32_t r = 0, g = 0, b = 0;
        for (int y = r0; y <= r1; ++y) {
            const std::uint8_t* p = picture.Row(y) + static_cast<std::size_t>(c0) * 3;
            for (int x = c0; x <= c1; ++x, p += 3) {
                b += p[0];
                g += p[1];
                r += p[2];
            }
        }
        sumR = r, sumG = g, sumB = b;
    } else {
        for (int y = r0; y <= r1; ++y) {
            const std::uint8_t* p = picture.Row(y) + static_cast<std::size_t>(c0) * 3;
            std::uint32_t r = 0, g = 0, b = 0; // one row is far below 2^23 pixels
            for (int x = c0; x <= c1; ++x, p += 3) {
                b += p[0];
                g += p[1];
                r += p[2];
            }
            sumR += r, sumG += g, sumB += b;
        }
    }
    // floor(sum / count + 0.5) in exact integers.
    const auto mean = [count](std::uint64_t sum) {
        const std::uint64_t n = static_cast<std::uint64_t>(count);
        return static_cast<int>(std::min<std::uint64_t>((2 * sum + n) / (2 * n), 255));
    };
    red = mean(sumR);
    green = mean(sumG);
    blue = mean(sumB);
    return true;
}

void TMDIChild::PickColor(long double x1, long double y1, long double x2, long double y2)
{
    if (!ImageShow)
        return;
    // Unit -> frame -> level 0 pixels.
    KivPictureBitmapOne& level = ImageShow->Pyramid->Level(0);
    long double fx1, fy1, fx2, fy2;
    ImageShow->UnitToFrame(x1, y1, fx1, fy1);
    ImageShow->UnitToFrame(x2, y2, fx2, fy2);
    const long double px1 = (fx1 - level.X0) / level.Step, py1 = (fy1 - level.Y0) / level.Step;
    const long double px2 = (fx2 - level.X0) / level.Step, py2 = (fy2 - level.Y0) / level.Step;
    int red, green, blue;
    if (MeanColor(*level.Bitmap, Document().Master().get(), px1, py1, px2, py2, red, green, blue))
        emit ColorPicked(red, green, blue);
}

void TMDIChild::DrawPickRectangle(KivImageShow& view, QImage& work, const KivViewRect& source, long double scale)
{
    Q_UNUSED(scale);
    if (!Picking)
        return;
    const long double hr = view.HorzRange(), vr = view.VertRange();
    // Relative to the work picture's own origin, the View position of the source rectangle's corner
    // (which lies left of the scroll position when magnified).
    const long long ox = static_cast<long long>(source.Left) * view.ZoomNum / view.ZoomDen;
    const long long oy = static_cast<long long>(source.Top) * view.ZoomNum / view.ZoomDen;
    // A hair added before flooring: the corner came from a whole View pixel divided by the range.
    const auto coord = [](long double value, long long origin) {
        return static_cast<int>(std::clamp<long double>(std::floor(value + 1e-6L) - origin, -100000, 100000));
    };
    const int x1 = coord(hr * PickStartX, ox), x2 = coord(hr * PickEndX, ox);
    const int y1 = coord(vr * PickStartY, oy), y2 = coord(vr * PickEndY, oy);
    QPainter painter(&work);
    painter.setPen(QPen(Qt::red, 1));
    const QPoint outline[] = { { x1, y1 }, { x2, y1 }, { x2, y2 }, { x1, y2 }, { x1, y1 } };
    painter.drawPolyline(outline, 5);
}

void TMDIChild::PaintBox2Paint()
{
    QPainter painter(PaintBox2);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor face = palette().color(QPalette::Button);
    // The arrow's shape in the row's text color: white on the light face would vanish.
    const QImage arrowOnFace = Tinted(Arrow, palette().color(QPalette::ButtonText));
    const QImage arrowOnHighlight = Tinted(Arrow, palette().color(QPalette::HighlightedText));
    const int width = PaintBox2->width();
    // The pairs' colors are the picture's: shown through its display conversion.
    const KivDisplayTransform* display = ImageShow ? ImageShow->Display.get() : nullptr;
    const KivPoints& pairs = Document().Pairs();
    // One walk down the list: looking each row up would cost the list's length per row.
    const KivPoint* pair = pairs.Head();
    for (int i = 0; i < pairs.Count; ++i, pair = pair ? pair->Next : nullptr) {
        const int l = 0, t = 33 * i, r = width, b = 33 * i + 32;
        if (i < pairs.Count - 1)
            painter.fillRect(0, b, width, 1, highlight);
        painter.fillRect(l, t, r - l, b - t, i == pairs.Current ? highlight : face);
        if (!pair)
            continue;
        if (!pair->TwoColors) {
            DrawSwatch(painter, l + 6, t + 6, r - 26, b - 6, pair->SourceR, pair->SourceG, pair->SourceB, display);
        } else {
            const int half = (r - l - 28 - ArrowWidth) / 2;
            const int sourceRight = l + half + 2;
            DrawSwatch(painter, l + 6, t + 6, sourceRight, b - 6, pair->SourceR, pair->SourceG, pair->SourceB, display);
            DrawSwatch(painter, r - half - 22, t + 6, r - 26, b - 6, pair->DestR, pair->DestG, pair->DestB, display);
            if (!Arrow.isNull())
                painter.drawImage(sourceRight + 3, t + 6, i == pairs.Current ? arrowOnHighlight : arrowOnFace);
        }
    }
}

void TMDIChild::PaintBox2MouseDown(Qt::MouseButton button, int x, int y)
{
    Q_UNUSED(x);
    emit ListPressed();
    if (button == Qt::LeftButton) {
        if (y >= 0 && y % 33 < 32) {
            const int row = y / 33;
            if (row < Document().Pairs().Count) {
                Model_->Apply([row](KivDocument& document) { return document.Select(row); });
                PaintBox2->update();
            }
        }
    } else if (button == Qt::RightButton) {
        Model_->Apply([](KivDocument& document) { return document.Select(-1); });
        PaintBox2->update();
    }
}

void TMDIChild::PaintBox2DblClick() { emit EditRequested(); }

void TMDIChild::PaintBox3Paint()
{
    if (ImageShow)
        ImageShow->PaintNavigator();
}

void TMDIChild::PaintBox3MouseDown(Qt::MouseButton button, int x, int y)
{
    if (ImageShow && button == Qt::LeftButton)
        ImageShow->NavigatorMouse(x, y);
}

void TMDIChild::PaintBox3MouseMove(Qt::MouseButtons buttons, int x, int y)
{
    if (ImageShow && (buttons & Qt::LeftButton))
        ImageShow->NavigatorMouse(x, y);
}

void TMDIChild::TrackBar1Change()
{
    if (ImageShow)
        ImageShow->SetZoom(TrackBar1->value());
    ShowZoom();
}

QString TMDIChild::ZoomText(int index)
{
    const int row = std::clamp(index, 0, KivImageShow::ZoomCount - 1);
    return QString("%1:%2").arg(KivImageShow::ZoomTable[row][0]).arg(KivImageShow::ZoomTable[row][1]);
}

void TMDIChild::ShowZoom() { ZoomLabel->setText(ZoomText(TrackBar1->value())); }

void TMDIChild::BitBtn1Click()
{
    if (!ImageShow)
        return;
    const int zoom = ImageShow->FitZoom();
    TrackBar1->setValue(zoom);
    ImageShow->SetZoom(zoom);
}

int TMDIChild::ChannelOf(const QLineEdit* edit) const
{
    return edit == EditGammaR ? 0 : edit == EditGammaG ? 1 : edit == EditGammaB ? 2 : -1;
}

// Each field shows its gamma, unless what it holds already reads as that gamma (an edit going on).
void TMDIChild::ShowGammas()
{
    for (QLineEdit* edit : { EditGammaR, EditGammaG, EditGammaB }) {
        const int c = ChannelOf(edit);
        const long long kept = Document().Gammas()[static_cast<std::size_t>(c)];
        const KivGammaRead read = KivReadGammaField(edit->text());
        if (read.Result != KivGammaResult::Ok || read.Hundredths != kept) {
            edit->setText(KivGammaFieldText(Document().Gamma(c)));
            edit->setModified(false);
        }
        // A gamma set by the program, not typed, is where the next edit starts from.
        if (!edit->isModified())
            GammaStart[c] = kept;
    }
}

void TMDIChild::EditGammaChange(QLineEdit* edit)
{
    // Every valid text is the gamma; the keystrokes of one edit are one undo step.
    const int c = ChannelOf(edit);
    if (const KivGammaRead read = KivReadGammaField(edit->text()); read.Result == KivGammaResult::Ok)
        Model_->Apply([c, &read](KivDocument& document) { return document.SetGamma(c, read.Hundredths); });
    // A text set by the program, not typed, is where the next edit starts from.
    if (!edit->isModified())
        GammaStart[c] = Document().Gammas()[static_cast<std::size_t>(c)];
}

void TMDIChild::EditGammaExit(QLineEdit* edit)
{
    const int c = ChannelOf(edit);
    if (KivReadGammaField(edit->text()).Result != KivGammaResult::Ok) {
        // What was typed is dropped as a whole: the value from before the edit comes back.
        const long long start = GammaStart[c];
        Model_->Apply([c, start](KivDocument& document) { return document.SetGamma(c, start); });
        edit->setText(KivGammaFieldText(static_cast<long double>(start) / 100));
    }
    edit->setModified(false);
    // The next edit is a step of its own.
    Model_->Apply([](KivDocument& document) { return document.EndGammaEdit(); });
    GammaStart[c] = Document().Gammas()[static_cast<std::size_t>(c)];
}

bool TMDIChild::eventFilter(QObject* object, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(object);
    if (!edit || ChannelOf(edit) < 0)
        return QMdiSubWindow::eventFilter(object, event);
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        // A menu or a popup, or another top-level window, borrows the focus and gives it back:
        // the edit goes on.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
            break;
        if (event->type() == QEvent::FocusIn) {
            edit->setModified(false);
            GammaStart[ChannelOf(edit)] = Document().Gammas()[static_cast<std::size_t>(ChannelOf(edit))];
        } else {
            EditGammaExit(edit);
        }
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            EditGammaExit(edit);
        break;
    }
    default:
        break;
    }
    return QMdiSubWindow::eventFilter(object, event);
}
