#pragma once
#include <atomic>
#include <functional>
#include <mutex>

#include "picture/KivPicture.h"
#include "calc/KivCalcJobs.h"

class KivColor;

// The three job slots of the calculation thread and one pass over them, without a
// toolkit or a thread of its own: the Qt thread calls RunPass every 20 ms and routes
// the completions into the UI thread.
//
// A post and the thread's copy of the request exclude each other (requestLock_), so the
// UI thread waits at most for that copy. A job's result is written and read only under
// resultLock_, which the thread holds while the job runs but never while it waits for a
// completion, so reading a result from the completion cannot block.
class KivCalcSlots {
public:
    // parametersFree is false while the thread copies a request. levelJobStarting, if
    // set, is called on the calculation thread as each level job starts (tests hold a
    // job there).
    KivCalcSlots(const KivColor& space, std::atomic<bool>& parametersFree, std::function<void()> levelJobStarting = {});

    // Any thread but the calculation thread. The level preview copies before.
    void PostLevelPreview(const KivLevelRequest& request, const KivPicture& before);
    void PostPlane(KivCalcSlot slot, const KivPlaneRequest& request);
    // Drops a slot's request or running result: state 0, no completion.
    void Cancel(KivCalcSlot slot);

    int JobState(KivCalcSlot slot) const;
    // Level preview jobs started so far: after one, Last render waits for the next Render
    // or Preview.
    long long LevelJobsStarted() const { return levelJobsStarted_.load(); }

    // Calls use with the slot's result when the slot is in state 3, under the result
    // lock; returns whether it did. For the completion, while RunPass waits in deliver.
    bool TakeResult(KivCalcSlot slot, const std::function<void(const KivPicture&)>& use);

    // The calculation thread: runs the requested job of the highest priority, if any.
    // When no newer request came in meanwhile the slot goes to state 3 and deliver(slot)
    // is called, which should hand the result over (TakeResult) and return. Returns the
    // slot that ran, or -1. A failing job delivers an empty picture; nothing is thrown.
    int RunPass(const std::function<void(KivCalcSlot)>& deliver);

private:
    void RunJob(KivCalcSlot slot);

    const KivColor& space_;
    std::atomic<bool>& parametersFree_;
    std::function<void()> levelJobStarting_;

    std::atomic<int> state_[KivSlotCount] = {};
    std::atomic<long long> levelJobsStarted_ { 0 };

    std::mutex requestLock_;
    KivLevelRequest levelRequest_;
    KivPicture levelSource_;
    KivPlaneRequest planeRequest_[2];

    // The thread's own copies for the running job.
    KivLevelRequest levelWork_;
    KivPicture levelSourceWork_;
    KivPlaneRequest planeWork_[2];
    KivLevelPreviewWork levelJob_;

    std::mutex resultLock_;
    KivPicture result_[KivSlotCount];
};
