#pragma once
#include <string>

#include <QDialog>
#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include "base/KivProgress.h"

class QProgressBar;

// Top-left of a window of the given size centred over the main window's client size,
// measured from the main window's outer top-left; odd halves round towards minus infinity.
QPoint KivCenterOver(QPoint mainTopLeft, QSize mainClient, QSize windowSize);

// The one progress window of the run. Long operations of the UI thread do not process
// events, so every change is painted at once.
class TProgress : public QDialog, public KivProgressDisplay {
    Q_OBJECT
public:
    // Installs itself as the progress display; the destructor removes it.
    explicit TProgress(QWidget* parent = nullptr);
    ~TProgress() override;
    // Makes the platform window now, before the first long operation would wait for it. Unlike winId(),
    // it marks nothing native, so the main window's own widgets stay inside its X window.
    void CreateWindowNow() { create(); }

    void Start(int maximum, const std::string& caption) override;
    void SetPosition(int position) override;
    int Maximum() const override;
    void Hide() override;

    QProgressBar* ProgressBar1;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Paints the part of the bar (in window coordinates) into the window's buffer and hands the
    // whole window to the window system.
    void PaintBar(const QRect& part);
    void FinishHide();

    QPointer<QWidget> ActiveBefore; // the active window when it was shown
    QElapsedTimer SinceFlush; // since the window system last got the whole window
    int PaintedValue = 0; // the value the window's buffer shows
    bool HidePending = false;
};

extern TProgress* Progress;
