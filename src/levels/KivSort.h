#pragma once
#include <cstdint>
#include <memory>

// A fixed-capacity list of references to counts, ordered by the referenced value.
// One cursor serves both for appending and for reading back.
class KivSort {
public:
    explicit KivSort(int capacity);
    KivSort(const KivSort&) = delete;
    KivSort& operator=(const KivSort&) = delete;

    int Capacity() const { return capacity_; }
    int Cursor() const { return cursor_; }

    // Stores the reference at the cursor and advances; does nothing when the list is full.
    void Add(const std::int64_t* item);
    // Orders all items ascending by value and rewinds the cursor. Every slot must have
    // been added: throws KivError "Sort/List not full" otherwise.
    void Sort();
    // The item at the cursor, advancing; null at the end.
    const std::int64_t* Next();
    // The item at a sorted position, without moving the cursor; null outside the list.
    const std::int64_t* At(int position) const;

private:
    int capacity_ = 0;
    int cursor_ = 0;
    int filled_ = 0;
    std::unique_ptr<const std::int64_t*[]> items_;
};
