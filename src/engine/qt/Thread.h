#pragma once
#include <atomic>
#include <functional>
#include <mutex>

#include <QThread>

#include "engine/KivCalcJobs.h"

class KivColor;
class KivRender;

// The calculation thread: polls the three job slots every 20 ms, runs at most one job
// per pass and hands each result to its slot's handler in the UI thread, waiting
// for it to return.
class TThrCalc : public QThread {
    Q_OBJECT
public:
    // engineLock is held by every user of engine (the render commands and the level job).
    TThrCalc(KivRender& engine, std::mutex& engineLock, const KivColor& space, QObject* parent = nullptr);
    ~TThrCalc() override;

    // UI thread. Post a job: a request posted while the slot's job runs makes that
    // result stale; only the newest request's result reaches the handler. The level
    // preview copies before, so the caller may change or free it at once.
    void PostLevelPreview(const KivLevelRequest& request, const KivPicture& before);
    void PostPlane(KivCalcSlot slot, const KivPlaneRequest& request);

    // UI thread. The handler of a slot, called in the UI thread with the slot's result
    // while the slot is in state 3; the picture is valid for the call only. An empty
    // picture from the level slot means the preview failed.
    void SetOnReady(KivCalcSlot slot, std::function<void(const KivPicture&)> handler);

    int JobState(KivCalcSlot slot) const;

    // Requests termination and waits for the end while serving the thread's calls into
    // the UI thread, so a completion call in flight cannot deadlock the stop.
    void Stop();

    std::atomic<bool> Idle { false };
    std::atomic<bool> ParametersFree { true };

protected:
    void run() override;
};
