#include "match/KivMatchChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "engine/KivRenderPipeline.h"
#include "engine/KivSolvers.h"
#include "match/KivMatchFit.h"
#include "match/KivMatchLab.h"
#include "picture/KivPicture.h"

namespace {

// Patches closer than this in the picture cannot be sampled apart.
constexpr double MinPitch = 4;
// A square is clipped when more of its pixels than this touch 0 or 255 in a channel.
constexpr double ClippedShare = 0.02;
// Pixels read at most from one sampling square.
constexpr double MaxSampled = 40000;

const char* const CornerNames[4] = { "first", "second", "third", "fourth" };

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

double Cross(const KivPointD& a, const KivPointD& b, const KivPointD& c)
{
    return (b.X - a.X) * (c.Y - b.Y) - (b.Y - a.Y) * (c.X - b.X);
}

double Distance(const KivPointD& a, const KivPointD& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

} // namespace

KivChartGeometry::KivChartGeometry(const KivPointD corners[4], int rows, int columns, int width, int height)
    : rows_(rows)
    , columns_(columns)
{
    if (rows < 2 || columns < 2)
        throw KivError("The chart needs at least 2 rows and 2 columns.");
    for (int i = 0; i < 4; ++i)
        if (!(corners[i].X >= 0 && corners[i].X <= width - 1 && corners[i].Y >= 0 && corners[i].Y <= height - 1))
            throw KivError("The " + std::string(CornerNames[i]) + " corner (" + Number(corners[i].X) + ", "
                + Number(corners[i].Y) + ") lies outside the picture (" + std::to_string(width) + " x "
                + std::to_string(height) + ").");
    // A convex quadrilateral turns the same way at every corner.
    double turns[4];
    for (int i = 0; i < 4; ++i)
        turns[i] = Cross(corners[i], corners[(i + 1) % 4], corners[(i + 2) % 4]);
    const bool convex = (turns[0] > 0 && turns[1] > 0 && turns[2] > 0 && turns[3] > 0)
        || (turns[0] < 0 && turns[1] < 0 && turns[2] < 0 && turns[3] < 0);
    if (!convex)
        throw KivError("The four corners do not form a chart: click the centres of the corner patches in order "
                       "(dark skin, bluish green, black, white), going round the chart.");
    // Chart units to pixels: the unit square to the corners, solved as 8 linear equations.
    KivMatrix a(8, 8);
    KivVector b(8);
    const double us[4] = { 0, 1, 1, 0 }, vs[4] = { 0, 0, 1, 1 };
    for (int i = 0; i < 4; ++i) {
        const double u = us[i], v = vs[i], x = corners[i].X, y = corners[i].Y;
        const double rowX[8] = { u, v, 1, 0, 0, 0, -u * x, -v * x };
        const double rowY[8] = { 0, 0, 0, u, v, 1, -u * y, -v * y };
        for (int j = 0; j < 8; ++j) {
            a.Set(2 * i, j, rowX[j]);
            a.Set(2 * i + 1, j, rowY[j]);
        }
        b.Set(2 * i, x);
        b.Set(2 * i + 1, y);
    }
    KivMatrix h(3, 3);
    try {
        KivSolve(a, b);
        for (int j = 0; j < 8; ++j)
            h_[j] = static_cast<double>(b.Get(j));
        h_[8] = 1;
        // From chart units: u / (columns - 1), v / (rows - 1) on the unit square.
        for (int r = 0; r < 3; ++r) {
            h_[r * 3 + 0] /= columns - 1;
            h_[r * 3 + 1] /= rows - 1;
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                h.Set(r, c, h_[r * 3 + c]);
        const KivMatrix inverse = KivInverse(h);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                inv_[r * 3 + c] = static_cast<double>(inverse.Get(r, c));
    } catch (const KivError&) {
        throw KivError("The four corners do not form a chart: they lie too close to a line.");
    }
    // Neighbouring patches far enough apart everywhere on the chart.
    double pitch = INFINITY;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            if (c + 1 < columns)
                pitch = std::min(pitch, Distance(Center(r, c), Center(r, c + 1)));
            if (r + 1 < rows)
                pitch = std::min(pitch, Distance(Center(r, c), Center(r + 1, c)));
        }
    if (!(pitch >= MinPitch))
        throw KivError("The chart is too small in the picture: its patches lie less than "
            + Number(MinPitch) + " pixels apart.");
}

KivPointD KivChartGeometry::Map(double u, double v) const
{
    const double w = h_[6] * u + h_[7] * v + h_[8];
    return { (h_[0] * u + h_[1] * v + h_[2]) / w, (h_[3] * u + h_[4] * v + h_[5]) / w };
}

bool KivChartGeometry::Unmap(double x, double y, double& u, double& v) const
{
    const double w = inv_[6] * x + inv_[7] * y + inv_[8];
    if (!(std::fabs(w) > 1e-12))
        return false;
    u = (inv_[0] * x + inv_[1] * y + inv_[2]) / w;
    v = (inv_[3] * x + inv_[4] * y + inv_[5]) / w;
    return true;
}

void KivChartGeometry::Square(int row, int column, double size, KivPointD corners[4]) const
{
    const double h = std::clamp(size, KivChartSizeMin, KivChartSizeMax) / 2;
    corners[0] = Map(column - h, row - h);
    corners[1] = Map(column + h, row - h);
    corners[2] = Map(column + h, row + h);
    corners[3] = Map(column - h, row + h);
}

KivPatchSample KivSamplePatch(const KivPicture& picture, const KivChartGeometry& geometry, int row, int column, double size)
{
    KivPatchSample sample;
    const double h = std::clamp(size, KivChartSizeMin, KivChartSizeMax) / 2;
    KivPointD square[4];
    geometry.Square(row, column, size, square);
    double left = INFINITY, right = -INFINITY, top = INFINITY, bottom = -INFINITY;
    for (const KivPointD& p : square) {
        left = std::min(left, p.X);
        right = std::max(right, p.X);
        top = std::min(top, p.Y);
        bottom = std::max(bottom, p.Y);
    }
    const int x0 = std::max(0, static_cast<int>(std::ceil(left)));
    const int x1 = std::min(picture.Width() - 1, static_cast<int>(std::floor(right)));
    const int y0 = std::max(0, static_cast<int>(std::ceil(top)));
    const int y1 = std::min(picture.Height() - 1, static_cast<int>(std::floor(bottom)));
    // A large square is read on a sparser grid: its mean and spread are as good from
    // some tens of thousands of pixels, and the table keeps up with the size slider.
    const double area = std::max(0.0, double(x1 - x0 + 1)) * std::max(0.0, double(y1 - y0 + 1));
    const int step = std::max(1, static_cast<int>(std::ceil(std::sqrt(area / MaxSampled))));
    double sum[3] = {}, squares[3] = {};
    int clipped = 0;
    for (int y = y0; y <= y1; y += step) {
        const std::uint8_t* line = picture.Row(y);
        for (int x = x0; x <= x1; x += step) {
            double u, v;
            if (!geometry.Unmap(x, y, u, v) || std::fabs(u - column) > h || std::fabs(v - row) > h)
                continue;
            const std::uint8_t* p = line + 3 * x;
            const int rgb[3] = { p[2], p[1], p[0] };
            bool edge = false;
            for (int c = 0; c < 3; ++c) {
                sum[c] += rgb[c];
                squares[c] += static_cast<double>(rgb[c]) * rgb[c];
                edge = edge || rgb[c] == 0 || rgb[c] == 255;
            }
            clipped += edge;
            ++sample.Pixels;
        }
    }
    if (sample.Pixels == 0)
        return sample;
    for (int c = 0; c < 3; ++c) {
        sample.Mean[c] = sum[c] / sample.Pixels;
        const double variance = squares[c] / sample.Pixels - sample.Mean[c] * sample.Mean[c];
        sample.Spread = std::max(sample.Spread, std::sqrt(std::max(variance, 0.0)));
    }
    sample.Clipped = clipped > ClippedShare * sample.Pixels;
    sample.Spreads = sample.Spread > KivChartSpreadLimit;
    return sample;
}

namespace {

// The correction of a set of pairs with the anchors as the data set them; where those make
// no fit (an anchor on a pair's source), the plain anchors.
KivCorrection FitCorrection(const std::vector<KivMatchPair>& pairs, KivMatchAnchors* anchorsUsed,
    std::unique_ptr<KivFittedCorrection>* fitted)
{
    KivMatchAnchors anchors = KivFindAnchors(pairs);
    for (int attempt = 0; attempt < 2; ++attempt) {
        KivCorrection correction = KivMatchCorrection(anchors, pairs);
        try {
            auto fit = std::make_unique<KivFittedCorrection>(correction);
            if (fitted)
                *fitted = std::move(fit);
            if (anchorsUsed)
                *anchorsUsed = anchors;
            return correction;
        } catch (const KivError&) {
            if (attempt == 1)
                throw;
            anchors = KivMatchAnchors();
        }
    }
    return {};
}

} // namespace

KivChartMatch KivMatchChart(const KivPicture& picture, const KivChartGeometry& geometry,
    const KivChartReference& reference, double size, const KivLabConverter& lab)
{
    KivChartMatch match;
    if (geometry.Rows() != reference.Rows || geometry.Columns() != reference.Columns)
        throw KivError("Match/Chart size");
    std::vector<KivMatchPair> pairs;
    std::vector<int> places; // the row of each pair
    for (int r = 0; r < reference.Rows; ++r)
        for (int c = 0; c < reference.Columns; ++c) {
            const KivChartPatch& patch = reference.At(r, c);
            KivChartRow row;
            row.Id = patch.Id;
            row.Name = patch.Name;
            row.Sample = KivSamplePatch(picture, geometry, r, c, size);
            for (int k = 0; k < 3; ++k) {
                row.Sampled[k] = row.Sample.Mean[k];
                row.Reference[k] = patch.Rgb[k];
                row.After[k] = row.Sampled[k];
            }
            row.DeltaBefore = KivDeltaE2000(lab.ToLab(row.Sampled), lab.ToLab(row.Reference));
            row.Why = row.Sample.Pixels < 4 ? "outside" : row.Sample.Clipped ? "clipped" : row.Sample.Spreads ? "spread" : "";
            row.Usable = row.Why.empty();
            row.DeltaAfter = row.DeltaMatrix = NAN;
            if (row.Usable) {
                KivMatchPair pair;
                std::copy(row.Sampled, row.Sampled + 3, pair.Source);
                std::copy(row.Reference, row.Reference + 3, pair.Dest);
                pairs.push_back(pair);
                places.push_back(static_cast<int>(match.Rows.size()));
            }
            match.Rows.push_back(row);
        }
    match.Usable = static_cast<int>(pairs.size());
    if (match.Usable < KivChartMinUsable) {
        match.Problem = "Only " + std::to_string(match.Usable) + " patches are usable (at least "
            + std::to_string(KivChartMinUsable) + " are needed): check the corners and the sampling size.";
    } else {
        try {
            match.Correction = FitCorrection(pairs, &match.Anchors, nullptr);
        } catch (const KivRenderFitError& error) {
            match.Problem = error.Cause();
        } catch (const KivError&) {
            match.Problem = "The patches' colors are too close together to fit a correction.";
        }
    }
    if (!match.Problem.empty()) {
        match.Correction = KivCorrection();
        return match;
    }

    // Leave one out: each usable patch judged by the correction and the matrix fitted without it.
    std::vector<KivMatchPair> others;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        KivChartRow& row = match.Rows[places[i]];
        others = pairs;
        others.erase(others.begin() + static_cast<long>(i));
        try {
            std::unique_ptr<KivFittedCorrection> fitted;
            FitCorrection(others, nullptr, &fitted);
            fitted->Apply(row.Sampled, row.After);
            row.DeltaAfter = KivDeltaE2000(lab.ToLab(row.After), lab.ToLab(row.Reference));
        } catch (const KivError&) {
            row.DeltaAfter = NAN;
        }
        try {
            double out[3];
            KivFitAffine(others).Apply(row.Sampled, out);
            row.DeltaMatrix = KivDeltaE2000(lab.ToLab(out), lab.ToLab(row.Reference));
        } catch (const KivError&) {
            row.DeltaMatrix = NAN;
        }
    }
    auto summarize = [&](double KivChartRow::*field, double& mean, double& max) {
        double sum = 0;
        int count = 0;
        for (const KivChartRow& row : match.Rows)
            if (row.Usable) {
                const double v = row.*field;
                sum += v; // NaN where a fit failed: the mean says so too
                max = std::isnan(v) || std::isnan(max) ? NAN : std::max(max, v);
                ++count;
            }
        mean = count ? sum / count : NAN;
    };
    summarize(&KivChartRow::DeltaBefore, match.MeanBefore, match.MaxBefore);
    summarize(&KivChartRow::DeltaAfter, match.MeanAfter, match.MaxAfter);
    summarize(&KivChartRow::DeltaMatrix, match.MeanMatrix, match.MaxMatrix);
    return match;
}

std::string KivFormatChartTable(const KivChartMatch& match)
{
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "%-4s %-14s %-13s %-13s %-13s %7s %7s %7s\n", "id", "patch", "sampled", "reference",
        "after", "dE00", "after", "matrix");
    text += line;
    auto rgb = [](const double* c) {
        char t[32];
        std::snprintf(t, sizeof t, "%3.0f %3.0f %3.0f", c[0], c[1], c[2]);
        return std::string(t);
    };
    for (const KivChartRow& row : match.Rows) {
        if (row.Usable)
            std::snprintf(line, sizeof line, "%-4s %-14s %-13s %-13s %-13s %7.2f %7.2f %7.2f\n", row.Id.c_str(),
                row.Name.c_str(), rgb(row.Sampled).c_str(), rgb(row.Reference).c_str(), rgb(row.After).c_str(),
                row.DeltaBefore, row.DeltaAfter, row.DeltaMatrix);
        else
            std::snprintf(line, sizeof line, "%-4s %-14s %-13s %-13s %-13s %7.2f %7s %7s  left out: %s\n",
                row.Id.c_str(), row.Name.c_str(), rgb(row.Sampled).c_str(), rgb(row.Reference).c_str(), "-",
                row.DeltaBefore, "-", "-", row.Why.c_str());
        text += line;
    }
    std::snprintf(line, sizeof line, "mean %-40s %7.2f %7.2f %7.2f\nmax  %-40s %7.2f %7.2f %7.2f\n", "", match.MeanBefore,
        match.MeanAfter, match.MeanMatrix, "", match.MaxBefore, match.MaxAfter, match.MaxMatrix);
    text += line;
    std::snprintf(line, sizeof line, "%d of %zu patches used; after and matrix: fitted without the patch itself\n",
        match.Usable, match.Rows.size());
    text += line;
    if (match.Problem.empty())
        text += KivFormatAnchors(match.Anchors) + "\n";
    return text;
}
