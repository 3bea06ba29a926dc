// Before and after in a document window, and the pixel readout in its status bar.
#include <cmath>

#include <QEvent>
#include <QKeyEvent>
#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMouseEvent>
#include <QStatusBar>

#include "document/qt/ChildWin.h"

namespace {

// How near the divider (View pixels) a press grabs it.
constexpr int DividerGrip = 4;

QPoint DevicePosition(const QMouseEvent* event, const QWidget* widget)
{
    // As the picking does: the device pixel under the mouse.
    const QPointF p = event->position() * widget->devicePixelRatioF();
    const qreal nudge = widget->devicePixelRatioF() == 1 ? 0 : 0.25;
    return QPoint(static_cast<int>(std::floor(p.x() + nudge)), static_cast<int>(std::floor(p.y() + nudge)));
}

} // namespace

// Watches the window for the backslash key and the view for the readout and the divider, ahead of their own
// handlers; what it does not use goes on to them.
class KivCompareFilter : public QObject {
public:
    explicit KivCompareFilter(TMDIChild* child)
        : Child(child)
    { }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(event);
            // The space bar held makes a left drag in the view pan it; the key goes on to its widget.
            if (key->key() == Qt::Key_Space && !key->isAutoRepeat() && KeyIsMine(object)) {
                Child->SpaceHeld = event->type() == QEvent::KeyPress;
                return false;
            }
            if (key->key() != Qt::Key_Backslash || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier
                || !KeyIsMine(object))
                return false;
            if (!key->isAutoRepeat())
                Child->ShowOriginal(event->type() == QEvent::KeyPress);
            return Child->HasOriginal();
        }
        if (object != Child->PaintBox1 || !Child->ImageShow)
            return false;
        KivImageShow& view = *Child->ImageShow;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint p = DevicePosition(mouse, Child->PaintBox1);
            if (mouse->button() == Qt::LeftButton && view.Shows == KivViewShows::Split
                && std::abs(p.x() - view.DividerX()) <= DividerGrip) {
                Child->DraggingDivider = true;
                return true;
            }
            return false;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint p = DevicePosition(mouse, Child->PaintBox1);
            Child->ShowReadout(p.x(), p.y());
            if (Child->DraggingDivider) {
                view.SetDividerX(p.x());
                return true;
            }
            const bool onDivider
                = view.Shows == KivViewShows::Split && std::abs(p.x() - view.DividerX()) <= DividerGrip;
            if (onDivider)
                Child->PaintBox1->setCursor(Qt::SplitHCursor);
            else
                Child->PaintBox1->unsetCursor();
            return false;
        }
        case QEvent::MouseButtonRelease:
            if (Child->DraggingDivider) {
                Child->DraggingDivider = false;
                return true;
            }
            return false;
        case QEvent::Leave:
            Child->ClearReadout();
            return false;
        default:
            return false;
        }
    }

private:
    // Backslash goes to this document whatever widget of it has the focus, and to the active document when
    // the focus is outside every document (the MDI area, a tool bar).
    bool KeyIsMine(QObject* object) const
    {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget)
            return false;
        if (widget == Child || Child->isAncestorOf(widget))
            return true;
        for (QWidget* w = widget; w; w = w->parentWidget())
            if (qobject_cast<QMdiSubWindow*>(w))
                return false;
        return Child->mdiArea() && Child->mdiArea()->activeSubWindow() == Child && widget->window() == Child->window();
    }

    TMDIChild* Child;
};


void TMDIChild::SetupCompare()
{
    ReadoutLabel = new QLabel(StatusBar1);
    ReadoutLabel->setObjectName("ReadoutLabel");
    ShownLabel = new QLabel(StatusBar1);
    ShownLabel->setObjectName("ShownLabel");
    StatusBar1->addWidget(ReadoutLabel, 1);
    StatusBar1->addPermanentWidget(ShownLabel);
    ShownLabel->hide();

    CompareFilter = std::make_unique<KivCompareFilter>(this);
    // Keys are seen on their way to whichever widget has the focus.
    qApp->installEventFilter(CompareFilter.get());
    PaintBox1->installEventFilter(CompareFilter.get());
    PaintBox1->setMouseTracking(true);
    // A key released while another window had the keyboard never arrives here.
    connect(
        this, &QMdiSubWindow::windowStateChanged, CompareFilter.get(), [this](Qt::WindowStates, Qt::WindowStates now) {
            if (!(now & Qt::WindowActive))
                ShowOriginal(false);
        });
}

bool TMDIChild::SetOriginal(std::shared_ptr<KivPictureBitmap> original)
{
    if (!ImageShow || !ImageShow->SetOriginal(std::move(original)))
        return false;
    ShowWhichPicture();
    return true;
}

bool TMDIChild::HasOriginal() const { return ImageShow && ImageShow->CompareOriginal(); }

void TMDIChild::ShowOriginal(bool held)
{
    if (!HasOriginal() || held == OriginalHeld)
        return;
    OriginalHeld = held;
    ShowWhichPicture();
}

void TMDIChild::ToggleCompare()
{
    if (!HasOriginal())
        return;
    CompareOn = !CompareOn;
    ShowWhichPicture();
}

void TMDIChild::ShowWhichPicture()
{
    if (!HasOriginal()) {
        ShownLabel->hide();
        emit CompareChanged();
        return;
    }
    const KivViewShows shows = OriginalHeld ? KivViewShows::Original
        : CompareOn                         ? KivViewShows::Split
                                            : KivViewShows::Result;
    ImageShow->SetShows(shows);
    // Without a render's original the comparison is the picture against its live correction.
    const bool live = !ImageShow->Original;
    ShownLabel->setText(shows == KivViewShows::Original ? "Showing: original"
            : shows == KivViewShows::Split              ? (live ? "Original | live" : "Original | result")
                                                        : (live ? "Showing: live correction" : "Showing: result"));
    ShownLabel->show();
    emit CompareChanged();
}

void TMDIChild::ShowReadout(int viewX, int viewY)
{
    int x = 0, y = 0;
    if (!ImageShow || !ImageShow->PictureAt(viewX, viewY, x, y)) {
        ClearReadout();
        return;
    }
    int rgb[3];
    KivImageShow::PixelOf(*ImageShow->Pyramid, x, y, rgb);
    QString text = QString("x %1  y %2    R %3  G %4  B %5").arg(x).arg(y).arg(rgb[0]).arg(rgb[1]).arg(rgb[2]);
    if (ImageShow->Original) {
        int before[3];
        KivImageShow::PixelOf(*ImageShow->Original, x, y, before);
        text += QString("    original R %1  G %2  B %3").arg(before[0]).arg(before[1]).arg(before[2]);
    }
    ReadoutLabel->setText(text);
}

void TMDIChild::ClearReadout()
{
    if (ReadoutLabel)
        ReadoutLabel->clear();
}
