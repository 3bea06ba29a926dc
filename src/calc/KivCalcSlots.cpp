/*
 * Manages the three job slots of the calculation thread. Each slot's atomic state moves from Idle
 * to Requested on a post, from Requested to Running when RunPass copies the request under
 * requestLock_, and from Running to Done after the job. It reaches Done only if no post or cancel
 * changed it meanwhile, and only then is deliver called.
 */
#include "calc/KivCalcSlots.h"

#include <utility>

#include "base/KivFloat.h"

KivCalcSlots::KivCalcSlots(
    const KivColor& space, std::atomic<bool>& parametersFree, std::function<void()> levelJobStarting)
    : space_(space)
    , parametersFree_(parametersFree)
    , levelJobStarting_(std::move(levelJobStarting))
{
    // No request copy is under way at the start.
    parametersFree_ = true;
    // The plane results are sized once here, and the gradient job reallocates only when the size
    // differs.
    result_[KivSlotPlaneA].SetSize(256, 256);
    result_[KivSlotPlaneB].SetSize(256, 256);
}

void KivCalcSlots::PostLevelPreview(const KivLevelRequest& request, const KivPicture& before)
{
    // The copy is made outside the lock, and the picture it replaces is freed outside it.
    KivPicture copy = before;
    {
        std::lock_guard lock(requestLock_);
        levelRequest_ = request;
        // The swap leaves the old source in copy, which is freed after the lock is released.
        std::swap(levelSource_, copy);
        state_[KivSlotLevel].store(KivJobRequested);
    }
}

void KivCalcSlots::PostPlane(KivCalcSlot slot, const KivPlaneRequest& request)
{
    // The level slot has its own post and is ignored here.
    if (slot != KivSlotPlaneA && slot != KivSlotPlaneB)
        return;
    std::lock_guard lock(requestLock_);
    planeRequest_[slot - KivSlotPlaneA] = request;
    state_[slot].store(KivJobRequested);
}

void KivCalcSlots::Cancel(KivCalcSlot slot)
{
    if (slot < 0 || slot >= KivSlotCount)
        return;
    std::lock_guard lock(requestLock_);
    state_[slot].store(KivJobIdle);
}

int KivCalcSlots::JobState(KivCalcSlot slot) const
{
    if (slot < 0 || slot >= KivSlotCount)
        return KivJobIdle;
    return state_[slot].load();
}

bool KivCalcSlots::TakeResult(KivCalcSlot slot, const std::function<void(const KivPicture&)>& use)
{
    if (slot < 0 || slot >= KivSlotCount)
        return false;
    std::lock_guard lock(resultLock_);
    // The result is read only in state Done, and resultLock_ keeps RunPass from writing it
    // meanwhile.
    if (state_[slot].load() != KivJobDone)
        return false;
    use(result_[slot]);
    return true;
}

int KivCalcSlots::RunPass(const std::function<void(KivCalcSlot)>& deliver)
{
    int slot = 0;
    // The lowest Requested index wins, so the level preview goes before plane A, and plane A
    // before plane B.
    while (slot < KivSlotCount && state_[slot].load() != KivJobRequested)
        ++slot;
    if (slot == KivSlotCount)
        return -1;
    const auto which = static_cast<KivCalcSlot>(slot);
    {
        std::lock_guard lock(requestLock_);
        int requested = KivJobRequested;
        // A Cancel between the test above and here leaves nothing to run.
        if (!state_[slot].compare_exchange_strong(requested, KivJobRunning))
            return -1;
        // Marks that a request is being copied, for code outside that watches the flag.
        parametersFree_ = false;
        if (which == KivSlotLevel) {
            levelWork_ = levelRequest_;
            // The posted copy becomes the job's; the next post brings its own.
            std::swap(levelSourceWork_, levelSource_);
        } else {
            planeWork_[slot - KivSlotPlaneA] = planeRequest_[slot - KivSlotPlaneA];
        }
        parametersFree_ = true;
    }

    bool done = false;
    {
        std::lock_guard lock(resultLock_);
        RunJob(which);
        // A post (state 1) or a cancel (state 0) during the job makes its result stale.
        int running = KivJobRunning;
        // Fails, and delivers nothing, when a post or a cancel changed the state during the job.
        done = state_[slot].compare_exchange_strong(running, KivJobDone);
    }
    // deliver runs after resultLock_ is released, so a TakeResult call inside it can lock.
    if (done)
        deliver(which);
    return slot;
}

// Under resultLock_. A job that fails leaves an empty picture.
void KivCalcSlots::RunJob(KivCalcSlot slot)
{
    KivPicture& result = result_[slot];
    try {
        if (slot == KivSlotLevel) {
            // The count goes up before the hook, so a test held in the hook already sees it.
            levelJobsStarted_.fetch_add(1);
            if (levelJobStarting_)
                levelJobStarting_();
            levelJob_.Run(levelSourceWork_, result, levelWork_);
        } else {
            KivGradientPlaneJob(space_, planeWork_[slot - KivSlotPlaneA], result);
        }
    } catch (...) {
        KivClearFaults();
        result.Clear();
    }
}
