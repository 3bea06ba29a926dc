/*
 * Turns a correction into three fitted thin-plate splines. Fit collects the usable pairs and
 * refuses lists that are too long, hold equal sources or have too few pairs. It then builds one
 * matrix of source coordinates and three vectors of gamma targets, and KivFitSplines fits red,
 * green and blue over the same points. KivFit wraps this so that running out of memory is reported
 * as a KivError, and the count helpers share the same usability rule.
 */
#include "engine/KivFit.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/KivFloat.h"
#include "engine/KivPoints.h"
#include "engine/KivRenderCells.h"

namespace {

// Two equal sources make the kernel matrix singular, but its rounding seldom gives an
// exact zero pivot: the fit would "succeed" with huge weights and a picture of mostly 0
// and 255. So equal sources are refused here, by their clamped values, which are what
// the coordinates are made of.
void CheckSources(const std::vector<const KivCorrectionPair*>& usable, const std::vector<int>& numbers)
{
    // A component above 255 counts as 255, so sources of 300 and 255 in one channel are equal
    // here.
    auto channel = [](int c) { return std::clamp(c, 0, 255); };
    for (std::size_t j = 1; j < usable.size(); ++j)
        for (std::size_t i = 0; i < j; ++i) {
            const KivCorrectionPair& a = *usable[i];
            const KivCorrectionPair& b = *usable[j];
            if (channel(a.Source[0]) != channel(b.Source[0]) || channel(a.Source[1]) != channel(b.Source[1])
                || channel(a.Source[2]) != channel(b.Source[2]))
                continue;
            // The message names pairs by their places in the whole list, so if the second pair is
            // unusable, the first and third are still reported as 1 and 3.
            throw KivRenderFitError("Render/Same source",
                "Pairs " + std::to_string(numbers[i]) + " and " + std::to_string(numbers[j])
                    + " have the same source color (" + std::to_string(channel(b.Source[0])) + ", "
                    + std::to_string(channel(b.Source[1])) + ", " + std::to_string(channel(b.Source[2])) + ").");
        }
    // This comes after the equal-source test, so four pairs with two equal sources report the
    // equal sources.
    if (usable.size() < 5)
        throw KivRenderFitError("Render/Too few pairs", "Fewer than five usable pairs.");
}

std::shared_ptr<const KivFitted> Fit(const KivCorrection& correction)
{
    const long double* gammas = correction.Gammas;
    std::vector<const KivCorrectionPair*> usable;
    std::vector<int> numbers; // the pairs' places in the list, counted from 1
    for (std::size_t i = 0; i < correction.Pairs.size(); ++i) {
        if (KivPairUsable(correction.Pairs[i])) {
            usable.push_back(&correction.Pairs[i]);
            numbers.push_back(static_cast<int>(i) + 1);
        }
    }
    const int n = static_cast<int>(usable.size());
    // The limit is tested before the pairwise source check, whose cost grows with the square of
    // the count.
    if (n > KivMaxUsablePairs)
        throw KivRenderFitError("Render/Too many pairs",
            std::to_string(n) + " usable pairs, more than the " + std::to_string(KivMaxUsablePairs)
                + " a correction may have.");
    CheckSources(usable, numbers);
    KivMatrix points(n, 3);
    KivVector values[3] = { KivVector(n), KivVector(n), KivVector(n) }; // red, green, blue
    // Faults are cleared before the conversions and checked once after the loop, so every
    // coordinate and target is covered by one check.
    KivClearFaults();
    for (int k = 0; k < n; ++k) {
        const KivCorrectionPair& pair = *usable[k];
        // A flat pair's target is its own source, the same rule SetPair keeps.
        const int* dest = pair.TwoColors ? pair.Dest : pair.Source;
        for (int c = 0; c < 3; ++c) {
            points.Set(k, c, KivRenderCoordinate(pair.Source[c]));
            values[c].Set(k, KivRenderTarget(dest[c], gammas[c]));
        }
    }
    KivCheckFaults();

    auto fitted = KivFitSplines(points, values, { gammas[0], gammas[1], gammas[2] });
    if (!fitted)
        throw KivRenderFitError(
            "Render/Spline fit", "The colors are too close together to fit a smooth correction.");
    return fitted;
}

} // namespace

bool KivPairUsable(const KivCorrectionPair& pair)
{
    // A component of -1, the default, marks an unset color. A flat pair needs only its source, so
    // a Dest of all -1 still leaves it usable.
    const bool source = pair.Source[0] >= 0 && pair.Source[1] >= 0 && pair.Source[2] >= 0;
    if (!pair.TwoColors)
        return source;
    return source && pair.Dest[0] >= 0 && pair.Dest[1] >= 0 && pair.Dest[2] >= 0;
}

std::shared_ptr<const KivFitted> KivFitSplines(
    const KivMatrix& points, const KivVector values[3], const std::array<long double, 3>& gammas)
{
    // Red first, then green and blue; the first failure ends the fit.
    std::array<KivThinPlateSpline, 3> splines;
    // Output byte 2 is red, so spline 2 takes values[0] and spline 0 takes values[2]. The
    // short-circuit stops at the first spline that fails.
    if (!splines[2].Fit(points, values[0]) || !splines[1].Fit(points, values[1]) || !splines[0].Fit(points, values[2]))
        return nullptr;
    return std::make_shared<const KivFitted>(std::move(splines), gammas);
}

std::shared_ptr<const KivFitted> KivFit(const KivCorrection& correction)
{
    try {
        return Fit(correction);
    } catch (const std::bad_alloc&) {
        throw KivError("Render/Out of memory");
    }
}

int KivUsablePairCount(const KivCorrection& correction)
{
    return static_cast<int>(std::count_if(correction.Pairs.begin(), correction.Pairs.end(), KivPairUsable));
}

int KivUsablePairCount(const KivPoints& pairs)
{
    // The gammas are neutral because usability depends only on the colors.
    return KivUsablePairCount(KivCorrection::FromPoints(pairs, 1, 1, 1));
}
