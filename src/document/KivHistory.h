#pragma once
#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class KivPoints;

// One pair as the history keeps it: colors and flags, no links.
struct KivPairState {
    int SourceR = -1, SourceG = -1, SourceB = -1;
    int DestR = -1, DestG = -1, DestB = -1;
    bool Fixed = false;
    bool TwoColors = true;
    bool operator==(const KivPairState&) const = default;
};

// Gammas as the gamma rule keeps them, in hundredths: red, green, blue.
using KivGammaSet = std::array<long long, 3>;

// What an undo step restores of a document: its pair list, its selection and its three gammas.
struct KivDocumentState {
    std::vector<KivPairState> Pairs;
    int Current = -1;
    KivGammaSet Gammas = { 100, 100, 100 };
    bool operator==(const KivDocumentState&) const = default;

    static KivDocumentState Take(const KivPoints& points, const KivGammaSet& gammas);
    // Rebuilds the list to the stored pairs and selection; the list's callbacks run once each at the end
    // (OnCountChange, then OnSelect), not for every pair on the way.
    void ApplyTo(KivPoints& points) const;
};

// A document's undo and redo history of snapshots. A change is announced before it is made (Begin, with
// the state before it); it becomes a step only once the state is seen to differ (Settle), so a command
// that ends up changing nothing leaves no step behind.
class KivHistory {
public:
    explicit KivHistory(std::size_t limit = 1000);

    // A change named `name` is about to be made to the state `before`. A non-zero mergeKey merges the change
    // into the last step when that step was made with the same key and nothing else happened since (the
    // keystrokes of one gamma edit are one step).
    void Begin(const std::string& name, KivDocumentState before, int mergeKey = 0);
    // Makes the announced change a step if `now` differs from the state before it in its pairs or gammas (a
    // selection alone is no change), else forgets it; a new step drops the redo steps.
    void Settle(const KivDocumentState& now);
    // As Settle, but a change not made yet stays announced: a command may still be waiting in a dialog.
    void Commit(const KivDocumentState& now);
    // Ends merging into the last step (settling first); a merged step that came back to where it began goes.
    void Seal(const KivDocumentState& now);

    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    std::string UndoName() const { return undo_.empty() ? std::string() : undo_.back().Name; }
    std::string RedoName() const { return redo_.empty() ? std::string() : redo_.back().Name; }
    std::size_t UndoCount() const { return undo_.size(); }
    std::size_t RedoCount() const { return redo_.size(); }

    // Steps back from `now` (settled first): returns the state to restore, or none when there is no step.
    std::optional<KivDocumentState> Undo(const KivDocumentState& now);
    std::optional<KivDocumentState> Redo(const KivDocumentState& now);

private:
    struct Step {
        std::string Name;
        KivDocumentState State; // before the change on the undo side, after it on the redo side
        int MergeKey = 0;
    };
    std::size_t limit_;
    std::deque<Step> undo_, redo_;
    std::optional<Step> pending_;
    int openKey_ = 0; // merge key of the last step while it may still grow
};
