#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <QThread>

#include "calc/KivCalcJobs.h"
#include "calc/KivCalcSlots.h"

class KivColor;

// The calculation thread: polls the three job slots every 20 ms, runs at most one job
// per pass and hands each result to its slot's handler in the UI thread, waiting
// for it to return.
class TThrCalc : public QThread, public KivLevelPreviewQueue, public KivPlaneQueue {
    Q_OBJECT
public:
    // levelJobStarting: see KivCalcSlots.
    explicit TThrCalc(
        const KivColor& space, QObject* parent = nullptr, std::function<void()> levelJobStarting = {});
    ~TThrCalc() override;

    // UI thread. Post a job: a request posted while the slot's job runs makes that
    // result stale; only the newest request's result reaches the handler. The level
    // preview copies before, so the caller may change or free it at once.
    void PostLevelPreview(const KivLevelRequest& request, const KivPicture& before) override;
    void PostPlane(KivCalcSlot slot, const KivPlaneRequest& request);

    // UI thread. The handler of a slot, called in the UI thread with the slot's result
    // while the slot is in state 3; the picture is valid for the call only. An empty
    // picture from the level slot means the preview failed (an empty plane, a job that
    // failed as a whole). No handler is called once Stop has begun.
    void SetOnReady(KivCalcSlot slot, std::function<void(const KivPicture&)> handler);

    int JobState(KivCalcSlot slot) const;

    // The dialogs' queues: the level slot, and the plane slots A (plane 0) and B (plane 1).
    void SetOnLevelPreview(std::function<void(const KivPicture&)> handler) override;
    void PostGradientPlane(int plane, const KivPlaneRequest& request) override;
    void SetOnGradientPlane(int plane, std::function<void(const KivPicture&)> handler) override;
    bool LevelPreviewCurrent() const override { return JobState(KivSlotLevel) == KivJobDone; }
    bool GradientPlaneCurrent(int plane) const override;
    long long LevelJobsStarted() const { return slots_.LevelJobsStarted(); }

    // UI thread. Drops every request and running job (state 0), releases a completion call
    // in flight without reaching its handler, requests termination and waits for the end.
    void Stop();

    std::atomic<bool> Idle { false };
    std::atomic<bool> ParametersFree { true };

protected:
    void run() override;

private:
    // The synchronous call into the UI thread, made with our own wait instead of a
    // blocking queued call: Qt hands its call events over through waits that
    // ThreadSanitizer cannot see, while these atomics and this lock it can.
    void CallComplete(KivCalcSlot slot);
    // UI thread, queued by CallComplete: hands the result to the slot's handler.
    Q_INVOKABLE void Complete();

    std::atomic<int> completing_ { -1 };
    std::atomic<long long> posted_ { 0 }; // calls queued so far, stored after the queueing
    std::mutex callLock_;
    std::condition_variable callDone_;
    long long completed_ = 0; // calls completed so far, under callLock_
    bool abandoned_ = false; // under callLock_: Stop no longer serves calls

    KivCalcSlots slots_;
    std::function<void(const KivPicture&)> onReady_[KivSlotCount];
    std::atomic<bool> stopping_ { false };
};
