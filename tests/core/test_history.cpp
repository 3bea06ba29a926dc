/*
 * Tests KivDocumentState snapshots of a KivPoints pair list with its three gammas, the KivHistory
 * undo stack built from them, and KivDocument's named edits on top. A change is opened by Begin,
 * which records the state before it. Settle or Commit then compare the current state with that
 * one, keeping a named step only when something differs; Undo and Redo hand back the state to
 * apply. Rows are read out field by field, so comparisons do not depend on the snapshot code.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "document/KivCorrectionFile.h"
#include "document/KivDocument.h"
#include "document/KivHistory.h"
#include "engine/KivPoints.h"

namespace {

using Gammas = KivGammaSet;
// Gammas are kept as hundredths, so 100 is a gamma of 1 in each channel.
const Gammas Ones { 100, 100, 100 };

// A list in a state reached by hand: a changed anchor, three user pairs (one flat, one half set), pair 6 selected.
void MakeBusyList(KivPoints& list)
{
    // Pair 1 is one of the five anchors a fresh list holds, at indexes 0 to 4; the user pairs
    // added here get indexes 5, 6 and 7.
    KivPoint* red = list.FindPair(1);
    red->DestR = 200;
    red->DestG = 10;
    red->TwoColors = true;
    KivPoint* a = list.AddPair();
    a->SourceR = 1, a->SourceG = 2, a->SourceB = 3, a->DestR = 4, a->DestG = 5, a->DestB = 6;
    KivPoint* b = list.AddPair();
    b->SourceR = b->DestR = 90, b->SourceG = b->DestG = 91, b->SourceB = b->DestB = 92;
    b->TwoColors = false;
    KivPoint* c = list.AddPair();
    c->SourceR = 7, c->SourceG = 8, c->SourceB = 9;
    list.SelectPair(6);
}

// The list's contents as literal values, independent of the snapshot code.
struct Row {
    int s[3], d[3];
    bool fixed, two, selected;
    // Defaulted equality lets whole lists be compared row by row with EXPECT_EQ.
    bool operator==(const Row&) const = default;
};
std::vector<Row> RowsOf(const KivPoints& list)
{
    std::vector<Row> rows;
    int index = 0;
    // While walking the list, checks that each pair's Index equals its position, that its Owner
    // points back to the list, and that Count matches the number walked.
    for (const KivPoint* p = list.Head(); p; p = p->Next, ++index) {
        EXPECT_EQ(p->Index, index);
        EXPECT_EQ(p->Owner, &list);
        rows.push_back({ { p->SourceR, p->SourceG, p->SourceB }, { p->DestR, p->DestG, p->DestB }, p->Fixed,
            p->TwoColors, p->Selected });
    }
    EXPECT_EQ(list.Count, index);
    return rows;
}

TEST(DocumentState, RestoresAnotherListExactly)
{
    KivPoints busy;
    MakeBusyList(busy);
    // Take stores the current selection and the gammas passed in; Gammas[1] is the second of them.
    const KivDocumentState state = KivDocumentState::Take(busy, { 150, 80, 200 });
    EXPECT_EQ(state.Current, 6);
    EXPECT_EQ(state.Gammas[1], 80);

    // The target has more user pairs, a different selection and reset anchors.
    KivPoints other;
    for (int i = 0; i < 5; ++i)
        other.AddPair()->SourceR = 50 + i;
    other.SelectPair(9);
    std::vector<std::string> calls;
    // The callbacks record the order of notifications: ApplyTo must report the count change once,
    // with the new count 8, then the selection, and nothing else.
    other.OnSelect = [&] { calls.push_back("select " + std::to_string(other.Current)); };
    other.OnCountChange = [&] { calls.push_back("count " + std::to_string(other.Count)); };
    state.ApplyTo(other);

    EXPECT_EQ(RowsOf(other), RowsOf(busy));
    EXPECT_EQ(other.Current, 6);
    EXPECT_EQ(calls, (std::vector<std::string> { "count 8", "select 6" }));

    // Back to the bare list: the user pairs go, no selection.
    KivPoints fresh;
    // Applying the state of a fresh list removes all user pairs and clears the selection to -1.
    KivDocumentState::Take(fresh, Ones).ApplyTo(other);
    EXPECT_EQ(RowsOf(other), RowsOf(fresh));
    EXPECT_EQ(other.Current, -1);
}

// A tiny document: a list and its gammas, changed through the history as a document does.
struct Doc {
    // Every history call is given the current snapshot. Begin keeps it as the state before, Settle
    // compares it, and Undo and Redo take it so the step can be reversed again. A returned state
    // is applied to both list and gammas.
    KivPoints list;
    Gammas gammas = Ones;
    KivHistory history;
    KivDocumentState Now() const { return KivDocumentState::Take(list, gammas); }
    // With key 0, each Begin starts its own step; with a non-zero key, repeated Begins under the
    // same name merge into one, as the keystroke test shows.
    void Begin(const std::string& name, int key = 0) { history.Begin(name, Now(), key); }
    void Settle() { history.Settle(Now()); }
    bool Undo()
    {
        auto state = history.Undo(Now());
        if (state) {
            state->ApplyTo(list);
            gammas = state->Gammas;
        }
        return state.has_value();
    }
    bool Redo()
    {
        auto state = history.Redo(Now());
        if (state) {
            state->ApplyTo(list);
            gammas = state->Gammas;
        }
        return state.has_value();
    }
};

TEST(History, UndoAndRedoWalkThroughEveryKindOfChange)
{
    Doc doc;
    std::vector<std::vector<Row>> rows { RowsOf(doc.list) };
    std::vector<Gammas> gammas { doc.gammas };
    // Settles the step just made and records the list and gammas after it, so rows[i] is the state
    // before step i and rows[i + 1] the state after.
    const auto remember = [&] {
        doc.Settle();
        rows.push_back(RowsOf(doc.list));
        gammas.push_back(doc.gammas);
    };

    doc.Begin("Add color");
    doc.list.AddPair();
    remember();
    doc.Begin("Pick source color");
    doc.list.FindPair(5)->SourceR = 12, doc.list.FindPair(5)->SourceG = 13, doc.list.FindPair(5)->SourceB = 14;
    remember();
    doc.Begin("Pick destination color");
    doc.list.FindPair(5)->DestR = 200, doc.list.FindPair(5)->DestG = 0, doc.list.FindPair(5)->DestB = 0;
    remember();
    doc.Begin("Level and gamma correction");
    doc.list.FindPair(0)->DestR = 20;
    doc.list.FindPair(0)->TwoColors = true;
    doc.gammas = { 120, 100, 90 };
    remember();
    doc.Begin("Delete color");
    doc.list.DeletePair(5);
    remember();
    doc.Begin("Init color table");
    doc.list.ResetAnchors();
    doc.gammas = Ones;
    remember();
    ASSERT_EQ(doc.history.UndoCount(), 6u);
    EXPECT_EQ(doc.history.UndoName(), "Init color table");

    const char* names[] = { "Add color", "Pick source color", "Pick destination color", "Level and gamma correction",
        "Delete color", "Init color table" };
    // Undo walks back from the newest step. After each, the state must match the one before that
    // step, and the step is offered for redo under its name.
    for (int i = 5; i >= 0; --i) {
        EXPECT_EQ(doc.history.UndoName(), names[i]);
        ASSERT_TRUE(doc.Undo());
        EXPECT_EQ(RowsOf(doc.list), rows[i]) << "undo of " << names[i];
        EXPECT_EQ(doc.gammas, gammas[i]) << "undo of " << names[i];
        EXPECT_EQ(doc.history.RedoName(), names[i]);
    }
    EXPECT_FALSE(doc.Undo());
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(doc.Redo());
        EXPECT_EQ(RowsOf(doc.list), rows[i + 1]) << "redo of " << names[i];
        EXPECT_EQ(doc.gammas, gammas[i + 1]) << "redo of " << names[i];
    }
    EXPECT_FALSE(doc.Redo());
}

TEST(History, NewChangeAfterUndoDropsRedo)
{
    Doc doc;
    doc.Begin("Add color");
    doc.list.AddPair();
    doc.Begin("Add flat color"); // settles the first change on the way
    doc.list.AddPair()->TwoColors = false;
    // Only the flat pair is taken back, leaving 6 pairs, and a redo step is kept until the next
    // change is settled.
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(doc.list.Count, 6);
    EXPECT_TRUE(doc.history.CanRedo());
    doc.Begin("Delete color");
    doc.list.DeletePair(5);
    doc.Settle();
    // Settling a real change drops the redo step; two undos then reach the fresh list of 5 with
    // nothing left to undo.
    EXPECT_FALSE(doc.history.CanRedo());
    EXPECT_EQ(doc.history.UndoName(), "Delete color");
    ASSERT_TRUE(doc.Undo());
    ASSERT_TRUE(doc.Undo());
    EXPECT_EQ(doc.list.Count, 5);
    EXPECT_FALSE(doc.history.CanUndo());
}

TEST(History, ChangeThatChangesNothingLeavesNoStep)
{
    Doc doc;
    doc.Begin("Add color");
    doc.list.AddPair();
    doc.Settle();
    doc.Undo();
    ASSERT_TRUE(doc.history.CanRedo());
    doc.Begin("Delete color");
    doc.list.DeletePair(0); // an anchor: refused
    doc.Settle();
    // The states before and after are equal, so no step is kept and the redo of Add color
    // survives.
    EXPECT_EQ(doc.history.UndoCount(), 0u);
    EXPECT_TRUE(doc.history.CanRedo()) << "a refused change must not drop the redo steps";
}

TEST(History, ChangeMadeAfterADialogIsStillItsStep)
{
    Doc doc;
    doc.Begin("Level and gamma correction");
    doc.history.Commit(doc.Now()); // the event loop turns while the dialog is open
    doc.list.SelectPair(2); // a selection alone is no change
    doc.history.Commit(doc.Now());
    // A selection change alone does not count, so no step is kept yet; the step stays open, and
    // the later gamma change still lands under the dialog's name.
    EXPECT_EQ(doc.history.UndoCount(), 0u);
    doc.gammas[2] = 70; // OK
    doc.history.Commit(doc.Now());
    ASSERT_EQ(doc.history.UndoCount(), 1u);
    EXPECT_EQ(doc.history.UndoName(), "Level and gamma correction");
    doc.Undo();
    EXPECT_EQ(doc.gammas[2], 100);
    // Undo restores the state taken at Begin, which had no selection, so Current returns to -1 as
    // well.
    EXPECT_EQ(doc.list.Current, -1);
}

TEST(History, KeystrokesOfOneEditAreOneStep)
{
    Doc doc;
    // Three Begins under the same name and key 1 merge into one step; Seal closes it, so the next
    // Begin with the same key opens a second step.
    for (long long text : { 110, 120, 125 }) {
        doc.Begin("Gamma red", 1);
        doc.gammas[0] = text;
        doc.Settle();
    }
    EXPECT_EQ(doc.history.UndoCount(), 1u);
    doc.history.Seal(doc.Now()); // the field lost the focus
    doc.Begin("Gamma red", 1);
    doc.gammas[0] = 200;
    doc.Settle();
    EXPECT_EQ(doc.history.UndoCount(), 2u);
    doc.Undo();
    EXPECT_EQ(doc.gammas[0], 125);
    doc.Undo();
    EXPECT_EQ(doc.gammas[0], 100);

    // An edit typed back to where it began leaves no step.
    doc.Redo();
    doc.Redo();
    doc.history.Seal(doc.Now());
    // This edit ends at 200, the value it began from, so after Seal only the two earlier steps
    // remain, the newest still named Gamma red.
    for (long long text : { 300, 200 }) {
        doc.Begin("Gamma red", 1);
        doc.gammas[0] = text;
        doc.Settle();
    }
    doc.history.Seal(doc.Now());
    EXPECT_EQ(doc.history.UndoCount(), 2u);
    EXPECT_EQ(doc.history.UndoName(), "Gamma red");
}

TEST(History, KeepsTheNewestStepsUpToItsLimit)
{
    Doc doc;
    // With a limit of 100 and 130 additions, the oldest 30 steps are dropped. Undoing all the rest
    // leaves the 5 anchors plus 30 user pairs, the last of which, index 34, has SourceR 29.
    doc.history = KivHistory(100);
    for (int i = 0; i < 130; ++i) {
        doc.Begin("Add color");
        doc.list.AddPair()->SourceR = i % 256;
    }
    doc.Settle();
    EXPECT_EQ(doc.history.UndoCount(), 100u);
    while (doc.Undo()) { }
    EXPECT_EQ(doc.list.Count, 5 + 30);
    EXPECT_EQ(doc.list.FindPair(34)->SourceR, 29);
}

TEST(History, DefaultKeepsAtLeastAHundredSteps)
{
    Doc doc;
    // 150 steps under key 0 do not merge, and the default limit keeps all of them.
    for (int i = 0; i < 150; ++i) {
        doc.Begin("Pick source color");
        doc.list.FindPair(0)->SourceR = i + 1;
    }
    doc.Settle();
    EXPECT_EQ(doc.history.UndoCount(), 150u);
}

} // namespace

// The document's named edits: each one undo step under its name, each saying what it changed.
TEST(Document, EachEditIsOneNamedStep)
{
    KivDocument doc;
    struct Case {
        const char* name;
        std::function<unsigned(KivDocument&)> edit;
        unsigned changed;
    };
    // Each edit returns flags for what it changed. When pairs or gammas change, one more undo step
    // is expected under the edit's name; EndGammaEdit closes any open gamma edit so the next gamma
    // change starts a new step.
    const Case cases[] = {
        { "add color", [](KivDocument& d) { return d.AddPair(true); },
            KivChangedPairs | KivChangedSelection | KivChangedHistory },
        { "pick source color", [](KivDocument& d) { return d.PickSource(10, 20, 30); },
            KivChangedPairs | KivChangedHistory },
        { "pick destination color", [](KivDocument& d) { return d.PickDestination(40, 50, 60); },
            KivChangedPairs | KivChangedHistory },
        { "gamma green", [](KivDocument& d) { return d.SetGamma(1, 150); }, KivChangedGammas | KivChangedHistory },
        { "edit color", [](KivDocument& d) { return d.SetPair(5, { 1, 2, 3, 4, 5, 6, false, true }); },
            KivChangedPairs | KivChangedHistory },
        { "delete color", [](KivDocument& d) { return d.DeleteSelected(); },
            KivChangedPairs | KivChangedSelection | KivChangedHistory },
        { "init color table", [](KivDocument& d) { return d.InitColorTable(); },
            KivChangedGammas | KivChangedHistory },
    };
    std::size_t steps = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.edit(doc), c.changed) << c.name;
        if (c.changed & (KivChangedPairs | KivChangedGammas)) {
            EXPECT_EQ(doc.History().UndoCount(), ++steps) << c.name;
            EXPECT_EQ(doc.History().UndoName(), c.name);
        }
        doc.EndGammaEdit();
    }
    // Back through every step to the fresh document, then forward again.
    for (std::size_t i = 0; i < steps; ++i)
        EXPECT_NE(doc.Undo(), KivChangedNothing);
    // After every step is undone the document is fresh again, with five pairs and all gammas at
    // 100. One more Undo reports nothing, and Redo repeats the first step, adding a pair and
    // selecting it.
    EXPECT_EQ(doc.Pairs().Count, 5);
    EXPECT_EQ(doc.Gammas(), (KivGammaSet { 100, 100, 100 }));
    EXPECT_EQ(doc.Undo(), KivChangedNothing);
    EXPECT_EQ(doc.Redo(), KivChangedPairs | KivChangedSelection | KivChangedHistory);
    EXPECT_EQ(doc.Pairs().Count, 6);
}

TEST(Document, PicksFollowThePairKind)
{
    KivDocument doc;
    // The added flat pair becomes the selected one, so the following picks apply to it.
    doc.AddPair(false);
    doc.PickSource(10, 20, 30);
    const KivPoint* pair = doc.SelectedPair();
    ASSERT_TRUE(pair);
    // A flat color is its own destination.
    EXPECT_EQ((std::array { pair->DestR, pair->DestG, pair->DestB }), (std::array { 10, 20, 30 }));
    doc.PickDestination(11, 20, 30);
    EXPECT_TRUE(doc.SelectedPair()->TwoColors);
    // A destination picked equal to the source makes it flat again.
    doc.PickDestination(10, 20, 30);
    EXPECT_FALSE(doc.SelectedPair()->TwoColors);
    // Without a selected pair a pick changes nothing and leaves no step.
    doc.Select(-1);
    const std::size_t steps = doc.History().UndoCount();
    EXPECT_EQ(doc.PickSource(1, 2, 3), KivChangedNothing);
    EXPECT_EQ(doc.History().UndoCount(), steps);
}

TEST(Document, GammaKeystrokesAreOneStepAndTheRuleHolds)
{
    KivDocument doc;
    // Keystrokes 110, 120 and 125 with no EndGammaEdit between them form one step.
    for (long long typed : { 110, 120, 125 })
        doc.SetGamma(0, typed);
    EXPECT_EQ(doc.History().UndoCount(), 1u);
    // Out of the rule's range (0.01 and 10 excluded): refused, the gamma stays.
    EXPECT_EQ(doc.SetGamma(0, 1), KivChangedNothing);
    EXPECT_EQ(doc.SetGamma(0, 1000), KivChangedNothing);
    EXPECT_EQ(doc.Gammas()[0], 125);
    doc.EndGammaEdit();
    doc.SetGamma(0, 200);
    EXPECT_EQ(doc.History().UndoCount(), 2u);
    // Correction() carries the gamma as a long double of hundredths divided by 100, so 200 gives
    // 2.0.
    EXPECT_EQ(doc.Correction().Gammas[0], 2.0L);
    EXPECT_EQ(doc.Undo(), KivChangedGammas | KivChangedHistory);
    EXPECT_EQ(doc.Gammas()[0], 125);
    // An edit typed back to where it began leaves no step once it ends.
    doc.SetGamma(2, 300);
    doc.SetGamma(2, 100);
    doc.EndGammaEdit();
    // After the Undo only the first gamma step remains; the 300-then-100 edit leaves none.
    EXPECT_EQ(doc.History().UndoCount(), 1u);
}

TEST(Document, AnEditThatChangesNothingLeavesNoStep)
{
    KivDocument doc;
    // Pair 4 is given the values it already holds, so SetPair finds no difference; InitColorTable
    // on a fresh document likewise changes nothing.
    EXPECT_EQ(doc.SetPair(4, { 255, 255, 255, 255, 255, 255, true, false }), KivChangedNothing);
    EXPECT_EQ(doc.History().UndoCount(), 0u);
    EXPECT_EQ(doc.InitColorTable(), KivChangedNothing);
    EXPECT_EQ(doc.History().UndoCount(), 0u);
}
