#pragma once
#include <functional>

class KivPoints;

// One color pair: a source color as it occurs in the picture and its destination.
// Components are 0 to 255, or -1 for "not set"; lists red, green, blue.
struct KivPoint {
    KivPoints* Owner = nullptr;
    int SourceR = -1, SourceG = -1, SourceB = -1;
    int DestR = -1, DestG = -1, DestB = -1;
    int Index = 0;
    bool Fixed = false;
    bool Selected = false;
    bool TwoColors = true; // false: a flat color, its destination is its source
    KivPoint* Next = nullptr;
    KivPoint* Prev = nullptr;
};

// A document's color pair list: five fixed anchors (black, red, green, blue, white)
// at indexes 0 to 4, then the user's pairs; at most one pair selected.
class KivPoints {
public:
    KivPoints();
    ~KivPoints();
    KivPoints(const KivPoints&) = delete;
    KivPoints& operator=(const KivPoints&) = delete;

    int Count = 0;
    int Current = -1;
    std::function<void()> OnSelect;      // after every change of Current
    std::function<void()> OnCountChange; // after a pair was added or deleted

    KivPoint* AddPair();
    void DeletePair(int index);
    void SelectPair(int index);
    KivPoint* FindPair(int index) const;
    void ResetAnchors();

    KivPoint* Head() const { return head_; }
    KivPoint* Tail() const { return tail_; }

private:
    KivPoint* Append(bool fixed);
    void Remove(KivPoint* pair);

    KivPoint* head_ = nullptr;
    KivPoint* tail_ = nullptr;
};
