#include "engine/KivPoints.h"

#include <algorithm>

namespace {

constexpr int AnchorCount = 5;

// Black, red, green, blue, white; red, green, blue components.
constexpr int AnchorColors[AnchorCount][3] = {
    { 0, 0, 0 },
    { 255, 0, 0 },
    { 0, 255, 0 },
    { 0, 0, 255 },
    { 255, 255, 255 },
};

int Limit(int component) { return std::clamp(component, 0, 255); }

} // namespace

KivPoints::KivPoints()
{
    for (int i = 0; i < AnchorCount; ++i)
        Append(true);
    ResetAnchors();
}

KivPoints::~KivPoints()
{
    // No callbacks from here: the owner is going away too.
    while (tail_) {
        KivPoint* pair = tail_;
        tail_ = pair->Prev;
        delete pair;
    }
    head_ = nullptr;
    Count = 0;
    Current = -1;
}

KivPoint* KivPoints::Append(bool fixed)
{
    auto* pair = new KivPoint;
    pair->Owner = this;
    pair->Fixed = fixed;
    pair->Index = Count;
    pair->Prev = tail_;
    if (tail_)
        tail_->Next = pair;
    else
        head_ = pair;
    tail_ = pair;
    ++Count;
    return pair;
}

void KivPoints::ResetAnchors()
{
    for (KivPoint* pair = head_; pair && pair->Index < AnchorCount; pair = pair->Next) {
        const int* color = AnchorColors[pair->Index];
        pair->SourceR = pair->DestR = Limit(color[0]);
        pair->SourceG = pair->DestG = Limit(color[1]);
        pair->SourceB = pair->DestB = Limit(color[2]);
        pair->TwoColors = false;
    }
}

KivPoint* KivPoints::AddPair()
{
    KivPoint* pair = Append(false);
    SelectPair(pair->Index);
    if (OnCountChange)
        OnCountChange();
    return pair;
}

KivPoint* KivPoints::FindPair(int index) const
{
    if (index < 0 || index >= Count)
        return nullptr;
    // Indexes run 0 to Count - 1 along the list: from the nearer end, so that adding or
    // deleting at the end (as a file is read) stays constant time.
    if (index >= Count / 2) {
        for (KivPoint* pair = tail_; pair; pair = pair->Prev)
            if (pair->Index == index)
                return pair;
        return nullptr;
    }
    for (KivPoint* pair = head_; pair; pair = pair->Next)
        if (pair->Index == index)
            return pair;
    return nullptr;
}

void KivPoints::SelectPair(int index)
{
    // An index without a pair selects none, so that Current always names a marked pair or is -1.
    if (!FindPair(index))
        index = -1;
    if (index == Current)
        return;
    if (KivPoint* previous = FindPair(Current)) {
        // Unmarking goes through "none" first: the owner sees every change of Current.
        previous->Selected = false;
        Current = -1;
        if (OnSelect)
            OnSelect();
        if (index == -1)
            return;
    }
    Current = index;
    if (KivPoint* pair = FindPair(index))
        pair->Selected = true;
    if (OnSelect)
        OnSelect();
}

void KivPoints::DeletePair(int index)
{
    KivPoint* pair = FindPair(index);
    if (!pair || pair->Fixed)
        return;
    Remove(pair);
    if (OnCountChange)
        OnCountChange();
}

void KivPoints::Remove(KivPoint* pair)
{
    KivPoint* before = pair->Prev;
    const bool wasSelected = pair->Selected;
    if (wasSelected) {
        pair->Selected = false;
        Current = -1;
        if (OnSelect)
            OnSelect();
    }

    if (pair->Next)
        pair->Next->Prev = before;
    else
        tail_ = before;
    if (before)
        before->Next = pair->Next;
    else
        head_ = pair->Next;
    if (Count > 0)
        --Count;

    // Renumber the followers; a selected follower takes Current along with it.
    int followerSelected = -1;
    for (KivPoint* next = pair->Next; next; next = next->Next) {
        next->Index = next->Prev ? next->Prev->Index + 1 : 0;
        if (next->Selected)
            followerSelected = next->Index;
    }
    delete pair;

    if (wasSelected) {
        SelectPair(before ? before->Index : -1);
    } else if (followerSelected >= 0 && followerSelected != Current) {
        Current = followerSelected;
        if (OnSelect)
            OnSelect();
    }
}
