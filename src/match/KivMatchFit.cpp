/*
 * Turns measured color pairs into a correction. KivAffineSums collects the weighted least-squares
 * normal equations for a 3 x 3 matrix plus offset, and KivSolveAffine solves them behind a pivot
 * check. The anchor functions carry each of the five cube corners through such a fit and move an
 * anchor only when it lands more than EndTolerance levels away. KivMatchCorrection lays the
 * anchors and the rounded pairs into a KivCorrection. KivFittedCorrection evaluates that
 * correction through the render's splines and gammas, and KivAppendMatch copies it into an
 * editable KivPoints list.
 */
#include "match/KivMatchFit.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "engine/KivPoints.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "engine/KivRenderPipeline.h"
#include "engine/KivSolvers.h"

namespace {

// Levels an anchor must be off before the data count as showing it elsewhere.
constexpr double EndTolerance = 6;
// How far from a corner pairs still speak for it: the spread of the weights (levels).
constexpr double AnchorReach = 96;

// Clamps before rounding, so the result is always 0 .. 255; lround takes halves away from zero, so
// 127.5 gives 128 and 255.6 gives 255.
int Round(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

// Anchor k (still at its corner) to where the matrix carries its corner, unless that lies
// within EndTolerance of the corner itself.
void MoveAnchor(KivMatchAnchors& anchors, int k, const KivAffine& affine)
{
    // The corner is whatever Dest holds on entry, which in both callers is the initial cube
    // corner.
    const double corner[3] = { double(anchors.Dest[k][0]), double(anchors.Dest[k][1]), double(anchors.Dest[k][2]) };
    double dest[3];
    affine.Apply(corner, dest);
    double off = 0;
    // The distance is the largest single-channel difference, not a Euclidean one: white carried to
    // 250 252 255 is off by 5 and stays kept, while 240 255 255 is off by 15 and moves there.
    for (int c = 0; c < 3; ++c)
        off = std::max(off, std::fabs(dest[c] - corner[c]));
    if (off <= EndTolerance)
        return;
    anchors.Moved[k] = true;
    for (int c = 0; c < 3; ++c)
        anchors.Dest[k][c] = Round(dest[c]);
}

} // namespace

KivFittedCorrection::KivFittedCorrection(const KivCorrection& correction)
    : fitted_(KivFit(correction))
{ }

void KivFittedCorrection::Apply(const double rgb[3], double out[3]) const
{
    // Each channel is mapped once in long double, and all three splines take the same full color
    // x, y, z, not just their own channel.
    const long double x = KivRenderCoordinate(static_cast<long double>(rgb[0]));
    const long double y = KivRenderCoordinate(static_cast<long double>(rgb[1]));
    const long double z = KivRenderCoordinate(static_cast<long double>(rgb[2]));
    // Splines 0 blue, 1 green, 2 red; gammas red, green, blue.
    for (int c = 0; c < 3; ++c) {
        const long double s = fitted_->Splines[2 - c].Evaluate(x, y, z);
        const long double o = KivRenderChannelOutput::Exact(s, fitted_->Gammas[c]);
        // A NaN from the output function becomes 0 instead of spreading; finite values are clamped
        // to 0 .. 255 but left unrounded.
        out[c] = std::isnan(o) ? 0.0 : std::clamp(static_cast<double>(o), 0.0, 255.0);
    }
}

// Each output channel is clamped on its own, so a color pushed past 255 in one channel keeps its
// other channels as computed.
void KivAffine::Apply(const double rgb[3], double out[3]) const
{
    for (int c = 0; c < 3; ++c)
        out[c] = std::clamp(M[c][0] * rgb[0] + M[c][1] * rgb[1] + M[c][2] * rgb[2] + M[c][3], 0.0, 255.0);
}

// Adds x = (r, g, b, 1): XtX gains w x xᵀ and XtY gains w x destᵀ, so the last row and column
// carry the offset and XtX[3][3] always equals Count. A weight of 0 adds nothing.
void KivAffineSums::Add(const double source[3], const double dest[3], double weight)
{
    const double x[4] = { source[0], source[1], source[2], 1 };
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            XtX[i][j] += weight * x[i] * x[j];
        for (int c = 0; c < 3; ++c)
            XtY[i][c] += weight * x[i] * dest[c];
    }
    Count += weight;
}

// Merging is plain addition, so sums built in any split, per thread or per band, equal sums built
// pair by pair, up to floating-point rounding.
void KivAffineSums::Add(const KivAffineSums& other)
{
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            XtX[i][j] += other.XtX[i][j];
        for (int c = 0; c < 3; ++c)
            XtY[i][c] += other.XtY[i][c];
    }
    Count += other.Count;
}

KivAffine KivSolveAffine(const KivAffineSums& sums)
{
    // Scaled to 0 .. 1 so that the pivots compare with the offset's.
    constexpr double S = 1.0 / 255;
    // With D = diag(1/255, 1/255, 1/255, 1), the code solves (D XtX D) y = D XtY, and the
    // coefficients are x = D y, hence the second multiply by scale[i] at the end.
    const double scale[4] = { S, S, S, 1 };
    KivAffine affine;
    KivMatrix a(4, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a.Set(i, j, sums.XtX[i][j] * scale[i] * scale[j]);
    // Colors on one plane leave the matrix singular, or nearly: the smallest pivot tells.
    std::vector<int> pivots;
    try {
        int parity = 0;
        // a is factored in place, so its diagonal afterwards holds the pivots; a KivError from the
        // decomposition is replaced by the match's own message.
        pivots = KivLuDecompose(a, parity);
    } catch (const KivError&) {
        throw KivError("Match/Matrix");
    }
    long double largest = 0, smallest = INFINITY;
    for (int i = 0; i < 4; ++i) {
        largest = std::max(largest, std::fabs(a.Get(i, i)));
        smallest = std::min(smallest, std::fabs(a.Get(i, i)));
    }
    // The negated comparison also rejects a NaN diagonal. Example: sources all on the gray axis r
    // = g = b give three equal color columns, so one pivot collapses toward 0 against the largest
    // and the fit throws.
    if (!(smallest > 1e-10L * largest))
        throw KivError("Match/Matrix");
    for (int c = 0; c < 3; ++c) {
        KivVector b(4);
        for (int i = 0; i < 4; ++i)
            b.Set(i, sums.XtY[i][c] * scale[i]);
        // The same factors serve all three output channels; b is overwritten with the solution in
        // scaled units.
        KivLuBackSubstitute(a, b, pivots);
        for (int i = 0; i < 4; ++i)
            affine.M[c][i] = static_cast<double>(b.Get(i)) * scale[i];
    }
    return affine;
}

// Each pair enters with its own Weight; this throws as KivSolveAffine does when the sources span
// no full color space.
KivAffine KivFitAffine(const std::vector<KivMatchPair>& pairs)
{
    KivAffineSums sums;
    for (const KivMatchPair& p : pairs)
        sums.Add(p.Source, p.Dest, p.Weight);
    return KivSolveAffine(sums);
}

KivMatchAnchors KivFindAnchors(const std::vector<KivMatchPair>& pairs)
{
    KivMatchAnchors anchors;
    for (int k = 0; k < 5; ++k) {
        const double corner[3] = { double(anchors.Dest[k][0]), double(anchors.Dest[k][1]), double(anchors.Dest[k][2]) };
        KivAffineSums sums;
        for (const KivMatchPair& p : pairs) {
            double d2 = 0;
            for (int c = 0; c < 3; ++c)
                d2 += (p.Source[c] - corner[c]) * (p.Source[c] - corner[c]);
            // This is a Gaussian weight with sigma AnchorReach: a pair 96 levels from the corner
            // keeps about 0.61 of its weight and one 192 away about 0.14, so nearby pairs dominate
            // each corner's fit while distant ones still contribute.
            sums.Add(p.Source, p.Dest, p.Weight * std::exp(-d2 / (2 * AnchorReach * AnchorReach)));
        }
        // A corner whose weighted fit is singular stays a plain, unmoved anchor, and the remaining
        // corners still get their own fits.
        try {
            MoveAnchor(anchors, k, KivSolveAffine(sums));
        } catch (const KivError&) {
        }
    }
    return anchors;
}

KivMatchAnchors KivMatrixAnchors(const KivAffine& affine)
{
    KivMatchAnchors anchors;
    for (int k = 0; k < 5; ++k)
        MoveAnchor(anchors, k, affine);
    return anchors;
}

KivCorrection KivMatchCorrection(const KivMatchAnchors& anchors, const std::vector<KivMatchPair>& pairs)
{
    KivPoints points;
    // Starts from the correction an empty points list yields with gammas 1; the bound on
    // Pairs.size() means only fixed pairs that exist are overwritten.
    KivCorrection correction = KivCorrection::FromPoints(points, 1, 1, 1);
    for (int k = 0; k < 5 && k < static_cast<int>(correction.Pairs.size()); ++k)
        if (anchors.Moved[k]) {
            // A moved anchor becomes a two-color pair so that its destination can differ from its
            // source; unmoved anchors stay as FromPoints made them.
            KivCorrectionPair& anchor = correction.Pairs[k];
            anchor.TwoColors = true;
            for (int c = 0; c < 3; ++c)
                anchor.Dest[c] = anchors.Dest[k][c];
        }
    for (const KivMatchPair& p : pairs) {
        KivCorrectionPair pair;
        for (int c = 0; c < 3; ++c) {
            // Source and destination round independently: Source 12.4 with Dest 12.6 becomes 12 ->
            // 13.
            pair.Source[c] = Round(p.Source[c]);
            pair.Dest[c] = Round(p.Dest[c]);
        }
        correction.Pairs.push_back(pair);
    }
    return correction;
}

std::string KivFormatAnchors(const KivMatchAnchors& anchors)
{
    // The order of names matches the rows of KivMatchAnchors::Dest, giving output such as
    // "anchors: black kept, red -> 240 12 8, ...".
    static const char* const names[5] = { "black", "red", "green", "blue", "white" };
    std::string text = "anchors:";
    for (int k = 0; k < 5; ++k) {
        text += k ? ", " : " ";
        text += names[k];
        if (anchors.Moved[k])
            text += " -> " + std::to_string(anchors.Dest[k][0]) + " " + std::to_string(anchors.Dest[k][1]) + " "
                + std::to_string(anchors.Dest[k][2]);
        else
            text += " kept";
    }
    return text;
}

void KivAppendMatch(KivPoints& points, const KivMatchAnchors& anchors, const KivCorrection& correction)
{
    // A moved-from std::function is valid but unspecified, so the callback is cleared explicitly.
    // While it is cleared, nothing reached through OnCountChange runs; it is put back afterwards
    // without being invoked here.
    const std::function<void()> counted = std::move(points.OnCountChange);
    points.OnCountChange = nullptr;
    // Only leading pairs with Index < 5 are visited, so the five fixed pairs must head the list.
    for (KivPoint* pair = points.Head(); pair && pair->Index < 5; pair = pair->Next)
        if (anchors.Moved[pair->Index]) {
            pair->TwoColors = true;
            pair->DestR = anchors.Dest[pair->Index][0];
            pair->DestG = anchors.Dest[pair->Index][1];
            pair->DestB = anchors.Dest[pair->Index][2];
        }
    // Starts at 5 to skip the fixed pairs KivMatchCorrection placed first; a pair that is not
    // two-color takes its source as its destination.
    for (std::size_t i = 5; i < correction.Pairs.size(); ++i) {
        const KivCorrectionPair& from = correction.Pairs[i];
        KivPoint* pair = points.AddPair();
        pair->SourceR = from.Source[0];
        pair->SourceG = from.Source[1];
        pair->SourceB = from.Source[2];
        pair->TwoColors = from.TwoColors;
        pair->DestR = from.TwoColors ? from.Dest[0] : from.Source[0];
        pair->DestG = from.TwoColors ? from.Dest[1] : from.Source[1];
        pair->DestB = from.TwoColors ? from.Dest[2] : from.Source[2];
    }
    points.OnCountChange = counted;
    points.SelectPair(-1);
}
