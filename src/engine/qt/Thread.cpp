#include "engine/qt/Thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

// Interface in place; the slots and jobs are filled in next.

TThrCalc::TThrCalc(KivRender&, std::mutex&, const KivColor&, QObject* parent)
    : QThread(parent)
{ }

TThrCalc::~TThrCalc()
{
    if (isRunning())
        Stop();
}

void TThrCalc::PostLevelPreview(const KivLevelRequest&, const KivPicture&) { }
void TThrCalc::PostPlane(KivCalcSlot, const KivPlaneRequest&) { }
void TThrCalc::SetOnReady(KivCalcSlot, std::function<void(const KivPicture&)>) { }
int TThrCalc::JobState(KivCalcSlot) const { return KivJobIdle; }

void TThrCalc::Stop()
{
    requestInterruption();
    // A plain wait() would hang while the thread waits in a call into this thread.
    while (!wait(QDeadlineTimer(10)))
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

void TThrCalc::run()
{
    while (!isInterruptionRequested()) {
        Idle = true;
        msleep(20);
        Idle = false;
    }
    Idle = true;
}
