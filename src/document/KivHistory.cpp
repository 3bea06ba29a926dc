/*
 * Turns snapshots of a pair list and its gammas into undo and redo steps. Take copies colors,
 * flags and the selection out of a KivPoints, and ApplyTo rebuilds a list from them. KivHistory
 * holds at most one announced change, set by Begin, which Settle, Commit, Seal, Undo and Redo make
 * a step only when the pairs or gammas differ; openKey_ lets changes under one key keep growing
 * the last step.
 */
#include "document/KivHistory.h"

#include <utility>

#include "engine/KivPoints.h"

KivDocumentState KivDocumentState::Take(const KivPoints& points, const KivGammaSet& gammas)
{
    KivDocumentState state;
    state.Pairs.reserve(static_cast<std::size_t>(points.Count > 0 ? points.Count : 0));
    for (const KivPoint* pair = points.Head(); pair; pair = pair->Next)
        state.Pairs.push_back({ pair->SourceR, pair->SourceG, pair->SourceB, pair->DestR, pair->DestG, pair->DestB,
            pair->Fixed, pair->TwoColors });
    state.Current = points.Current;
    state.Gammas = gammas;
    return state;
}

void KivDocumentState::ApplyTo(KivPoints& points) const
{
    // The callbacks are moved out and cleared so that the deletes, adds and selections below do
    // not fire them pair by pair.
    auto onSelect = std::move(points.OnSelect);
    auto onCountChange = std::move(points.OnCountChange);
    points.OnSelect = nullptr;
    points.OnCountChange = nullptr;

    points.SelectPair(-1);
    // The anchors stay (they cannot be deleted); the user's pairs are made again behind them.
    for (KivPoint* pair = points.Tail(); pair && !pair->Fixed;) {
        KivPoint* before = pair->Prev;
        points.DeletePair(pair->Index);
        pair = before;
    }
    KivPoint* pair = points.Head();
    for (const KivPairState& stored : Pairs) {
        // Existing pairs are reused in order; one is added when the list runs out or when the next
        // one is an anchor where the stored pair is not. Example: anchors A1 A2 with stored A1 A2
        // U refill both anchors and add one pair for U.
        if (!pair || (pair->Fixed && !stored.Fixed))
            pair = points.AddPair(); // selects it; the selection is set below
        pair->SourceR = stored.SourceR;
        pair->SourceG = stored.SourceG;
        pair->SourceB = stored.SourceB;
        pair->DestR = stored.DestR;
        pair->DestG = stored.DestG;
        pair->DestB = stored.DestB;
        pair->TwoColors = stored.TwoColors;
        pair = pair->Next;
    }
    points.SelectPair(Current);

    points.OnSelect = std::move(onSelect);
    points.OnCountChange = std::move(onCountChange);
    if (points.OnCountChange)
        points.OnCountChange();
    if (points.OnSelect)
        points.OnSelect();
}

// A limit of zero would drop every step as soon as it is made.
KivHistory::KivHistory(std::size_t limit)
    : limit_(limit > 0 ? limit : 1)
{ }

void KivHistory::Begin(const std::string& name, KivDocumentState before, int mergeKey)
{
    if (pending_) {
        // Two announcements without a look in between: the earlier state is the one to go back to.
        if (pending_->MergeKey == mergeKey && mergeKey != 0)
            return;
        Settle(before);
    }
    // Example: typing 1, 12, 120 into one gamma field under one key leaves a single step back to
    // 100, since that step is still open and nothing was undone.
    if (mergeKey != 0 && openKey_ == mergeKey && !undo_.empty() && redo_.empty())
        return; // the last step grows
    openKey_ = 0;
    pending_ = Step { name, std::move(before), mergeKey };
}

namespace {

bool Changed(const KivDocumentState& before, const KivDocumentState& now)
{
    return before.Pairs != now.Pairs || before.Gammas != now.Gammas;
}

} // namespace

void KivHistory::Commit(const KivDocumentState& now)
{
    if (pending_ && Changed(pending_->State, now))
        Settle(now);
}

void KivHistory::Settle(const KivDocumentState& now)
{
    if (!pending_)
        return;
    Step step = std::move(*pending_);
    pending_.reset();
    // A change that left the pairs and gammas as they were is dropped, and the redo steps stay.
    if (!Changed(step.State, now))
        return;
    redo_.clear();
    openKey_ = step.MergeKey;
    undo_.push_back(std::move(step));
    while (undo_.size() > limit_)
        undo_.pop_front();
}

void KivHistory::Seal(const KivDocumentState& now)
{
    Settle(now);
    // Example: gamma 100 typed as 1, 10, 100 under one key leaves a step that restores nothing.
    if (openKey_ != 0 && !undo_.empty() && !Changed(undo_.back().State, now))
        undo_.pop_back();
    openKey_ = 0;
}

std::optional<KivDocumentState> KivHistory::Undo(const KivDocumentState& now)
{
    Settle(now);
    openKey_ = 0;
    if (undo_.empty())
        return std::nullopt;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    KivDocumentState restore = std::move(step.State);
    // The step now holds `now`, so on the redo side it leads back to where this Undo started.
    step.State = now;
    redo_.push_back(std::move(step));
    return restore;
}

std::optional<KivDocumentState> KivHistory::Redo(const KivDocumentState& now)
{
    Settle(now);
    openKey_ = 0;
    if (redo_.empty())
        return std::nullopt;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    KivDocumentState restore = std::move(step.State);
    step.State = now;
    undo_.push_back(std::move(step));
    return restore;
}
