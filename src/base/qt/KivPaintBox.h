#pragma once
#include <functional>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QWidget>

// A widget whose painting and mouse input go to its owner's handlers, each called only when set.
class KivPaintBox : public QWidget {
public:
    using QWidget::QWidget;

    std::function<void(QPaintEvent*)> OnPaint;
    std::function<void(QMouseEvent*)> OnMouseDown, OnMouseMove, OnMouseUp, OnDblClick;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (OnPaint)
            OnPaint(event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (OnMouseDown)
            OnMouseDown(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (OnMouseMove)
            OnMouseMove(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (OnMouseUp)
            OnMouseUp(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // The double click replaces the second press: handle both, the double click first.
        if (OnDblClick)
            OnDblClick(event);
        if (OnMouseDown)
            OnMouseDown(event);
    }
};
