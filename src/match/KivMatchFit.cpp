#include "match/KivMatchFit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "engine/KivPoints.h"
#include "engine/KivRenderCells.h"
#include "engine/KivRenderOutput.h"
#include "engine/KivRenderPipeline.h"
#include "engine/KivSolvers.h"

namespace {

// Levels an end must be off before the data count as showing it elsewhere.
constexpr double EndTolerance = 6;
// A line followed to an end must pass its pairs within this (RMS levels).
constexpr double EndLooseness = 8;

int Round(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

struct Line {
    double Slope = 0, Offset = 0, Rms = 0;
    double Low = 255, High = 0; // the sources' range
};

Line FitLine(const std::vector<const KivMatchPair*>& pairs, int c)
{
    double w = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    Line line;
    for (const KivMatchPair* p : pairs) {
        const double x = p->Source[c], y = p->Dest[c];
        w += p->Weight;
        sx += p->Weight * x;
        sy += p->Weight * y;
        sxx += p->Weight * x * x;
        sxy += p->Weight * x * y;
        line.Low = std::min(line.Low, x);
        line.High = std::max(line.High, x);
    }
    const double det = w * sxx - sx * sx;
    if (w <= 0 || det <= 1e-9 * w * w) // all sources alike in this channel: no slope to follow
        return line;
    line.Slope = (w * sxy - sx * sy) / det;
    line.Offset = (sy - line.Slope * sx) / w;
    double e = 0;
    for (const KivMatchPair* p : pairs) {
        const double d = p->Dest[c] - (line.Slope * p->Source[c] + line.Offset);
        e += p->Weight * d * d;
    }
    line.Rms = std::sqrt(e / w);
    return line;
}

} // namespace

KivFittedCorrection::KivFittedCorrection(const KivCorrection& correction)
{
    KivPoints points;
    correction.ApplyTo(points);
    KivRenderFit(engine_, points, correction.Gammas[0], correction.Gammas[1], correction.Gammas[2]);
}

void KivFittedCorrection::Apply(const double rgb[3], double out[3]) const
{
    const long double x = KivRenderCoordinate(static_cast<long double>(rgb[0]));
    const long double y = KivRenderCoordinate(static_cast<long double>(rgb[1]));
    const long double z = KivRenderCoordinate(static_cast<long double>(rgb[2]));
    // Splines 0 blue, 1 green, 2 red; gammas red, green, blue.
    for (int c = 0; c < 3; ++c) {
        const long double s = engine_.Splines[2 - c].Evaluate(x, y, z);
        const long double o = KivRenderChannelOutput::Exact(s, engine_.Gammas[c]);
        out[c] = std::isnan(o) ? 0.0 : std::clamp(static_cast<double>(o), 0.0, 255.0);
    }
}

void KivAffine::Apply(const double rgb[3], double out[3]) const
{
    for (int c = 0; c < 3; ++c)
        out[c] = std::clamp(M[c][0] * rgb[0] + M[c][1] * rgb[1] + M[c][2] * rgb[2] + M[c][3], 0.0, 255.0);
}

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
        pivots = KivLuDecompose(a, parity);
    } catch (const KivError&) {
        throw KivError("Match/Matrix");
    }
    long double largest = 0, smallest = INFINITY;
    for (int i = 0; i < 4; ++i) {
        largest = std::max(largest, std::fabs(a.Get(i, i)));
        smallest = std::min(smallest, std::fabs(a.Get(i, i)));
    }
    if (!(smallest > 1e-10L * largest))
        throw KivError("Match/Matrix");
    for (int c = 0; c < 3; ++c) {
        KivVector b(4);
        for (int i = 0; i < 4; ++i)
            b.Set(i, sums.XtY[i][c] * scale[i]);
        KivLuBackSubstitute(a, b, pivots);
        for (int i = 0; i < 4; ++i)
            affine.M[c][i] = static_cast<double>(b.Get(i)) * scale[i];
    }
    return affine;
}

KivAffine KivFitAffine(const std::vector<KivMatchPair>& pairs)
{
    KivAffineSums sums;
    for (const KivMatchPair& p : pairs)
        sums.Add(p.Source, p.Dest, p.Weight);
    return KivSolveAffine(sums);
}

KivLevelSettings KivMatchLevels(const std::vector<KivMatchPair>& pairs)
{
    KivLevelSettings levels;
    const int n = static_cast<int>(pairs.size());
    if (n < 4)
        return levels;
    const int k = std::min(n, std::clamp(n / 5, 4, 40));
    std::vector<const KivMatchPair*> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = &pairs[i];
    auto brightest = [](const KivMatchPair* p) { return std::max({ p->Source[0], p->Source[1], p->Source[2] }); };
    auto darkest = [](const KivMatchPair* p) { return std::min({ p->Source[0], p->Source[1], p->Source[2] }); };

    // The dark end: the pairs whose brightest channel is lowest.
    std::partial_sort(order.begin(), order.begin() + k, order.end(),
        [&](const KivMatchPair* a, const KivMatchPair* b) { return brightest(a) < brightest(b); });
    std::vector<const KivMatchPair*> end(order.begin(), order.begin() + k);
    for (int c = 0; c < 3; ++c) {
        const Line line = FitLine(end, c);
        if (line.Slope <= 0.2 || line.Rms > EndLooseness)
            continue;
        const double atZero = line.Offset;
        if (atZero > EndTolerance) {
            levels.OutMin[c] = std::min(Round(atZero), 254);
        } else if (atZero < -EndTolerance) {
            // Reaches 0 at a source above 0, but never beyond the darkest pair it follows.
            levels.Min[c] = std::min(Round(-line.Offset / line.Slope), std::max(Round(line.Low) - 1, 0));
        }
    }

    // The bright end: the pairs whose darkest channel is highest.
    std::partial_sort(order.begin(), order.begin() + k, order.end(),
        [&](const KivMatchPair* a, const KivMatchPair* b) { return darkest(a) > darkest(b); });
    end.assign(order.begin(), order.begin() + k);
    for (int c = 0; c < 3; ++c) {
        const Line line = FitLine(end, c);
        if (line.Slope <= 0.2 || line.Rms > EndLooseness)
            continue;
        const double atTop = line.Slope * 255 + line.Offset;
        if (atTop < 255 - EndTolerance) {
            levels.OutMax[c] = std::max(Round(atTop), levels.OutMin[c] + 1);
        } else if (atTop > 255 + EndTolerance) {
            levels.Max[c] = std::max(Round((255 - line.Offset) / line.Slope), std::min(Round(line.High) + 1, 255));
        }
        levels.Max[c] = std::max(levels.Max[c], levels.Min[c] + 1);
    }
    return levels;
}

KivCorrection KivMatchCorrection(const KivLevelSettings& levels, const std::vector<KivMatchPair>& pairs)
{
    KivPoints points;
    KivWriteLevelPairs(points, levels);
    KivCorrection correction = KivCorrection::FromPoints(points, 1, 1, 1);
    for (const KivMatchPair& p : pairs) {
        KivCorrectionPair pair;
        for (int c = 0; c < 3; ++c) {
            pair.Source[c] = Round(p.Source[c]);
            pair.Dest[c] = Round(p.Dest[c]);
        }
        correction.Pairs.push_back(pair);
    }
    return correction;
}
