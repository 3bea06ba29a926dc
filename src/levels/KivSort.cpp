/*
 * Sorts references to 64-bit counts by the values they point to, with one cursor shared by filling
 * and reading. Add fills slots in order. Sort orders them ascending and rewinds the cursor, after
 * which Next walks the order and At reads any position.
 */
#include "levels/KivSort.h"

#include <algorithm>
#include <utility>

#include "base/KivError.h"

KivSort::KivSort(int capacity)
{
    // A capacity of zero or less leaves an empty list with no storage, and Add then ignores every
    // item.
    if (capacity <= 0)
        return;
    capacity_ = capacity;
    items_ = std::make_unique<const std::int64_t*[]>(capacity);
}

void KivSort::Add(const std::int64_t* item)
{
    if (cursor_ >= capacity_)
        return;
    items_[cursor_++] = item;
    // filled_ records the furthest slot written, which Sort checks for completeness.
    filled_ = std::max(filled_, cursor_);
}

void KivSort::Sort()
{
    // Sorting empty slots would follow null references.
    if (filled_ < capacity_)
        throw KivError("Sort/List not full");
    cursor_ = 0;
    if (capacity_ == 0)
        return;

    const std::int64_t** items = items_.get();
    const int n = capacity_;

    // Runs of 4 by exchanges: each slot takes the smallest of the rest of its run.
    for (int start = 0; start < n; start += 4) {
        // Each group of four slots is ordered on its own; the last group may be shorter.
        const int end = std::min(start + 4, n);
        for (int i = start; i < end - 1; ++i)
            for (int j = i + 1; j < end; ++j)
                if (*items[j] <= *items[i])
                    std::swap(items[i], items[j]);
    }

    // Bottom-up merges of neighbouring runs through a scratch array.
    auto scratch = std::make_unique<const std::int64_t*[]>(n);
    const std::int64_t** from = items;
    const std::int64_t** to = scratch.get();
    // The run width doubles each pass while the two arrays swap roles; for 256 items, widths 4 to
    // 128 make six passes, so the result already ends in items.
    for (int width = 4; width < n; width *= 2) {
        for (int left = 0; left < n; left += 2 * width) {
            const int middle = std::min(left + width, n);
            const int right = std::min(left + 2 * width, n);
            int i = left, j = middle, k = left;
            while (i < middle && j < right)
                to[k++] = (*from[i] < *from[j]) ? from[i++] : from[j++];
            while (i < middle)
                to[k++] = from[i++];
            while (j < right)
                to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // After an odd number of passes the ordered list lies in scratch and is copied back.
    if (from != items)
        std::copy(from, from + n, items);
}

const std::int64_t* KivSort::Next()
{
    if (cursor_ >= capacity_)
        return nullptr;
    return items_[cursor_++];
}

const std::int64_t* KivSort::At(int position) const
{
    if (position < 0 || position >= capacity_)
        return nullptr;
    return items_[position];
}
