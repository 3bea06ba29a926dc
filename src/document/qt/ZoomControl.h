#pragma once
#include <QObject>
#include <QPoint>
#include <QString>

class TMDIChild;

// The zoom figure of a table row: "4:1", "1:1", "2:3", "1:12".
QString KivZoomFigure(int index);

// Sets the document's zoom through its track bar (so the slider and the figure follow) and scrolls so
// that the picture point under anchor, in viewport pixels of the view's scroll box, stays there.
void KivZoomAround(TMDIChild& document, int index, QPoint anchor);
// Steps the zoom (positive: in, toward larger pictures) keeping the centre of the visible part.
void KivZoomStep(TMDIChild& document, int steps);
void KivZoomActualSize(TMDIChild& document); // 1:1
void KivZoomFit(TMDIChild& document);
// The zoom slider's position (a table row), and setting it as the user would.
int KivZoomOf(const TMDIChild& document);
void KivZoomTo(TMDIChild& document, int index);

// Zoom by the mouse wheel for one document window: Ctrl + wheel zooms one table row per notch around
// the point under the mouse, Shift + wheel scrolls sideways; a plain wheel scrolls as before.
class KivWheelZoom : public QObject {
    Q_OBJECT
public:
    explicit KivWheelZoom(TMDIChild& document);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    TMDIChild& Document;
    int Pending = 0; // wheel delta not yet worth a whole notch (touchpads send small ones)
};
