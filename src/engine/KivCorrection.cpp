/*
 * Moves a correction between its numeric form and the editable pair list. ApplyTo rewrites the
 * list's nodes from the pairs, and SetPair makes a flat pair's destination equal to its source on
 * the way in. FromPoints reads every node back in list order, taking the gammas from the caller
 * because the list does not hold them.
 */
#include "engine/KivCorrection.h"

#include "base/KivError.h"
#include "engine/KivPoints.h"

namespace {

void SetPair(KivPoint& point, const KivCorrectionPair& pair)
{
    point.SourceR = pair.Source[0];
    point.SourceG = pair.Source[1];
    point.SourceB = pair.Source[2];
    // A flat pair's destination is its source, as the anchors and the pickers keep it.
    const int* dest = pair.TwoColors ? pair.Dest : pair.Source;
    point.DestR = dest[0];
    point.DestG = dest[1];
    point.DestB = dest[2];
    point.TwoColors = pair.TwoColors;
}

} // namespace

void KivCorrection::ApplyTo(KivPoints& points) const
{
    // This is checked before anything is changed, so a short pair list leaves the points as they
    // were.
    if (Pairs.size() < KivAnchorCount)
        throw KivError("Correction/Fewer than five pairs");
    while (points.Count > KivAnchorCount)
        points.DeletePair(points.Count - 1);
    int index = 0;
    // The leading nodes are overwritten in place rather than replaced; the remaining pairs are
    // then appended in order.
    for (KivPoint* point = points.Head(); point && index < KivAnchorCount; point = point->Next)
        SetPair(*point, Pairs[index++]);
    for (std::size_t i = KivAnchorCount; i < Pairs.size(); ++i)
        SetPair(*points.AddPair(), Pairs[i]);
    points.SelectPair(-1);
}

KivCorrection KivCorrection::FromPoints(
    const KivPoints& points, long double gammaR, long double gammaG, long double gammaB)
{
    KivCorrection correction;
    correction.Gammas[0] = gammaR;
    correction.Gammas[1] = gammaG;
    correction.Gammas[2] = gammaB;
    // Every node is copied, anchors included, with Dest as stored, so a flat pair comes back with
    // the destination ApplyTo gave it.
    for (const KivPoint* point = points.Head(); point; point = point->Next) {
        KivCorrectionPair pair;
        pair.Source[0] = point->SourceR;
        pair.Source[1] = point->SourceG;
        pair.Source[2] = point->SourceB;
        pair.Dest[0] = point->DestR;
        pair.Dest[1] = point->DestG;
        pair.Dest[2] = point->DestB;
        pair.TwoColors = point->TwoColors;
        correction.Pairs.push_back(pair);
    }
    return correction;
}
