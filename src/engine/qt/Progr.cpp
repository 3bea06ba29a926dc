#include "engine/qt/Progr.h"

#include <algorithm>

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QAbstractScrollArea>
#include <QMainWindow>
#include <QProgressBar>

TProgress* Progress = nullptr;

namespace {

// A display frame at 60 Hz, rounded down.
constexpr int FrameMs = 16;

// Where the user looks in the parent: its central widget (the viewport of a scroll area such as
// an MDI area), if it has one.
const QWidget* CentralArea(const QWidget* parent)
{
    const auto* main = qobject_cast<const QMainWindow*>(parent);
    if (!main || !main->centralWidget())
        return nullptr;
    if (const auto* scroll = qobject_cast<const QAbstractScrollArea*>(main->centralWidget()))
        return scroll->viewport();
    return main->centralWidget();
}

} // namespace

QPoint KivCenterOver(QPoint mainTopLeft, QSize mainClient, QSize windowSize)
{
    // >> on a negative int floors in C++20, so a main window smaller than this one
    // puts it up and left by the larger half.
    return { mainTopLeft.x() + ((mainClient.width() - windowSize.width()) >> 1),
        mainTopLeft.y() + ((mainClient.height() - windowSize.height()) >> 1) };
}

TProgress::TProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowDoesNotAcceptFocus)
{
    // It only shows how far an operation is: the window that had the activation and the focus keeps them,
    // also when the user clicks in here.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setObjectName("Progress");
    setWindowTitle("Progress");
    setFixedSize(270, 31);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(8, 8, 256, 16);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
    Progress = this;
    KivSetProgressDisplay(this);
}

TProgress::~TProgress()
{
    if (&KivCurrentProgressDisplay() == this)
        KivSetProgressDisplay(nullptr);
    if (Progress == this)
        Progress = nullptr;
}

void TProgress::Start(int maximum, const std::string& caption)
{
    const QWidget* owner = parentWidget();
    // The frame's size is known once the native window exists.
    if (!testAttribute(Qt::WA_WState_Created))
        create();
    // An operation that follows the last one before events are served takes the window over.
    HidePending = false;
    if (!isVisible())
        ActiveBefore = QApplication::activeWindow() != this ? QApplication::activeWindow() : nullptr;
    // Centred over the area that holds the documents, where the user looks.
    if (const QWidget* area = CentralArea(owner)) {
        move(KivCenterOver(area->mapToGlobal(QPoint(0, 0)), area->size(), frameGeometry().size()));
    } else if (owner) {
        move(KivCenterOver(owner->frameGeometry().topLeft(), owner->size(), frameGeometry().size()));
    }
    setWindowTitle(QString::fromStdString(caption));
    ProgressBar1->setUpdatesEnabled(true);
    ProgressBar1->setRange(0, maximum);
    ProgressBar1->setValue(0);
    PaintedValue = 0;
    show();
    // The operation runs without serving events, so the window system's first expose waits
    // until it ends; paint at once regardless. Until the window manager has mapped the window
    // a paint may be lost, hence the whole window again with every hand-over.
    setAttribute(Qt::WA_Mapped);
    repaint();
    SinceFlush.start();
    // From here the bar is painted by SetPosition alone: on its own it repaints and flushes
    // the whole window each time its value moves by a chunk's width.
    ProgressBar1->setUpdatesEnabled(false);
}

void TProgress::SetPosition(int position)
{
    const int old = ProgressBar1->value();
    if (position == old)
        return;
    ProgressBar1->setValue(position);
    const long long span = static_cast<long long>(ProgressBar1->maximum()) - ProgressBar1->minimum();
    const long long width = ProgressBar1->width();
    auto filled = [&](int value) { return span > 0 ? (value - ProgressBar1->minimum()) * width / span : 0; };
    const QRect bar = ProgressBar1->geometry();
    if (span <= 0) {
        PaintBar(bar);
        return;
    }
    // The window system gets the window at most once a display frame (and at the end of the
    // range): each hand-over waits for the X server, and faster ones are never seen. Steps in
    // between are painted with the next hand-over, not each into the window's buffer: a paint
    // of the bar costs about 60 us, and building a view's level alone sets 256 positions in
    // 10 ms. What reaches the screen is the same.
    if (SinceFlush.isValid() && SinceFlush.elapsed() < FrameMs && position < ProgressBar1->maximum())
        return;
    const long long before = filled(PaintedValue), now = filled(ProgressBar1->value());
    if (before == now)
        return;
    // Only the columns that changed since the last paint, with a margin for the rounded end of
    // the filled part on either side.
    const int from = static_cast<int>(std::min(before, now)) - 4;
    const int to = static_cast<int>(std::max(before, now)) + 4;
    PaintBar(QRect(bar.left() + from, bar.top(), to - from, bar.height()).intersected(bar));
}

void TProgress::PaintBar(const QRect& part)
{
    QBackingStore* store = backingStore();
    if (!store || !windowHandle() || !isVisible())
        return;
    PaintedValue = ProgressBar1->value();
    const QRect bar = ProgressBar1->geometry();
    store->beginPaint(QRegion(part));
    ProgressBar1->render(store->paintDevice(), part.topLeft(), QRegion(part.translated(-bar.topLeft())),
        DrawWindowBackground | DrawChildren);
    store->endPaint();
    // The whole window goes, as a paint sent before the window manager mapped it is lost and no
    // expose is served until the operation ends.
    store->flush(QRegion(rect()), windowHandle());
    SinceFlush.start();
}

int TProgress::Maximum() const { return ProgressBar1->maximum(); }

void TProgress::Hide()
{
    // The window goes when events are served again, until then showing its last state: an
    // operation that follows at once (opening a file, then preparing its picture for display)
    // takes it over. Hiding and showing it again in between cost the X server and the window
    // manager a round of work each, on the cores the next operation needs, and made it flicker.
    if (!isVisible() || HidePending)
        return;
    HidePending = true;
    QMetaObject::invokeMethod(this, [this] { FinishHide(); }, Qt::QueuedConnection);
}

void TProgress::FinishHide()
{
    if (!HidePending)
        return;
    HidePending = false;
    // Should a window manager have given it the activation all the same, it goes back.
    const bool active = isActiveWindow();
    ProgressBar1->setUpdatesEnabled(true);
    hide();
    QWidget* back = ActiveBefore ? ActiveBefore.data() : parentWidget();
    if (active && back)
        back->activateWindow();
}

bool TProgress::event(QEvent* event)
{
    // A platform or window manager that activates it anyway (on showing, on a click) is overruled.
    if (event->type() == QEvent::WindowActivate) {
        QWidget* back = ActiveBefore ? ActiveBefore.data() : parentWidget();
        if (back && back != this && back->isVisible())
            back->activateWindow();
    }
    return QDialog::event(event);
}

void TProgress::closeEvent(QCloseEvent* event)
{
    // Only the operation that showed it may end it.
    if (event->spontaneous())
        event->ignore();
}

void TProgress::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
