/*
 * Runs a batch of picture corrections on a pool of threads, the caller among them, and totals what
 * was written. Items are first grouped by output file; a thread claims whole groups from a shared
 * counter, so items aiming at one file run in order on a single thread and only the first one
 * written claims it. Counts and the finished callback are updated under one mutex, and the elapsed
 * time is measured around the whole run.
 */
#include "batch/KivBatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

KivBatchResult KivRunBatch(const std::vector<KivBatchItem>& items, int workers, const KivBatchCorrect& correct,
    const std::function<void(const KivBatchItem&, const std::string&)>& clash,
    const std::function<void(int done)>& finished)
{
    const auto start = std::chrono::steady_clock::now();
    // Groups of items sharing an output, in the order of their first item.
    std::vector<std::vector<std::size_t>> groups;
    std::map<std::string, std::size_t> groupOf;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // emplace leaves an existing entry alone, so added tells a new output from a repeat: items
        // a→x, b→y, c→x give the groups {0, 2} and {1}.
        const auto [at, added] = groupOf.emplace(items[i].output, groups.size());
        if (added)
            groups.emplace_back();
        groups[at->second].push_back(i);
    }
    if (workers <= 0)
        workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // More workers than groups would idle; with no items the clamp still leaves one worker, whose
    // loop ends at once.
    workers = std::clamp(workers, 1, std::max(1, static_cast<int>(groups.size())));

    std::atomic<std::size_t> next { 0 };
    std::mutex lock;
    KivBatchResult result;
    int done = 0;
    auto work = [&] {
        for (std::size_t g = next.fetch_add(1); g < groups.size(); g = next.fetch_add(1)) {
            const KivBatchItem* claimed = nullptr;
            for (const std::size_t i : groups[g]) {
                const KivBatchItem& item = items[i];
                bool written = false;
                long long pixels = 0;
                // A failed item does not set claimed, so the next item of the group still gets its
                // try.
                if (claimed)
                    clash(item, claimed->input);
                else
                    written = correct(item, pixels);
                if (written)
                    claimed = &item;
                // result and done are shared by all workers; finished runs under the same lock, so
                // its numbers arrive one at a time in increasing order.
                const std::lock_guard<std::mutex> guard(lock);
                if (written) {
                    ++result.written;
                    result.pixels += pixels;
                } else {
                    ++result.failed;
                }
                finished(++done);
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int i = 1; i < workers; ++i)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads only make the batch slower.
    }
    // The calling thread works alongside the helpers, so a pool that could not start any thread
    // still finishes the batch.
    work();
    for (std::thread& thread : pool)
        thread.join();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

std::string KivThroughputLine(const KivBatchResult& result)
{
    const double megapixels = static_cast<double>(result.pixels) / 1e6;
    // The floor keeps a zero duration from dividing by zero; the printed time stays the measured
    // one. 10 pictures of 25,000,000 pixels in all over 5 s print 2.00 pictures/s and 5.0
    // megapixels/s.
    const double seconds = std::max(result.seconds, 1e-6);
    char line[200];
    std::snprintf(line, sizeof line, "%d pictures, %.1f megapixels in %.2f s: %.2f pictures/s, %.1f megapixels/s",
        result.written, megapixels, result.seconds, result.written / seconds, megapixels / seconds);
    return line;
}
