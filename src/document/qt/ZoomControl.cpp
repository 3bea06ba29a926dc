/*
 * Zoom changes made here go through the window's track bar first, so the slider, its tooltip
 * figure and the view stay in step; fitting is left to the window's own button handler.
 * KivZoomAround records where the anchor sits as a fraction of the scroll range before the change
 * and scrolls back to that fraction after it. KivWheelZoom is a child of the document window, so
 * it is deleted with it; it filters wheel events of the view's widgets, turning Ctrl + wheel into
 * zoom around the mouse and Shift + wheel into sideways scrolling. The step and 1:1 functions
 * anchor on the viewport centre.
 */
#include "document/qt/ZoomControl.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>

#include "document/qt/ChildWin.h"

QString KivZoomFigure(int index)
{
    // Rows outside the table are shown as the nearest end row rather than read outside it.
    index = std::clamp(index, 0, KivImageShow::ZoomCount - 1);
    return QString("%1:%2").arg(KivImageShow::ZoomTable[index][0]).arg(KivImageShow::ZoomTable[index][1]);
}

void KivZoomAround(TMDIChild& document, int index, QPoint anchor)
{
    KivImageShow* view = document.View();
    if (!view)
        return;
    index = std::clamp(index, 0, KivImageShow::ZoomCount - 1);
    // Clamping happens first, so once the end row is shown, a step beyond either end of the table
    // leaves both zoom and scroll untouched.
    if (index == view->ZoomIndex)
        return;
    // The anchor as a unit point of the picture, before the zoom changes.
    const int hr = view->HorzRange(), vr = view->VertRange();
    // A fraction of the scroll range: position 200 plus anchor 100 over a range of 1000 gives 0.3.
    // An empty range gives 0, which pins the left or top edge.
    const long double u = hr > 0 ? static_cast<long double>(view->HorzPosition() + anchor.x()) / hr : 0;
    const long double v = vr > 0 ? static_cast<long double>(view->VertPosition() + anchor.y()) / vr : 0;
    document.TrackBar1->setValue(index);
    if (view->ZoomIndex != index) // the track bar did not pass it on
        view->SetZoom(index);
    QScrollBar* horz = document.ScrollBox1->horizontalScrollBar();
    QScrollBar* vert = document.ScrollBox1->verticalScrollBar();
    // The new value is the fraction times the new range minus the anchor, rounded half up. With
    // 0.3 and a new range of 2000 it scrolls to 500, so viewport pixel 100 again shows the same
    // picture point.
    horz->setValue(static_cast<int>(std::floor(u * view->HorzRange() - anchor.x() + 0.5L)));
    vert->setValue(static_cast<int>(std::floor(v * view->VertRange() - anchor.y() + 0.5L)));
}

void KivZoomStep(TMDIChild& document, int steps)
{
    if (!document.View())
        return;
    const QWidget* viewport = document.ScrollBox1->viewport();
    // Rows run from the largest zoom down, so subtracting steps moves toward larger pictures.
    KivZoomAround(document, document.View()->ZoomIndex - steps, QPoint(viewport->width() / 2, viewport->height() / 2));
}

void KivZoomActualSize(TMDIChild& document)
{
    if (!document.View())
        return;
    const QWidget* viewport = document.ScrollBox1->viewport();
    KivZoomAround(document, 12, QPoint(viewport->width() / 2, viewport->height() / 2));
}

void KivZoomFit(TMDIChild& document) { document.BitBtn1Click(); }

int KivZoomOf(const TMDIChild& document) { return document.TrackBar1->value(); }

void KivZoomTo(TMDIChild& document, int index) { document.TrackBar1->setValue(index); }

KivWheelZoom::KivWheelZoom(TMDIChild& document)
    : QObject(&document)
    , Document(document)
{
    // Both widgets are watched because a wheel event goes to whichever one is under the mouse. The
    // mapTo call in the filter needs each watched widget to be the viewport or inside it.
    Document.PaintBox1->installEventFilter(this);
    Document.ScrollBox1->viewport()->installEventFilter(this);
    // The tooltip is refreshed on every slider change, and once here for the starting row.
    auto figure = [this] { Document.TrackBar1->setToolTip("Zoom " + KivZoomFigure(Document.TrackBar1->value())); };
    connect(Document.TrackBar1, &QSlider::valueChanged, this, figure);
    figure();
}

bool KivWheelZoom::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() != QEvent::Wheel || !Document.View())
        return QObject::eventFilter(object, event);
    auto* wheel = static_cast<QWheelEvent*>(event);
    const Qt::KeyboardModifiers modifiers = wheel->modifiers();
    const QPoint delta = wheel->angleDelta();
    QWidget* viewport = Document.ScrollBox1->viewport();
    if (modifiers & Qt::ControlModifier) {
        // One notch is 120 units of angle delta, and smaller deltas add up here: 40 + 40 + 50
        // gives one notch with 10 left over. Integer division truncates toward zero, so the
        // remainder keeps the sign of the scroll.
        Pending += delta.y() != 0 ? delta.y() : delta.x();
        const int notches = Pending / 120;
        Pending -= notches * 120;
        if (notches != 0) {
            // KivZoomAround wants viewport pixels, so the position is mapped from whichever widget
            // received the event.
            const QPoint at = static_cast<QWidget*>(object)->mapTo(viewport, wheel->position().toPoint());
            KivZoomAround(Document, Document.View()->ZoomIndex - notches, at);
        }
        // The event is accepted and consumed even when no whole notch is reached, so the scroll
        // area never also scrolls on Ctrl + wheel.
        wheel->accept();
        return true;
    }
    if (modifiers & Qt::ShiftModifier) {
        const int amount = delta.y() != 0 ? delta.y() : delta.x();
        QScrollBar* horz = Document.ScrollBox1->horizontalScrollBar();
        // This is scaled like a plain wheel: 120 units, three lines and a step of 20 move 60
        // pixels, and a forward turn moves left.
        horz->setValue(horz->value() - amount * QApplication::wheelScrollLines() * horz->singleStep() / 120);
        wheel->accept();
        return true;
    }
    return QObject::eventFilter(object, event);
}
