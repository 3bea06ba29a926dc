/*
 * Holds one correction document: its pairs, three gammas in hundredths, the picture, master,
 * metadata and name. Each change to pairs or gammas goes through Edit, which opens a history step
 * with the state before, runs the change and settles the step with the state after. Edit then
 * returns KivChanged flags saying what differs, so the caller knows what to refresh. Undo and Redo
 * hand the current state to the history and apply what it returns through Put, which records no
 * history. Picture setters only store their values and report KivChangedPicture.
 */
#include "document/KivDocument.h"
#include "document/KivRecipe.h"
#include "base/KivError.h"

#include <algorithm>

#include "document/KivCorrectionFile.h"
#include "engine/KivGamma.h"
#include "levels/KivLevelPairs.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureMaster.h"

// Each of the three parts is compared on its own and sets its own flag, so equal states give
// KivChangedNothing and a change of both pairs and gammas sets both bits.
unsigned KivDocumentDifference(const KivDocumentState& before, const KivDocumentState& after)
{
    unsigned changed = KivChangedNothing;
    if (before.Pairs != after.Pairs)
        changed |= KivChangedPairs;
    if (before.Current != after.Current)
        changed |= KivChangedSelection;
    if (before.Gammas != after.Gammas)
        changed |= KivChangedGammas;
    return changed;
}

KivDocument::KivDocument() = default;
KivDocument::~KivDocument() = default;

unsigned KivDocument::SetPicture(std::shared_ptr<KivPictureBitmap> pyramid)
{
    pyramid_ = std::move(pyramid);
    return KivChangedPicture;
}

unsigned KivDocument::SetMaster(std::shared_ptr<KivPictureMaster> master)
{
    // An empty master is stored as null, so master_ is either null or not empty.
    master_ = master && !master->Empty() ? std::move(master) : nullptr;
    return KivChangedPicture;
}

unsigned KivDocument::SetMeta(KivPictureMeta meta)
{
    meta_ = std::move(meta);
    // A result carries the correction that made it, whichever of the two comes first.
    if (madeBy_)
        StampRecipe();
    return KivChangedPicture;
}

unsigned KivDocument::SetName(std::string name, int generation)
{
    name_ = std::move(name);
    generation_ = generation;
    return KivChangedName;
}

void KivDocument::SetMadeBy(const KivCorrection& correction)
{
    // Only the first correction stamps the metadata here; a later one replaces madeBy_ but leaves
    // the recipe already in meta_. Calling SetMeta then SetMadeBy stamps in SetMadeBy, while
    // SetMadeBy then SetMeta stamps in SetMeta.
    const bool first = !madeBy_;
    madeBy_ = std::make_shared<const KivCorrection>(correction);
    if (first)
        StampRecipe();
}

void KivDocument::StampRecipe()
{
    try {
        // On KivError meta_ is left exactly as it was, without the recipe.
        meta_ = KivMetaWithRecipe(meta_, *madeBy_, 8);
    } catch (const KivError&) {
        // XMP exiv2 cannot add to: the result is still saved, as its source's metadata.
    }
}

bool KivDocument::IsIdentity() const
{
    // 100 hundredths is a gamma of 1.00. Flat pairs are passed over, and a two-color pair breaks
    // identity only when some destination channel differs from its source.
    if (gammas_ != KivGammaSet { 100, 100, 100 })
        return false;
    for (const KivPoint* pair = pairs_.Head(); pair; pair = pair->Next)
        if (pair->TwoColors
            && (pair->DestR != pair->SourceR || pair->DestG != pair->SourceG || pair->DestB != pair->SourceB))
            return false;
    return true;
}

long double KivDocument::Gamma(int channel) const
{
    // channel is clamped, so -1 reads red and 5 reads blue; a stored 123 returns 1.23.
    return static_cast<long double>(gammas_[static_cast<std::size_t>(std::clamp(channel, 0, 2))]) / 100;
}

KivCorrection KivDocument::Correction() const
{
    return KivCorrection::FromPoints(pairs_, Gamma(0), Gamma(1), Gamma(2));
}

KivDocumentState KivDocument::State() const { return KivDocumentState::Take(pairs_, gammas_); }

unsigned KivDocument::Select(int index)
{
    const int before = pairs_.Current;
    pairs_.SelectPair(index);
    // A selection change is reported only when Current actually moved, so selecting the current
    // pair again returns KivChangedNothing.
    return pairs_.Current != before ? KivChangedSelection : KivChangedNothing;
}

unsigned KivDocument::Edit(
    const std::string& name, const std::function<void(KivPoints&, KivGammaSet&)>& change, int mergeKey)
{
    const KivDocumentState before = State();
    // mergeKey goes to the history together with the step's name; SetGamma passes 1 to 3, one per
    // channel.
    history_.Begin(name, before, mergeKey);
    change(pairs_, gammas_);
    const KivDocumentState after = State();
    history_.Settle(after);
    const unsigned changed = KivDocumentDifference(before, after);
    // A change of selection alone adds no KivChangedHistory. For example, Pairs plus Selection
    // returns those two flags plus History.
    return changed & (KivChangedPairs | KivChangedGammas) ? changed | KivChangedHistory : changed;
}

unsigned KivDocument::AddPair(bool twoColors)
{
    return Edit(twoColors ? "add color" : "add flat color", [twoColors](KivPoints& pairs, KivGammaSet&) {
        pairs.AddPair()->TwoColors = twoColors;
    });
}

namespace {

// A pair whose destination came out equal to its source is a flat color.
void FlattenIfSame(KivPoint& pair)
{
    if (pair.DestR == pair.SourceR && pair.DestG == pair.SourceG && pair.DestB == pair.SourceB)
        pair.TwoColors = false;
}

} // namespace

unsigned KivDocument::PickSource(int red, int green, int blue)
{
    // Without a selected pair, nothing is recorded and no history step is opened.
    if (!SelectedPair())
        return KivChangedNothing;
    return Edit("pick source color", [red, green, blue](KivPoints& pairs, KivGammaSet&) {
        KivPoint& pair = *pairs.FindPair(pairs.Current);
        pair.SourceR = red;
        pair.SourceG = green;
        pair.SourceB = blue;
        // A flat pair's destination follows its source, so the pair stays a flat color at the new
        // place.
        if (!pair.TwoColors) {
            pair.DestR = red;
            pair.DestG = green;
            pair.DestB = blue;
        }
        // For a two-color pair, picking a source equal to its destination turns the pair flat; for
        // example, source (10, 20, 30) picked onto destination (10, 20, 30).
        FlattenIfSame(pair);
    });
}

unsigned KivDocument::PickDestination(int red, int green, int blue)
{
    if (!SelectedPair())
        return KivChangedNothing;
    return Edit("pick destination color", [red, green, blue](KivPoints& pairs, KivGammaSet&) {
        KivPoint& pair = *pairs.FindPair(pairs.Current);
        // Picking a destination makes the pair two-colored, unless it equals the source, in which
        // case FlattenIfSame makes it flat again.
        pair.TwoColors = true;
        pair.DestR = red;
        pair.DestG = green;
        pair.DestB = blue;
        FlattenIfSame(pair);
    });
}

unsigned KivDocument::SetPair(int index, const KivPairState& colors)
{
    if (!pairs_.FindPair(index))
        return KivChangedNothing;
    return Edit("edit color", [index, colors](KivPoints& pairs, KivGammaSet&) {
        KivPoint& pair = *pairs.FindPair(index);
        // Values are clamped to 0..255, so -1 (not set) becomes 0 and 300 becomes 255.
        const auto channel = [](int value) { return std::clamp(value, 0, 255); };
        pair.SourceR = channel(colors.SourceR);
        pair.SourceG = channel(colors.SourceG);
        pair.SourceB = channel(colors.SourceB);
        pair.DestR = channel(colors.DestR);
        pair.DestG = channel(colors.DestG);
        pair.DestB = channel(colors.DestB);
        pair.TwoColors = colors.TwoColors;
        // Only a two-color request is checked for equal source and destination.
        if (pair.TwoColors)
            FlattenIfSame(pair);
    });
}

unsigned KivDocument::DeleteSelected()
{
    if (!SelectedPair())
        return KivChangedNothing;
    return Edit("delete color", [](KivPoints& pairs, KivGammaSet&) { pairs.DeletePair(pairs.Current); });
}

unsigned KivDocument::InitColorTable()
{
    return Edit("init color table", [](KivPoints& pairs, KivGammaSet& gammas) {
        pairs.ResetAnchors();
        gammas = { 100, 100, 100 };
    });
}

unsigned KivDocument::SetGamma(int channel, long long hundredths)
{
    static const char* const steps[] = { "gamma red", "gamma green", "gamma blue" };
    const int c = std::clamp(channel, 0, 2);
    // An out-of-range gamma returns KivChangedNothing and opens no history step; the channel is
    // clamped first, so channel 7 edits blue.
    if (!KivGammaHundredthsInRange(hundredths))
        return KivChangedNothing;
    return Edit(
        steps[c], [c, hundredths](KivPoints&, KivGammaSet& gammas) { gammas[static_cast<std::size_t>(c)] = hundredths; },
        c + 1);
}

unsigned KivDocument::EndGammaEdit()
{
    // Sealing may add an undo step, so comparing the undo count before and after tells whether the
    // history changed.
    const std::size_t steps = history_.UndoCount();
    history_.Seal(State());
    return steps != history_.UndoCount() ? KivChangedHistory : KivChangedNothing;
}

unsigned KivDocument::ApplyLevels(const KivLevelSettings& levels, const KivGammaSet& gammas)
{
    // levels and gammas are captured by reference, which holds because Edit runs the change before
    // it returns.
    return Edit("level and gamma correction", [&levels, &gammas](KivPoints& pairs, KivGammaSet& kept) {
        KivWriteLevelPairs(pairs, levels);
        kept = gammas;
    });
}

unsigned KivDocument::ApplyCorrection(const KivCorrection& correction)
{
    return Edit("open correction file", [&correction](KivPoints& pairs, KivGammaSet& gammas) {
        correction.ApplyTo(pairs);
        for (std::size_t c = 0; c < 3; ++c)
            gammas[c] = KivGammaHundredths(correction.Gammas[c]);
    });
}

unsigned KivDocument::Put(const KivDocumentState& state)
{
    const KivDocumentState before = State();
    // A state is applied with no history step, and the flags come from comparing the states before
    // and after.
    state.ApplyTo(pairs_);
    gammas_ = state.Gammas;
    return KivDocumentDifference(before, State());
}

unsigned KivDocument::Undo()
{
    // The current state goes to the history with the request; when there is nothing to undo,
    // nothing is touched and KivChangedNothing is returned.
    auto state = history_.Undo(State());
    return state ? Put(*state) | KivChangedHistory : KivChangedNothing;
}

unsigned KivDocument::Redo()
{
    auto state = history_.Redo(State());
    return state ? Put(*state) | KivChangedHistory : KivChangedNothing;
}

// Applies a state without recording history, unlike the editing methods that go through Edit.
unsigned KivDocument::Restore(const KivDocumentState& state) { return Put(state); }
