#include "calc/qt/Thread.h"

#include <QCoreApplication>
#include <QMetaObject>

TThrCalc::TThrCalc(const KivColor& space, QObject* parent, std::function<void()> levelJobStarting)
    : QThread(parent)
    , slots_(space, ParametersFree, std::move(levelJobStarting))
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
    {
        std::lock_guard lock(callLock_);
        abandoned_ = true;
    }
    callDone_.notify_all();
    requestInterruption();
    wait();
    // The thread's last store: whatever it did happens before what we do next (the
    // destructor), also for ThreadSanitizer, which does not see Qt's own waits.
    (void)Idle.load(std::memory_order_acquire);
}

void TThrCalc::CallComplete(KivCalcSlot slot)
{
    completing_.store(slot, std::memory_order_relaxed);
    if (!QMetaObject::invokeMethod(this, "Complete", Qt::QueuedConnection))
        return;
    const long long call = posted_.load(std::memory_order_relaxed) + 1;
    posted_.store(call, std::memory_order_release);
    std::unique_lock lock(callLock_);
    callDone_.wait(lock, [&] { return completed_ >= call || abandoned_; });
}

void TThrCalc::Complete()
{
    if (stopping_)
        return; // Stop has released the thread; the handlers may be going
    // Queued calls run in order, one at a time, so this is the call the thread waits for.
    // It stores posted_ right after queueing the call: this waits for that store at most.
    long long call = 0;
    while ((call = posted_.load(std::memory_order_acquire)) == completed_)
        QThread::yieldCurrentThread();
    const auto slot = static_cast<KivCalcSlot>(completing_.load(std::memory_order_relaxed));
    // A copy: the handler may replace itself.
    const auto handler = onReady_[slot];
    if (handler)
        slots_.TakeResult(slot, handler);
    {
        std::lock_guard lock(callLock_);
        completed_ = call;
    }
    callDone_.notify_all();
}

void TThrCalc::run()
{
    const auto deliver = [this](KivCalcSlot slot) { CallComplete(slot); };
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

namespace {
KivCalcSlot PlaneSlot(int plane) { return plane == 0 ? KivSlotPlaneA : KivSlotPlaneB; }
}

void TThrCalc::SetOnLevelPreview(std::function<void(const KivPicture&)> handler)
{
    SetOnReady(KivSlotLevel, std::move(handler));
}

void TThrCalc::PostGradientPlane(int plane, const KivPlaneRequest& request) { PostPlane(PlaneSlot(plane), request); }

void TThrCalc::SetOnGradientPlane(int plane, std::function<void(const KivPicture&)> handler)
{
    SetOnReady(PlaneSlot(plane), std::move(handler));
}

bool TThrCalc::GradientPlaneCurrent(int plane) const { return JobState(PlaneSlot(plane)) == KivJobDone; }
