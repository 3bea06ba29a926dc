#pragma once
#include <functional>
#include <string>
#include <vector>

// One picture of a batch and the file its result goes to.
struct KivBatchItem {
    std::string input;
    std::string output;
};

// Corrects one picture; true when the result was written, with the picture's pixel
// count in `pixels`. Reports its own failures. Called from several threads at once.
using KivBatchCorrect = std::function<bool(const KivBatchItem& item, long long& pixels)>;

struct KivBatchResult {
    int written = 0;
    int failed = 0;
    long long pixels = 0; // of the pictures written
    double seconds = 0;
};

// Corrects the items on `workers` threads (0: one per core), so that the phases of one
// picture that use a single core (decoding, encoding) overlap with the others. Items
// with the same output file run in their order on one thread: the first written claims
// the file, and each later one is reported as a failure through `clash` (item, the input
// that claimed it). `finished` runs after each item, under a lock, with the number done.
KivBatchResult KivRunBatch(const std::vector<KivBatchItem>& items, int workers, const KivBatchCorrect& correct,
    const std::function<void(const KivBatchItem&, const std::string&)>& clash,
    const std::function<void(int done)>& finished);

// The line that closes a batch: pictures and megapixels written per second.
std::string KivThroughputLine(const KivBatchResult& result);
