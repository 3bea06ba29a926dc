/*
 * Spreads numbered units of work over a pool of threads that includes the caller, and gathers what
 * the units leave behind: the first exception, and the union of the floating-point fault flags
 * each thread raised. Units are claimed one at a time from a shared counter, and a done flag per
 * unit lets the calling thread report how many leading units are finished. Helper threads only run
 * units; progress and rethrowing happen on the calling thread, after every helper is joined.
 */
#include "base/KivParallel.h"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/KivFloat.h"

int KivThreadCount(int requested)
{
    if (requested > 0)
        return requested;
    // hardware_concurrency may return 0 when the count is unknown; max keeps at least one thread.
    return std::max(1u, std::thread::hardware_concurrency());
}

void KivRunParallel(
    int threads, int count, const std::function<void(int)>& body, const std::function<void(int)>& progress)
{
    if (count <= 0)
        return;
    // No more threads than units: count 3 with 8 requested runs 3 threads, the caller and two
    // helpers.
    threads = std::clamp(threads, 1, count);
    // The units start with clear flags on every thread; the caller's own pending ones are
    // its business and come back as they were.
    std::fexcept_t callerFlags;
    std::fegetexceptflag(&callerFlags, KivFaultFlags);

    // The trailing () value-initialises every flag to false; a unit's flag turns true only after
    // its body returns.
    std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[count]());
    std::atomic<int> next { 0 };
    std::atomic<bool> stop { false };
    std::atomic<int> faults { 0 };
    std::mutex errorLock;
    std::exception_ptr error;
    int reported = 0;

    // Progress belongs to the calling thread; whatever the display does to the fault
    // flags is not the units' doing.
    auto report = [&] {
        // Units finish out of order, and only the unbroken run from unit 0 counts: with units 0, 1
        // and 3 done and 0 reported, prefix stops at 2.
        int prefix = reported;
        while (prefix < count && done[prefix].load(std::memory_order_acquire))
            ++prefix;
        if (prefix == reported)
            return;
        reported = prefix;
        if (!progress)
            return;
        std::fexcept_t saved;
        std::fegetexceptflag(&saved, KivFaultFlags);
        progress(prefix);
        std::fesetexceptflag(&saved, KivFaultFlags);
    };

    auto work = [&](bool caller) {
        KivClearFaults();
        try {
            // stop is only a hint: other threads may each finish the unit they hold before they
            // see it.
            while (!stop.load(std::memory_order_relaxed)) {
                const int unit = next.fetch_add(1, std::memory_order_relaxed);
                if (unit >= count)
                    break;
                body(unit);
                done[unit].store(true, std::memory_order_release);
                if (caller)
                    report();
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(errorLock);
            if (!error)
                error = std::current_exception();
            stop.store(true, std::memory_order_relaxed);
        }
        // Fault flags belong to each thread, so every thread merges its own into faults before it
        // ends.
        faults.fetch_or(std::fetestexcept(KivFaultFlags), std::memory_order_relaxed);
        KivClearFaults();
    };

    std::vector<std::thread> pool;
    try {
        pool.reserve(threads - 1);
        for (int i = 1; i < threads; ++i)
            pool.emplace_back(work, false);
    } catch (const std::system_error&) {
        // Fewer threads than asked for only make the run slower.
    }
    // The caller works too, once the helpers are started, and reports progress between its own
    // units.
    work(true);
    for (std::thread& thread : pool)
        thread.join();

    if (error) {
        std::fesetexceptflag(&callerFlags, KivFaultFlags);
        std::rethrow_exception(error);
    }
    // The faults of all threads are raised together on the calling thread so that KivCheckFaults
    // sees them there.
    if (const int raised = faults.load()) {
        std::feraiseexcept(raised);
        KivCheckFaults();
    }
    // With every unit done, this last report moves progress to count even when helpers finished
    // the final units after the caller's last report.
    report();
    std::fesetexceptflag(&callerFlags, KivFaultFlags);
}
