#include "engine/qt/Thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaObject>

TThrCalc::TThrCalc(KivRender& engine, std::mutex& engineLock, const KivColor& space, QObject* parent)
    : QThread(parent)
    , slots_(engine, engineLock, space, ParametersFree)
{ }

TThrCalc::~TThrCalc()
{
    if (isRunning())
        Stop();
}

void TThrCalc::PostLevelPreview(const KivLevelRequest& request, const KivPicture& before)
{
    slots_.PostLevelPreview(request, before);
}

void TThrCalc::PostPlane(KivCalcSlot slot, const KivPlaneRequest& request) { slots_.PostPlane(slot, request); }

void TThrCalc::SetOnReady(KivCalcSlot slot, std::function<void(const KivPicture&)> handler)
{
    if (slot >= 0 && slot < KivSlotCount)
        onReady_[slot] = std::move(handler);
}

int TThrCalc::JobState(KivCalcSlot slot) const { return slots_.JobState(slot); }

void TThrCalc::Stop()
{
    stopping_ = true;
    for (int slot = 0; slot < KivSlotCount; ++slot)
        slots_.Cancel(static_cast<KivCalcSlot>(slot));
    requestInterruption();
    // A plain wait() would hang while the thread waits in a call into this thread.
    while (!wait(QDeadlineTimer(10)))
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // The thread's last store: whatever it did happens before what we do next (the
    // destructor), also for ThreadSanitizer, which does not see Qt's own waits.
    (void)Idle.load(std::memory_order_acquire);
}

void TThrCalc::Complete()
{
    const int completing = completing_.load(std::memory_order_acquire);
    if (stopping_ || completing < 0 || completing >= KivSlotCount)
        return;
    const auto slot = static_cast<KivCalcSlot>(completing);
    // A copy: the handler may replace itself.
    const auto handler = onReady_[slot];
    if (!handler)
        return;
    slots_.TakeResult(slot, handler);
}

void TThrCalc::run()
{
    const auto deliver = [this](KivCalcSlot slot) {
        completing_.store(slot, std::memory_order_release);
        QMetaObject::invokeMethod(this, "Complete", Qt::BlockingQueuedConnection);
    };
    while (!isInterruptionRequested()) {
        try {
            slots_.RunPass(deliver);
        } catch (...) {
            // A pass that fails ends that job only.
        }
        Idle = true;
        msleep(20);
        Idle = false;
    }
    Idle = true;
}
