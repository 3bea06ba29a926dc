#pragma once
#include <functional>

// Threads for a job: the requested number, or one per core for 0.
int KivThreadCount(int requested);

// Runs body(unit) for the units 0 .. count - 1 on up to `threads` threads, the calling
// thread among them. progress(done), if given, runs on the calling thread only, with the
// number of leading units finished, each time that number grows; it ends at count. The first
// exception of any thread, or a floating-point fault raised by any thread's units, is
// thrown on the calling thread once every thread has stopped. The calling thread's own
// fault flags are as they were when no exception is thrown.
void KivRunParallel(
    int threads, int count, const std::function<void(int)>& body, const std::function<void(int)>& progress);
