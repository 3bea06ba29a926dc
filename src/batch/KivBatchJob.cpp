/*
 * Runs a render plan's pictures as a batch on a background thread and keeps one result per plan
 * picture for the window to read. The constructor marks refused pictures up front; Run passes only
 * the waiting ones to KivRunBatch and maps each item back to its result through an index table.
 * Progress is an atomic count the window polls, and a release store of the finished flag publishes
 * the results and summary once all workers are done. Cancel only sets a flag that each picture's
 * correction receives.
 */
#include "batch/KivBatchJob.h"

#include <exception>

#include "base/KivProgress.h"
#include "base/KivText.h"

KivBatchJob::KivBatchJob(KivCorrection correction, const KivRenderPlan& plan, KivBatchOptions options, int workers)
    : fit_(std::move(correction))
    , options_(std::move(options))
    , workers_(workers)
{
    int refused = 0;
    for (const KivPlannedOutput& out : plan.Pictures) {
        KivBatchPictureResult result;
        result.Input = out.Input;
        result.Output = out.File;
        if (!out.Refused.empty()) {
            result.Outcome = KivBatchPictureResult::State::Refused;
            result.Lines.push_back(KivShownName(out.Input) + ": " + out.Refused);
            ++refused;
        }
        results_.push_back(std::move(result));
    }
    // Refused pictures count as done and failed from the start, so Done() can reach Total() and
    // Run only adds the failures it sees.
    done_.store(refused);
    summary_.failed = refused;
}

KivBatchJob::~KivBatchJob()
{
    // Cancel first so the running thread stops starting pictures, then join so the thread never
    // outlives the members it uses.
    Cancel();
    Wait();
}

void KivBatchJob::Start()
{
    // A running or finished job does not start again, so no result is written by two runs.
    if (thread_.joinable() || Finished())
        return;
    thread_ = std::thread([this] { Run(); });
}

void KivBatchJob::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

void KivBatchJob::Run()
{
    // The window's progress display belongs to its own thread.
    KivSilenceProgressOnThisThread();
    std::vector<KivBatchItem> items;
    std::vector<std::size_t> slot; // the result of each item
    for (std::size_t i = 0; i < results_.size(); ++i)
        if (results_[i].Outcome == KivBatchPictureResult::State::Waiting) {
            items.push_back({ results_[i].Input, results_[i].Output });
            slot.push_back(i);
        }
    // Each result is written by the one thread that corrects its picture, read after the end.
    auto resultOf = [&](const KivBatchItem& item) -> KivBatchPictureResult& {
        // KivRunBatch hands back references into items itself, so the item's offset in items is
        // its index; slot turns that into the plan's index.
        return results_[slot[static_cast<std::size_t>(&item - items.data())]];
    };
    const KivBatchResult batch = KivRunBatch(
        items, workers_,
        [&](const KivBatchItem& item, long long& pixels) {
            // The quiet flag is per thread, and KivRunBatch runs this on threads of its own as
            // well as on the job's thread.
            KivSilenceProgressOnThisThread();
            KivBatchPictureResult& result = resultOf(item);
            // Stays Failed when the correction throws, so the error line added below goes with a
            // failed outcome.
            KivPictureOutcome outcome = KivPictureOutcome::Failed;
            try {
                outcome = KivCorrectBatchPicture(item.input, item.output, fit_, options_, pixels,
                    [&result](const std::string& line) { result.Lines.push_back(line); }, &cancel_);
            } catch (const std::exception& error) {
                result.Lines.push_back(KivShownName(item.input) + ": " + error.what());
            }
            result.Outcome = outcome == KivPictureOutcome::Written ? KivBatchPictureResult::State::Written
                : outcome == KivPictureOutcome::Cancelled         ? KivBatchPictureResult::State::Cancelled
                                                                  : KivBatchPictureResult::State::Failed;
            // Only a written picture claims its output file in KivRunBatch; a cancelled or failed
            // one leaves it to the next item of its group.
            return outcome == KivPictureOutcome::Written;
        },
        [&](const KivBatchItem& item, const std::string& claimedBy) {
            KivBatchPictureResult& result = resultOf(item);
            result.Outcome = KivBatchPictureResult::State::Failed;
            result.Lines.push_back(KivShownName(item.input) + ": its result '" + KivShownName(item.output)
                + "' was already written for '" + KivShownName(claimedBy) + "'");
        },
        [&](int) { done_.fetch_add(1, std::memory_order_release); });
    summary_.written = batch.written;
    summary_.pixels = batch.pixels;
    summary_.seconds = batch.seconds;
    // Cancelled pictures are not counted as failed; refused ones were counted in the constructor.
    for (const KivBatchPictureResult& result : results_)
        if (result.Outcome == KivBatchPictureResult::State::Failed)
            ++summary_.failed;
    // The release store comes last, making every result and summary write above visible to a
    // reader that sees Finished() true.
    finished_.store(true, std::memory_order_release);
}
