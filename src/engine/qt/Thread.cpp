#include "engine/qt/Thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

TThrCalc::TThrCalc(QObject* parent)
    : QThread(parent)
{ }

TThrCalc::~TThrCalc()
{
    if (isRunning())
        Stop();
}

void TThrCalc::Stop()
{
    HystJobState = 0;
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
        // The jobs of the dialogs are polled here.
    }
    Idle = true;
}
