/*
 * Tests KivPoints, the list of colour pairs whose first five entries are the fixed anchors.
 * Recorder hooks OnSelect and OnCountChange and logs each call together with the Current or Count
 * it saw, so tests check both the order of callbacks and the state at each one. ExpectConsistent
 * walks the list from Head and checks links, indexes, owner, anchor flags, FindPair and the single
 * selection after each change. Focused tests cover adding, selecting, deleting, resetting anchors
 * and destruction, and a seeded random walk checks every step against a plain vector model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/KivPoints.h"

namespace {

// Records every callback together with the list state the callback saw.
struct Recorder {
    // The callbacks capture this, so a Recorder must stay where it was built for as long as the
    // list can call them.
    explicit Recorder(KivPoints& list)
        : list(list)
    {
        // this->list is needed: inside the constructor the name list means the parameter, which
        // the lambda does not capture.
        list.OnSelect = [this] { events.push_back("select " + std::to_string(this->list.Current)); };
        list.OnCountChange = [this] { events.push_back("count " + std::to_string(this->list.Count)); };
    }
    // exchange hands back the log and leaves it empty, so each Take returns only the events since
    // the previous one.
    std::vector<std::string> Take() { return std::exchange(events, {}); }

    KivPoints& list;
    std::vector<std::string> events;
};

// Links, indexes, count, the anchors and the selection agree with each other.
void ExpectConsistent(const KivPoints& list)
{
    int index = 0;
    int marked = 0;
    const KivPoint* previous = nullptr;
    for (const KivPoint* pair = list.Head(); pair; pair = pair->Next) {
        ASSERT_EQ(pair->Index, index);
        ASSERT_EQ(pair->Prev, previous);
        ASSERT_EQ(pair->Owner, &list);
        // Exactly the first five positions are Fixed, however the list has changed.
        ASSERT_EQ(pair->Fixed, index < 5);
        // Lookup by index must return the very node the walk reached.
        ASSERT_EQ(list.FindPair(index), pair);
        if (pair->Selected) {
            ++marked;
            ASSERT_EQ(list.Current, index);
        }
        previous = pair;
        ++index;
    }
    ASSERT_EQ(list.Tail(), previous);
    ASSERT_EQ(list.Count, index);
    // At most one pair is selected. When none is, Current must be -1.
    ASSERT_LE(marked, 1);
    if (marked == 0) {
        ASSERT_EQ(list.Current, -1);
    }
    // Lookups one below the first index and at Count both return null.
    ASSERT_EQ(list.FindPair(-1), nullptr);
    ASSERT_EQ(list.FindPair(list.Count), nullptr);
}

TEST(Points, NewListHoldsTheFiveAnchorsAsFlatColors)
{
    KivPoints list;
    ExpectConsistent(list);
    EXPECT_EQ(list.Count, 5);
    EXPECT_EQ(list.Current, -1);
    // The anchors in order: black, red, green, blue, white, each mapping a colour to itself.
    const int colors[5][3] = { { 0, 0, 0 }, { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 255, 255 } };
    for (int i = 0; i < 5; ++i) {
        const KivPoint* pair = list.FindPair(i);
        ASSERT_NE(pair, nullptr);
        EXPECT_FALSE(pair->TwoColors);
        EXPECT_FALSE(pair->Selected);
        // The components are packed into vectors so that a failure prints all three at once.
        EXPECT_EQ((std::vector<int> { pair->SourceR, pair->SourceG, pair->SourceB }),
            (std::vector<int> { colors[i][0], colors[i][1], colors[i][2] }))
            << "anchor " << i;
        EXPECT_EQ((std::vector<int> { pair->DestR, pair->DestG, pair->DestB }),
            (std::vector<int> { colors[i][0], colors[i][1], colors[i][2] }))
            << "anchor " << i;
    }
}

TEST(Points, AddPairAppendsAnUnsetPairAndSelectsItBeforeCounting)
{
    KivPoints list;
    Recorder recorder(list);

    // The first added pair takes index 5, right after the anchors.
    KivPoint* pair = list.AddPair();
    EXPECT_EQ(pair->Index, 5);
    EXPECT_FALSE(pair->Fixed);
    EXPECT_TRUE(pair->TwoColors);
    EXPECT_TRUE(pair->Selected);
    // -1 in every component marks a pair whose colours are not yet set.
    for (int component : { pair->SourceR, pair->SourceG, pair->SourceB, pair->DestR, pair->DestG, pair->DestB })
        EXPECT_EQ(component, -1);
    // The selection event comes before the count event, and each reports the state after its own
    // change.
    EXPECT_EQ(recorder.Take(), (std::vector<std::string> { "select 5", "count 6" }));

    // From one selected pair to another: through "none" first.
    list.AddPair();
    EXPECT_EQ(recorder.Take(), (std::vector<std::string> { "select -1", "select 6", "count 7" }));
    EXPECT_FALSE(pair->Selected);
    ExpectConsistent(list);
}

TEST(Points, SelectPairChangesOnlyWhenCurrentChanges)
{
    KivPoints list;
    Recorder recorder(list);

    // Selecting none while none is selected fires nothing.
    list.SelectPair(-1);
    EXPECT_TRUE(recorder.Take().empty());

    list.SelectPair(2);
    list.SelectPair(2);
    EXPECT_EQ(recorder.Take(), (std::vector<std::string> { "select 2" }));
    list.SelectPair(4);
    // Moving from 2 to 4 reports -1 first, so a listener always sees the old pair unselected
    // before the new one is selected.
    EXPECT_EQ(recorder.Take(), (std::vector<std::string> { "select -1", "select 4" }));
    list.SelectPair(-1);
    EXPECT_EQ(recorder.Take(), (std::vector<std::string> { "select -1" }));
    ExpectConsistent(list);

    // An index without a pair means none, so Current never names a missing pair.
    list.SelectPair(3);
    list.SelectPair(42);
    EXPECT_EQ(list.Current, -1);
    EXPECT_EQ(recorder.Take(), (std::vector<std::string> { "select 3", "select -1" }));
    // An out-of-range index while nothing is selected changes nothing and fires nothing.
    list.SelectPair(42);
    EXPECT_TRUE(recorder.Take().empty());
    ExpectConsistent(list);
}

TEST(Points, DeletePairLeavesAnchorsAndMissingIndexesAlone)
{
    KivPoints list;
    // The add selects index 5 before the recorder is attached, so its events are not logged.
    list.AddPair();
    Recorder recorder(list);
    // Indexes 0 to 4 are anchors, 6 equals Count, and 99 and -1 lie outside the list; none is
    // deleted.
    for (int index : { 0, 1, 2, 3, 4, 6, 99, -1 })
        list.DeletePair(index);
    EXPECT_TRUE(recorder.Take().empty());
    EXPECT_EQ(list.Count, 6);
    EXPECT_EQ(list.Current, 5);
    ExpectConsistent(list);
}

TEST(Points, DeletingTheSelectedPairSelectsItsPredecessor)
{
    KivPoints list;
    for (int i = 0; i < 3; ++i)
        list.AddPair()->SourceR = 10 + i; // indexes 5, 6, 7
    list.SelectPair(6);
    Recorder recorder(list);

    list.DeletePair(6);
    // The selection moves to the predecessor before the count event, so the count listener already
    // sees the final Current.
    EXPECT_EQ(recorder.Take(), (std::vector<std::string> { "select -1", "select 5", "count 7" }));
    EXPECT_EQ(list.Current, 5);
    // Every pair after the deleted one moves down one index: the pair with tag 12 was at 7.
    EXPECT_EQ(list.FindPair(6)->SourceR, 12); // the former index 7
    ExpectConsistent(list);

    // The first user pair falls back to the last anchor, never to its successor.
    list.DeletePair(5);
    EXPECT_EQ(list.Current, 4);
    EXPECT_TRUE(list.FindPair(4)->Selected);
    EXPECT_EQ(list.FindPair(5)->SourceR, 12);
    ExpectConsistent(list);
}

TEST(Points, DeletingAPairBeforeTheSelectionKeepsTheSamePairSelected)
{
    KivPoints list;
    for (int i = 0; i < 3; ++i)
        list.AddPair()->SourceR = 10 + i;
    Recorder recorder(list); // index 7 is selected
    // Deleting index 5 moves the selected pair from 7 to 6. One select event reports its new
    // index, with no -1 in between, because the same pair stays selected.
    list.DeletePair(5);
    EXPECT_EQ(list.Current, 6);
    EXPECT_EQ(list.FindPair(6)->SourceR, 12);
    EXPECT_TRUE(list.FindPair(6)->Selected);
    EXPECT_EQ(recorder.Take(), (std::vector<std::string> { "select 6", "count 7" }));
    ExpectConsistent(list);

    // Deleting a later pair leaves the selection as it is.
    list.SelectPair(5);
    recorder.Take();
    list.DeletePair(6);
    // A deletion after the selected pair leaves Current alone and fires only the count event.
    EXPECT_EQ(recorder.Take(), (std::vector<std::string> { "count 6" }));
    EXPECT_EQ(list.Current, 5);
}

TEST(Points, ResetAnchorsRestoresOnlyTheFirstFive)
{
    KivPoints list;
    Recorder recorder(list);
    KivPoint* green = list.FindPair(2);
    green->DestR = 17;
    green->DestG = 100;
    green->TwoColors = true;
    KivPoint* user = list.AddPair();
    user->SourceR = user->SourceG = user->SourceB = 40;
    user->DestR = user->DestG = user->DestB = 60;
    // This clears the events from AddPair, so the check below covers ResetAnchors alone.
    recorder.Take();

    // Resetting fires no callback, restores anchor 2 to flat green, and leaves the user pair's
    // colours and TwoColors as they were.
    list.ResetAnchors();
    EXPECT_TRUE(recorder.Take().empty());
    EXPECT_EQ(
        (std::vector<int> { green->SourceR, green->SourceG, green->SourceB, green->DestR, green->DestG, green->DestB }),
        (std::vector<int> { 0, 255, 0, 0, 255, 0 }));
    EXPECT_FALSE(green->TwoColors);
    EXPECT_EQ((std::vector<int> { user->SourceR, user->DestR }), (std::vector<int> { 40, 60 }));
    EXPECT_TRUE(user->TwoColors);
}

TEST(Points, DestructorCallsNoCallback)
{
    int calls = 0;
    {
        KivPoints list;
        list.AddPair();
        list.AddPair();
        // The handlers are set only after the adds, so any call counted here could come only from
        // the destructor.
        list.OnSelect = [&calls] { ++calls; };
        list.OnCountChange = [&calls] { ++calls; };
    }
    EXPECT_EQ(calls, 0);
}

// A random walk of adds, deletes and selections against a plain model of the list.
TEST(Points, RandomOperationsKeepTheInvariants)
{
    // A fixed seed makes the walk the same on every run, so a failing step can be reproduced.
    std::mt19937 random(20240611);
    KivPoints list;
    // Anchors carry negative tags and added pairs positive ones, so SourceR names each pair
    // wherever it moves.
    std::vector<int> model = { -1, -2, -3, -4, -5 }; // tags held in SourceR, by position
    int selected = -1;
    int nextTag = 1;
    int selectCalls = 0;
    int countCalls = 0;
    list.OnSelect = [&] { ++selectCalls; };
    list.OnCountChange = [&] { ++countCalls; };
    for (int i = 0; i < 5; ++i)
        list.FindPair(i)->SourceR = model[i];

    for (int step = 0; step < 3000; ++step) {
        const int count = static_cast<int>(model.size());
        // Indexes range from -2 to count + 1, so two invalid values lie on each side of the list.
        const int index = std::uniform_int_distribution<int>(-2, count + 1)(random);
        const int before = selectCalls + countCalls;
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
        case 0:
            // The cap of 40 keeps the list short, so random deletes and selects often hit real
            // pairs.
            if (count < 40) {
                list.AddPair()->SourceR = nextTag;
                model.push_back(nextTag++);
                // A new pair takes the old count as its index and becomes the selection.
                selected = count;
            }
            break;
        case 1:
            list.DeletePair(index);
            // The model deletes only user pairs: a deleted selection falls back to its
            // predecessor, and a selection after the deleted pair shifts down one.
            if (index >= 5 && index < count) {
                model.erase(model.begin() + index);
                if (selected == index)
                    selected = index - 1;
                else if (selected > index)
                    --selected;
            }
            break;
        default:
            list.SelectPair(index);
            selected = (index >= 0 && index < count) ? index : -1;
            break;
        }
        ASSERT_NO_FATAL_FAILURE(ExpectConsistent(list)) << "step " << step;
        ASSERT_EQ(list.Current, selected) << "step " << step;
        ASSERT_EQ(list.Count, static_cast<int>(model.size()));
        for (int i = 0; i < list.Count; ++i)
            ASSERT_EQ(list.FindPair(i)->SourceR, model[i]) << "step " << step;
        // Any change in Count must have fired at least one callback.
        if (list.Count != count) {
            ASSERT_GT(selectCalls + countCalls, before);
        }
    }
}

} // namespace
