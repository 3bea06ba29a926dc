#pragma once
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "batch/KivBatch.h"
#include "batch/KivBatchPicture.h"
#include "batch/KivRenderPlan.h"

// What became of one picture of a batch, with its lines ("photo.jpg: file not found").
struct KivBatchPictureResult {
    enum class State { Waiting, Written, Failed, Refused, Cancelled };
    std::string Input;
    std::string Output;
    State Outcome = State::Waiting;
    std::vector<std::string> Lines;
};

// A batch run on a thread of its own beside a window that keeps serving its user: the pictures
// of a plan, corrected as kivcolor-render corrects them, on every core. The window polls
// Done() and Finished(); nothing here waits for it. A cancel lets no further picture start and
// writes no result not yet being written.
class KivBatchJob {
public:
    // Pictures the plan refuses are reported with their reason and not rendered.
    KivBatchJob(KivCorrection correction, const KivRenderPlan& plan, KivBatchOptions options, int workers = 0);
    ~KivBatchJob(); // cancels and waits for the thread
    KivBatchJob(const KivBatchJob&) = delete;
    KivBatchJob& operator=(const KivBatchJob&) = delete;

    void Start();
    void Cancel() { cancel_.store(true); }
    bool Cancelled() const { return cancel_.load(); }
    int Total() const { return static_cast<int>(results_.size()); }
    // Pictures finished one way or another, the refused ones included.
    int Done() const { return done_.load(std::memory_order_acquire); }
    // The thread has ended its work: the results are final.
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // Only once Finished(), in the order of the plan.
    const std::vector<KivBatchPictureResult>& Results() const { return results_; }
    const KivBatchResult& Summary() const { return summary_; }
    // Waits for the thread; the window never calls it while the job runs.
    void Wait();

private:
    void Run();

    KivSharedFit fit_;
    const KivBatchOptions options_;
    const int workers_;
    std::vector<KivBatchPictureResult> results_;
    KivBatchResult summary_;
    std::atomic<bool> cancel_ { false };
    std::atomic<int> done_ { 0 };
    std::atomic<bool> finished_ { false };
    std::thread thread_;
};
