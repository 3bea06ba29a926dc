/*
 * Translates between the level settings and the five fixed pairs of a color pair list, indexed 0
 * to 4 as black, red, green, blue and white. Reading takes each channel's values from the black
 * pair and from that channel's corner pair. Writing resets the anchors, then fills each fixed pair
 * from the settings and chooses plain or two-color for each pair.
 */
#include "levels/KivLevelPairs.h"

#include <algorithm>

#include "engine/KivPoints.h"

namespace {

// Number of fixed pairs; pairs with any other index are left alone in both directions.
constexpr int AnchorCount = 5;

struct LevelPair {
    int Source[3];
    int Dest[3];
};

// Black, red, green, blue, white: the five level pairs in the order of the fixed pairs.
void BuildLevelPairs(const KivLevelSettings& s, LevelPair (&pairs)[AnchorCount])
{
    pairs[0] = { { s.Min[0], s.Min[1], s.Min[2] }, { s.OutMin[0], s.OutMin[1], s.OutMin[2] } };
    pairs[1] = { { s.Max[0], 0, 0 }, { s.OutMax[0], 0, 0 } };
    pairs[2] = { { 0, s.Max[1], 0 }, { 0, s.OutMax[1], 0 } };
    pairs[3] = { { 0, 0, s.Max[2] }, { 0, 0, s.OutMax[2] } };
    pairs[4] = { { s.Max[0], s.Max[1], s.Max[2] }, { s.OutMax[0], s.OutMax[1], s.OutMax[2] } };
}

// Keeps a component inside the 0..255 byte range.
int Limit(int component) { return std::clamp(component, 0, 255); }

} // namespace

KivLevelSettings KivReadLevelPairs(const KivPoints& pairs)
{
    KivLevelSettings settings;
    for (const KivPoint* pair = pairs.Head(); pair; pair = pair->Next) {
        const int source[3] = { pair->SourceR, pair->SourceG, pair->SourceB };
        // A plain pair maps its color to itself, so its source serves as the destination.
        const int dest[3] = { pair->TwoColors ? pair->DestR : pair->SourceR,
            pair->TwoColors ? pair->DestG : pair->SourceG, pair->TwoColors ? pair->DestB : pair->SourceB };
        // Index 0 sets all three Min and OutMin; index 1, 2 or 3 sets only its own channel's
        // component, e.g. the green pair's SourceG becomes Max[1]. A later pair with the same
        // index overrides an earlier one.
        switch (pair->Index) {
        case 0:
            for (int c = 0; c < 3; ++c) {
                settings.Min[c] = source[c];
                settings.OutMin[c] = dest[c];
            }
            break;
        case 1:
        case 2:
        case 3: {
            const int c = pair->Index - 1;
            settings.Max[c] = source[c];
            settings.OutMax[c] = dest[c];
            break;
        }
        default:
            break;
        }
    }
    return settings;
}

void KivWriteLevelPairs(KivPoints& pairs, const KivLevelSettings& settings)
{
    pairs.ResetAnchors();
    LevelPair levels[AnchorCount];
    BuildLevelPairs(settings, levels);
    for (KivPoint* pair = pairs.Head(); pair; pair = pair->Next) {
        if (pair->Index < 0 || pair->Index >= AnchorCount)
            continue;
        const LevelPair& level = levels[pair->Index];
        pair->SourceR = Limit(level.Source[0]);
        pair->SourceG = Limit(level.Source[1]);
        pair->SourceB = Limit(level.Source[2]);
        // Compared on the values before limiting: Max 300 with OutMax 255 gives a two-color pair,
        // even though both limit to 255.
        if (!std::equal(level.Source, level.Source + 3, level.Dest)) {
            pair->TwoColors = true;
            pair->DestR = Limit(level.Dest[0]);
            pair->DestG = Limit(level.Dest[1]);
            pair->DestB = Limit(level.Dest[2]);
        } else {
            // A plain pair's destination is its source everywhere else in the program too.
            pair->TwoColors = false;
            pair->DestR = pair->SourceR;
            pair->DestG = pair->SourceG;
            pair->DestB = pair->SourceB;
        }
    }
}
