/*
 * Locates a colour chart in a picture and fits a colour correction from its patches.
 * KivChartGeometry turns four clicked corner-patch centres into a homography, after checking them,
 * and maps patch squares in both directions. KivSamplePatch reads the pixels inside one patch's
 * square and averages those near the median. KivMatchChart samples every patch and leaves out bad
 * ones, then fits the correction on the rest. It scores that correction and a plain 3 x 3 matrix
 * by leave-one-out and refuses both when neither beats the uncorrected photo. KivOrientChart uses
 * the same sampling to try all eight corner orders, and the Format functions turn results into
 * text.
 */
#include "match/KivMatchChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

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
// A pixel counts when each channel lies within this many standard deviations (from the
// median deviation) of the median, and at least MinReach levels.
constexpr double ReachDeviations = 3;
// A floor on each channel's reach, so a very even patch still keeps its pixels: a median deviation
// of 0 gives 3 * 1.4826 * 0 = 0 levels, raised to 8.
constexpr int MinReach = 8;
// A square whose counted pixels are fewer than this share of it is not one color: glare or
// a shadow over part of it, or a grid off its patch.
constexpr double KeptShare = 0.7;

// Indexed like the corners array, for naming the offending corner in the constructor's message.
const char* const CornerNames[4] = { "first", "second", "third", "fourth" };

// Formats to a whole number by rounding, e.g. 12.6 gives "13", for user messages.
std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", v);
    return text;
}

// The z component of the cross product of the edges a to b and b to c: its sign tells which way
// the path turns at b, and it is zero where the three points lie on a line.
double Cross(const KivPointD& a, const KivPointD& b, const KivPointD& c)
{
    return (b.X - a.X) * (c.Y - b.Y) - (b.Y - a.Y) * (c.X - b.X);
}

double Distance(const KivPointD& a, const KivPointD& b) { return std::hypot(a.X - b.X, a.Y - b.Y); }

} // namespace

// Checks run in order: grid size, corner range, convexity, a solvable homography, patch pitch, and
// at least one patch centre in the picture; each failure throws a KivError with a message for the
// user.
KivChartGeometry::KivChartGeometry(const KivPointD corners[4], int rows, int columns, int width, int height)
    : rows_(rows)
    , columns_(columns)
{
    if (rows < 2 || columns < 2)
        throw KivError("The chart needs at least 2 rows and 2 columns.");
    // A chart may run off the picture, not lie a whole picture beyond it.
    for (int i = 0; i < 4; ++i)
        if (!(corners[i].X >= -width && corners[i].X <= 2.0 * width && corners[i].Y >= -height && corners[i].Y <= 2.0 * height))
            throw KivError("The " + std::string(CornerNames[i]) + " corner (" + Number(corners[i].X) + ", "
                + Number(corners[i].Y) + ") lies far outside the picture (" + std::to_string(width) + " x "
                + std::to_string(height) + ").");
    // A convex quadrilateral turns the same way at every corner.
    double turns[4];
    // turns[i] is the turn at corner i + 1, so the four values cover every corner once.
    for (int i = 0; i < 4; ++i)
        turns[i] = Cross(corners[i], corners[(i + 1) % 4], corners[(i + 2) % 4]);
    // A zero turn (three corners on a line) fails both sign tests, so degenerate quadrilaterals
    // are rejected here too.
    const bool convex = (turns[0] > 0 && turns[1] > 0 && turns[2] > 0 && turns[3] > 0)
        || (turns[0] < 0 && turns[1] < 0 && turns[2] < 0 && turns[3] < 0);
    if (!convex)
        throw KivError("The four corners do not form a chart: click the centres of the corner patches in order "
                       "(dark skin, bluish green, black, white), going round the chart.");
    // Chart units to pixels: the unit square to the corners, solved as 8 linear equations.
    KivMatrix a(8, 8);
    KivVector b(8);
    // Corner i goes to the unit-square point (us[i], vs[i]): (0,0), (1,0), (1,1), (0,1), following
    // the order first patch, end of first row, last patch, start of last row.
    const double us[4] = { 0, 1, 1, 0 }, vs[4] = { 0, 0, 1, 1 };
    for (int i = 0; i < 4; ++i) {
        const double u = us[i], v = vs[i], x = corners[i].X, y = corners[i].Y;
        // From x = (h0 u + h1 v + h2) / (h6 u + h7 v + 1), multiplied out into a linear equation
        // in h0 .. h7; rowY does the same for y with h3 .. h5.
        const double rowX[8] = { u, v, 1, 0, 0, 0, -u * x, -v * x };
        const double rowY[8] = { 0, 0, 0, u, v, 1, -u * y, -v * y };
        for (int j = 0; j < 8; ++j) {
            a.Set(2 * i, j, rowX[j]);
            a.Set(2 * i + 1, j, rowY[j]);
        }
        // The right-hand sides: the corner's own pixel coordinates.
        b.Set(2 * i, x);
        b.Set(2 * i + 1, y);
    }
    KivMatrix h(3, 3);
    try {
        // After the solve, b is read as the eight unknowns h0 .. h7; a singular system lands in
        // the catch below.
        KivSolve(a, b);
        for (int j = 0; j < 8; ++j)
            h_[j] = static_cast<double>(b.Get(j));
        // Fixing h8 at 1 removes the homography's free scale.
        h_[8] = 1;
        // From chart units: u / (columns - 1), v / (rows - 1) on the unit square.
        for (int r = 0; r < 3; ++r) {
            // Dividing the u and v columns composes the unit-square map with u / (columns - 1), v
            // / (rows - 1): with 6 columns, Map(5, 0) becomes the unit point (1, 0), the second
            // corner.
            h_[r * 3 + 0] /= columns - 1;
            h_[r * 3 + 1] /= rows - 1;
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                h.Set(r, c, h_[r * 3 + c]);
        // The inverse lets Unmap take picture pixels back to chart units; a KivError from the
        // solve or the inverse means the corners lie nearly on a line.
        const KivMatrix inverse = KivInverse(h);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                inv_[r * 3 + c] = static_cast<double>(inverse.Get(r, c));
    } catch (const KivError&) {
        throw KivError("The four corners do not form a chart: they lie too close to a line.");
    }
    // Neighbouring patches far enough apart everywhere on the chart.
    double pitch = INFINITY;
    // The smallest distance in pixels between horizontally or vertically neighbouring centres,
    // over the whole chart, since perspective shrinks the far side.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            if (c + 1 < columns)
                pitch = std::min(pitch, Distance(Center(r, c), Center(r, c + 1)));
            if (r + 1 < rows)
                pitch = std::min(pitch, Distance(Center(r, c), Center(r + 1, c)));
        }
    // Written negated so a NaN pitch is rejected as well.
    if (!(pitch >= MinPitch))
        throw KivError("The chart is too small in the picture: its patches lie less than "
            + Number(MinPitch) + " pixels apart.");
    // Counts centres inside the picture, each true comparison adding 1; patches off the picture
    // are allowed as long as one centre lies in it.
    int inside = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const KivPointD p = Center(r, c);
            inside += p.X >= 0 && p.X <= width - 1 && p.Y >= 0 && p.Y <= height - 1;
        }
    if (inside == 0)
        throw KivError("The chart lies outside the picture (" + std::to_string(width) + " x " + std::to_string(height)
            + "): none of its patches is in it.");
}

// Projective mapping: the linear part divided by w, so straight lines on the chart stay straight
// in the picture.
KivPointD KivChartGeometry::Map(double u, double v) const
{
    const double w = h_[6] * u + h_[7] * v + h_[8];
    return { (h_[0] * u + h_[1] * v + h_[2]) / w, (h_[3] * u + h_[4] * v + h_[5]) / w };
}

// The inverse homography; w near zero means the pixel lies on the chart plane's horizon line,
// where chart units run to infinity.
bool KivChartGeometry::Unmap(double x, double y, double& u, double& v) const
{
    const double w = inv_[6] * x + inv_[7] * y + inv_[8];
    // The negation also returns false for a NaN w.
    if (!(std::fabs(w) > 1e-12))
        return false;
    u = (inv_[0] * x + inv_[1] * y + inv_[2]) / w;
    v = (inv_[3] * x + inv_[4] * y + inv_[5]) / w;
    return true;
}

// Size is clamped to 0.1 .. 0.8 patch distances and halved: size 0.4 gives corners at column ±
// 0.2, row ± 0.2 in chart units, listed in the same turning order as the chart corners.
void KivChartGeometry::Square(int row, int column, double size, KivPointD corners[4]) const
{
    const double h = std::clamp(size, KivChartSizeMin, KivChartSizeMax) / 2;
    corners[0] = Map(column - h, row - h);
    corners[1] = Map(column + h, row - h);
    corners[2] = Map(column + h, row + h);
    corners[3] = Map(column - h, row + h);
}

// Scans the pixel bounding box of the mapped square and keeps only pixels whose chart units fall
// inside the square, since under perspective the box also covers pixels outside it.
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
    // Clamping to -1 and the picture size before the cast keeps far-off corners within int range;
    // an empty box (x0 > x1) skips the loops and leaves Pixels at 0.
    const int x0 = std::max(0, static_cast<int>(std::ceil(std::max(left, -1.0))));
    const int x1 = std::min(picture.Width() - 1, static_cast<int>(std::floor(std::min(right, double(picture.Width())))));
    const int y0 = std::max(0, static_cast<int>(std::ceil(std::max(top, -1.0))));
    const int y1 = std::min(picture.Height() - 1, static_cast<int>(std::floor(std::min(bottom, double(picture.Height())))));
    // A large square is read on a sparser grid: its mean and spread are as good from
    // some tens of thousands of pixels, and the table keeps up with the size slider.
    const double area = std::max(0.0, double(x1 - x0 + 1)) * std::max(0.0, double(y1 - y0 + 1));
    // Step grows with the square root of the area: a 400 x 400 box has area 160000, sqrt(160000 /
    // 40000) = 2, so every second pixel of every second line is read, about 40000 in all.
    const int step = std::max(1, static_cast<int>(std::ceil(std::sqrt(area / MaxSampled))));
    std::vector<std::array<std::uint8_t, 3>> pixels;
    int histogram[3][256] = {};
    int clipped = 0;
    for (int y = y0; y <= y1; y += step) {
        const std::uint8_t* line = picture.Row(y);
        for (int x = x0; x <= x1; x += step) {
            double u, v;
            if (!geometry.Unmap(x, y, u, v) || std::fabs(u - column) > h || std::fabs(v - row) > h)
                continue;
            const std::uint8_t* p = line + 3 * x;
            // Pixels are 3 bytes, read in reverse into red, green, blue.
            const std::array<std::uint8_t, 3> rgb = { p[2], p[1], p[0] };
            bool edge = false;
            for (int c = 0; c < 3; ++c) {
                // The histograms and the clipped count cover every pixel read, before any outlier
                // is dropped.
                ++histogram[c][rgb[c]];
                edge = edge || rgb[c] == 0 || rgb[c] == 255;
            }
            clipped += edge;
            pixels.push_back(rgb);
        }
    }
    sample.Pixels = static_cast<int>(pixels.size());
    // With no pixels the sample keeps zero means and Kept 0; callers test Pixels before using it.
    if (sample.Pixels == 0)
        return sample;
    // The median and the median deviation of each channel: pixels of the frame or of a
    // neighbouring patch at the square's edge lie far from both and are not counted.
    auto median = [&](const int* counts) {
        // The lower median from a histogram: the first level where the running count reaches half.
        // With 5 pixels, 2 at level 10 and 3 at level 20: at 10 the count is 2 (4 < 5), at 20 it
        // is 5, so 20 is returned.
        int seen = 0, v = 0;
        while (v < 255 && (seen += counts[v]) * 2 < sample.Pixels)
            ++v;
        return v;
    };
    int middle[3], reach[3];
    for (int c = 0; c < 3; ++c) {
        middle[c] = median(histogram[c]);
        // A histogram of each pixel's distance from the channel's median; it also sums to Pixels,
        // so the same median lambda gives the median deviation.
        int deviations[256] = {};
        for (int v = 0; v < 256; ++v)
            deviations[std::abs(v - middle[c])] += histogram[c][v];
        // The factor 1.4826 scales a median absolute deviation to a standard deviation for normal
        // data: a median deviation of 3 gives ceil(3 * 1.4826 * 3) = 14 levels.
        reach[c] = std::max(MinReach, static_cast<int>(std::ceil(ReachDeviations * 1.4826 * median(deviations))));
    }
    double sum[3] = {}, squares[3] = {};
    for (const auto& rgb : pixels) {
        // A pixel is dropped when any one channel lies out of reach.
        if (std::abs(rgb[0] - middle[0]) > reach[0] || std::abs(rgb[1] - middle[1]) > reach[1]
            || std::abs(rgb[2] - middle[2]) > reach[2])
            continue;
        for (int c = 0; c < 3; ++c) {
            sum[c] += rgb[c];
            squares[c] += static_cast<double>(rgb[c]) * rgb[c];
        }
        ++sample.Kept;
    }
    for (int c = 0; c < 3; ++c) {
        sample.Mean[c] = sum[c] / sample.Kept;
        // Variance as mean of squares minus squared mean; rounding can make it slightly negative,
        // hence the clamp before the root.
        const double variance = squares[c] / sample.Kept - sample.Mean[c] * sample.Mean[c];
        sample.Spread = std::max(sample.Spread, std::sqrt(std::max(variance, 0.0)));
    }
    // Judged over all pixels read: of 1000 pixels, more than 20 touching 0 or 255 marks the square
    // clipped.
    sample.Clipped = clipped > ClippedShare * sample.Pixels;
    // Either a wide spread among kept pixels or fewer than 70% kept marks the square as not one
    // colour.
    sample.Spreads = sample.Spread > KivChartSpreadLimit || sample.Kept < KeptShare * sample.Pixels;
    return sample;
}

namespace {

// A patch whose color the others' matrix misses by more than this (ΔE2000), and by more than
// DisagreeFactor times the chart's typical miss, shows something other than its patch: a
// leaf, a finger, a reflection of one color.
constexpr double DisagreeLimit = 12;
// Both limits must be passed: a miss of 15 against a typical 2 is dropped (15 > 12 and 15 > 8), a
// miss of 10 never is.
constexpr double DisagreeFactor = 4;

// Count with singular or plural noun, for messages and the table footer.
std::string Patches(int count) { return std::to_string(count) + (count == 1 ? " patch" : " patches"); }

// Lattice points of the cube farther than this (levels) from every patch get a guide pair.
constexpr double GuideDistance = 96;

// The correction of a set of pairs: the pairs, and the five fixed ones where the matrix of
// all the pairs carries the corners of the cube (white stays where the chart's white
// goes); where that makes no fit (an anchor on a pair's source), the plain anchors.
KivCorrection FitCorrection(const std::vector<KivMatchPair>& given, const KivChartFit& fit, KivMatchAnchors* anchorsUsed,
    std::unique_ptr<KivFittedCorrection>* fitted)
{
    // Default anchors and the plain pairs stand when the affine fit or the anchor search throws,
    // since the catch below is empty.
    KivMatchAnchors anchors;
    std::vector<KivMatchPair> pairs = given;
    try {
        const KivAffine matrix = KivFitAffine(given);
        anchors = fit.GlobalAnchors ? KivMatrixAnchors(matrix) : KivFindAnchors(given);
        if (fit.MatrixGuides)
            for (int r = 0; r < 3; ++r)
                for (int g = 0; g < 3; ++g)
                    for (int b = 0; b < 3; ++b) {
                        // The lattice takes 0, 127.5 and 255 in each channel: 27 points.
                        const double point[3] = { 127.5 * r, 127.5 * g, 127.5 * b };
                        const int corners = (r != 1) + (g != 1) + (b != 1);
                        // All three channels at 0 or 255 with sum 0, 6 or 2 picks black, white and
                        // the pure primaries, leaving 22 candidates.
                        if (corners == 3 && (r + g + b == 0 || r + g + b == 6 || r + g + b == 2))
                            continue; // black, white, red, green, blue: the fixed pairs
                        double nearest = INFINITY;
                        for (const KivMatchPair& p : given)
                            nearest = std::min(nearest, std::hypot(p.Source[0] - point[0], p.Source[1] - point[1], p.Source[2] - point[2]));
                        // A lattice point within 96 levels (Euclidean, on the sources) of any
                        // patch is covered by the data and gets no guide.
                        if (nearest < GuideDistance)
                            continue;
                        KivMatchPair guide;
                        std::copy(point, point + 3, guide.Source);
                        // The guide's destination is where the matrix of all given pairs carries
                        // the lattice point.
                        matrix.Apply(point, guide.Dest);
                        pairs.push_back(guide);
                    }
    } catch (const KivError&) {
    }
    // First attempt: chosen anchors with guides; if building the fitted correction throws, the
    // second uses default anchors and only the given pairs, and its failure propagates.
    for (int attempt = 0; attempt < 2; ++attempt) {
        KivCorrection correction = KivMatchCorrection(anchors, attempt == 0 ? pairs : given);
        try {
            auto made = std::make_unique<KivFittedCorrection>(correction);
            if (fitted)
                *fitted = std::move(made);
            if (anchorsUsed)
                *anchorsUsed = anchors;
            return correction;
        } catch (const KivError&) {
            if (attempt == 1)
                throw;
            anchors = KivMatchAnchors();
        }
    }
    // Never reached: the second pass of the loop either returns or rethrows.
    return {};
}

// Converts the RGB colour to Lab and measures ΔE2000 against the reference's Lab.
double Delta(const KivLabConverter& lab, const double rgb[3], const double reference[3])
{
    return KivDeltaE2000(lab.ToLab(rgb), KivLab { reference[0], reference[1], reference[2] });
}

// Leaves out, one at a time, the usable patch the matrix of the others misses most, while it
// misses it by far more than it misses the rest.
void LeaveOutDisagreeing(KivChartMatch& match, const KivLabConverter& lab, const KivChartReference& reference)
{
    // Each pass rebuilds the pairs from rows still usable, so a patch left out in one pass no
    // longer pulls the next fits.
    for (;;) {
        std::vector<int> used;
        std::vector<KivMatchPair> pairs;
        for (int i = 0; i < static_cast<int>(match.Rows.size()); ++i)
            if (match.Rows[i].Usable) {
                used.push_back(i);
                KivMatchPair pair;
                std::copy(match.Rows[i].Sampled, match.Rows[i].Sampled + 3, pair.Source);
                std::copy(match.Rows[i].Reference, match.Rows[i].Reference + 3, pair.Dest);
                pairs.push_back(pair);
            }
        // Stops once usable patches are at or below KivChartMinUsable, so removal never takes a
        // chart that had more below that count.
        if (static_cast<int>(used.size()) <= KivChartMinUsable)
            return;
        std::vector<double> misses;
        for (std::size_t k = 0; k < used.size(); ++k) {
            std::vector<KivMatchPair> others = pairs;
            others.erase(others.begin() + static_cast<long>(k));
            double out[3];
            try {
                KivFitAffine(others).Apply(pairs[k].Source, out);
            } catch (const KivError&) {
                // Any failed leave-one-out fit ends the whole search with the rows as they stand.
                return;
            }
            misses.push_back(Delta(lab, out, reference.Patches[used[k]].Lab));
        }
        std::vector<double> sorted = misses;
        // The median of the misses; for an even count it takes the upper middle, e.g. index 5 of
        // 10.
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
        const double typical = sorted[sorted.size() / 2];
        const std::size_t worst = static_cast<std::size_t>(std::max_element(misses.begin(), misses.end()) - misses.begin());
        if (!(misses[worst] > DisagreeLimit && misses[worst] > DisagreeFactor * typical))
            return;
        KivChartRow& row = match.Rows[used[worst]];
        row.Usable = false;
        row.Why = "disagrees";
    }
}

} // namespace

KivChartMatch KivMatchChart(const KivPicture& picture, const KivChartGeometry& geometry,
    const KivChartReference& reference, double size, const KivLabConverter& lab, const KivChartFit& fit)
{
    KivChartMatch match;
    // Rows are built in row-major order, so row index r * Columns + c matches the index into
    // reference.Patches used for the deltas below.
    if (geometry.Rows() != reference.Rows || geometry.Columns() != reference.Columns)
        throw KivError("Match/Chart size");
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
                // After and Matrix start as the sampled colour, so they still hold it when no
                // correction is made.
                row.After[k] = row.Matrix[k] = row.Sampled[k];
            }
            row.HasPixels = row.Sample.Pixels >= 4;
            row.DeltaBefore = row.HasPixels ? Delta(lab, row.Sample.Mean, patch.Lab) : NAN;
            // Reasons are checked in this order, so a patch both clipped and spread shows
            // "clipped".
            row.Why = !row.HasPixels ? "outside" : row.Sample.Clipped ? "clipped" : row.Sample.Spreads ? "spread" : "";
            row.Usable = row.Why.empty();
            row.DeltaAfter = row.DeltaMatrix = NAN;
            match.Rows.push_back(row);
        }
    if (fit.LeaveOutDisagreeing)
        LeaveOutDisagreeing(match, lab, reference);

    std::vector<KivMatchPair> pairs;
    std::vector<int> places; // the row of each pair
    for (int i = 0; i < static_cast<int>(match.Rows.size()); ++i) {
        const KivChartRow& row = match.Rows[i];
        // Counts every patch with pixels, usable or not.
        match.Sampled += row.HasPixels;
        if (row.Usable) {
            KivMatchPair pair;
            std::copy(row.Sampled, row.Sampled + 3, pair.Source);
            std::copy(row.Reference, row.Reference + 3, pair.Dest);
            pairs.push_back(pair);
            places.push_back(i);
        }
    }
    match.Usable = static_cast<int>(pairs.size());
    std::unique_ptr<KivFittedCorrection> whole;
    KivAffine wholeMatrix;
    if (match.Usable < KivChartMinUsable) {
        match.Problem = "Only " + Patches(match.Usable) + (match.Usable == 1 ? " is" : " are") + " usable (at least "
            + std::to_string(KivChartMinUsable) + " are needed): check the corners and the sampling size.";
    } else {
        try {
            // Fills the anchors and the fitted correction of all usable pairs; wholeMatrix is the
            // affine fit of the same pairs.
            match.Correction = FitCorrection(pairs, fit, &match.Anchors, &whole);
            wholeMatrix = KivFitAffine(pairs);
        } catch (const KivRenderFitError& error) {
            match.Problem = error.Cause();
        } catch (const KivError&) {
            match.Problem = "The patches' colors are too close together to fit a correction.";
        }
    }
    // Mean and maximum of one delta field over rows with pixels and a non-NaN value; with no such
    // row both are NaN.
    auto summarize = [&](double KivChartRow::*field, double& mean, double& max) {
        double sum = 0;
        int count = 0;
        max = NAN;
        for (const KivChartRow& row : match.Rows)
            if (row.HasPixels && !std::isnan(row.*field)) {
                sum += row.*field;
                max = count ? std::max(max, row.*field) : row.*field;
                ++count;
            }
        mean = count ? sum / count : NAN;
    };
    // The before figures are summarised even when fitting failed, so the table still reports them.
    summarize(&KivChartRow::DeltaBefore, match.MeanBefore, match.MaxBefore);
    // On any problem the correction is emptied and the after and matrix deltas stay NaN.
    if (!match.Problem.empty()) {
        match.Correction = KivCorrection();
        return match;
    }

    // Each usable patch judged by the correction and the matrix fitted without it; the
    // patches left out by the fit of them all.
    for (KivChartRow& row : match.Rows)
        if (row.HasPixels && !row.Usable) {
            whole->Apply(row.Sampled, row.After);
            wholeMatrix.Apply(row.Sampled, row.Matrix);
        }
    std::vector<KivMatchPair> others;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        KivChartRow& row = match.Rows[places[i]];
        others = pairs;
        others.erase(others.begin() + static_cast<long>(i));
        try {
            std::unique_ptr<KivFittedCorrection> fitted;
            FitCorrection(others, fit, nullptr, &fitted);
            fitted->Apply(row.Sampled, row.After);
        } catch (const KivError&) {
            // Also used when the others are too few for FitCorrection.
            whole->Apply(row.Sampled, row.After); // too few others: the best there is
        }
        try {
            KivFitAffine(others).Apply(row.Sampled, row.Matrix);
        } catch (const KivError&) {
            wholeMatrix.Apply(row.Sampled, row.Matrix);
        }
    }
    for (std::size_t i = 0; i < match.Rows.size(); ++i) {
        KivChartRow& row = match.Rows[i];
        if (row.HasPixels) {
            row.DeltaAfter = Delta(lab, row.After, reference.Patches[i].Lab);
            row.DeltaMatrix = Delta(lab, row.Matrix, reference.Patches[i].Lab);
        }
    }
    summarize(&KivChartRow::DeltaAfter, match.MeanAfter, match.MaxAfter);
    summarize(&KivChartRow::DeltaMatrix, match.MeanMatrix, match.MaxMatrix);
    // The better of the two by leave-one-out, and neither where it would leave the patches
    // farther from the reference than the photo has them.
    match.UsesMatrix = match.MeanMatrix < match.MeanAfter;
    const double held = match.UsesMatrix ? match.MeanMatrix : match.MeanAfter;
    // Negated so a NaN on either side also refuses the correction.
    if (!(held < match.MeanBefore)) {
        char text[200];
        std::snprintf(text, sizeof text,
            "The correction would not bring the patches nearer the reference (mean dE2000 %.2f before, %.2f by "
            "leave-one-out): none is made.",
            match.MeanBefore, held);
        match.Problem = text;
        match.Correction = KivCorrection();
        match.UsesMatrix = false;
    } else if (match.UsesMatrix) {
        // Each pair's destination is replaced by the matrix's image of its source, so the
        // correction reproduces the matrix at the patches, with anchors taken from the same
        // matrix.
        std::vector<KivMatchPair> carried = pairs;
        for (KivMatchPair& pair : carried)
            wholeMatrix.Apply(pair.Source, pair.Dest);
        match.Anchors = KivMatrixAnchors(wholeMatrix);
        match.Correction = KivMatchCorrection(match.Anchors, carried);
    }
    return match;
}

std::string KivFormatChartTable(const KivChartMatch& match)
{
    std::string text;
    char line[256];
    // Column headers: "after" appears twice, once for the colour and once for its ΔE, followed by
    // the matrix ΔE.
    std::snprintf(line, sizeof line, "%-4s %-14s %-13s %-13s %-13s %7s %7s %7s\n", "id", "patch", "sampled", "reference",
        "after", "dE00", "after", "matrix");
    text += line;
    auto rgb = [](const double* c) {
        char t[32];
        std::snprintf(t, sizeof t, "%3.0f %3.0f %3.0f", c[0], c[1], c[2]);
        return std::string(t);
    };
    auto number = [](double v) {
        char t[32];
        if (std::isnan(v))
            return std::string("-");
        std::snprintf(t, sizeof t, "%.2f", v);
        return std::string(t);
    };
    const bool fitted = match.Problem.empty();
    for (const KivChartRow& row : match.Rows) {
        // The after colour is shown only for rows with pixels and only when a correction was made.
        std::snprintf(line, sizeof line, "%-4s %-14s %-13s %-13s %-13s %7s %7s %7s", row.Id.c_str(), row.Name.c_str(),
            row.HasPixels ? rgb(row.Sampled).c_str() : "-", rgb(row.Reference).c_str(),
            row.HasPixels && fitted ? rgb(row.After).c_str() : "-", number(row.DeltaBefore).c_str(),
            number(row.DeltaAfter).c_str(), number(row.DeltaMatrix).c_str());
        text += line;
        // Left-out rows carry their reason at the end of the line.
        if (!row.Usable)
            text += "  left out: " + row.Why;
        text += "\n";
    }
    std::snprintf(line, sizeof line, "mean %-40s %7s %7s %7s\nmax  %-40s %7s %7s %7s\n", "", number(match.MeanBefore).c_str(),
        number(match.MeanAfter).c_str(), number(match.MeanMatrix).c_str(), "", number(match.MaxBefore).c_str(),
        number(match.MaxAfter).c_str(), number(match.MaxMatrix).c_str());
    text += line;
    std::snprintf(line, sizeof line, "%d of %s used; after and matrix: fitted without the patch itself\n",
        match.Usable, Patches(static_cast<int>(match.Rows.size())).c_str());
    text += line;
    if (match.UsesMatrix)
        text += "the correction follows the 3 x 3 matrix: it does better by leave-one-out\n";
    if (fitted)
        text += KivFormatAnchors(match.Anchors) + "\n";
    return text;
}

std::string KivFormatChartSummary(const KivChartMatch& match)
{
    if (!match.Problem.empty())
        return "";
    char line[256];
    // The leave-one-out figure shown is the one of whichever fit the correction follows.
    std::snprintf(line, sizeof line, "chart: %s, %d used; mean dE2000 before %.2f, leave-one-out %.2f, 3x3 matrix %.2f",
        Patches(static_cast<int>(match.Rows.size())).c_str(), match.Usable, match.MeanBefore,
        match.UsesMatrix ? match.MeanMatrix : match.MeanAfter, match.MeanMatrix);
    return line;
}

// Eight comma-separated numbers to one decimal, with a trailing ".0" dropped: 12.04 gives "12",
// 7.46 gives "7.5".
std::string KivFormatCorners(const KivPointD corners[4])
{
    std::string text;
    char number[40];
    for (int i = 0; i < 4; ++i)
        for (const double v : { corners[i].X, corners[i].Y }) {
            std::snprintf(number, sizeof number, "%.1f", v);
            std::string t = number;
            if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0)
                t.resize(t.size() - 2);
            text += (text.empty() ? "" : ",") + t;
        }
    return text;
}

namespace {

// How well a 3 x 3 matrix plus offset carries the patches sampled in this order onto the
// reference: the root-mean-square residual in levels, NaN where too few patches sample.
double OrderMisfit(const KivPicture& picture, const KivPointD corners[4], const KivChartReference& reference,
    double size, double* lightMinusDark)
{
    // A KivError from the geometry (bad corners) or the fit yields NaN for this order.
    try {
        const KivChartGeometry geometry(corners, reference.Rows, reference.Columns, picture.Width(), picture.Height());
        std::vector<KivMatchPair> pairs;
        // The lightest and darkest patches by reference L*, used to check the sampled order runs
        // light to dark the right way.
        int lightest = 0, darkest = 0;
        for (int i = 0; i < static_cast<int>(reference.Patches.size()); ++i) {
            if (reference.Patches[i].Lab[0] > reference.Patches[lightest].Lab[0])
                lightest = i;
            if (reference.Patches[i].Lab[0] < reference.Patches[darkest].Lab[0])
                darkest = i;
        }
        double light = NAN, dark = NAN;
        for (int i = 0; i < static_cast<int>(reference.Patches.size()); ++i) {
            // Patch i sits at row i / Columns, column i % Columns, the reference's row-major
            // order.
            const KivPatchSample sample = KivSamplePatch(picture, geometry, i / reference.Columns, i % reference.Columns, size);
            if (sample.Pixels < 4)
                continue;
            // A luma from weighted channels, for the light-versus-dark check only.
            const double luma = 0.3 * sample.Mean[0] + 0.59 * sample.Mean[1] + 0.11 * sample.Mean[2];
            if (i == lightest)
                light = luma;
            if (i == darkest)
                dark = luma;
            // A clipped patch still reports its luma but is kept out of the fit.
            if (sample.Clipped)
                continue;
            KivMatchPair pair;
            std::copy(sample.Mean, sample.Mean + 3, pair.Source);
            std::copy(reference.Patches[i].Rgb, reference.Patches[i].Rgb + 3, pair.Dest);
            pairs.push_back(pair);
        }
        *lightMinusDark = light - dark;
        // Needs enough patches for the residual to mean something: with 24 patches, max(6, 5 + 8)
        // = 13.
        if (static_cast<int>(pairs.size()) < std::max(KivChartMinUsable, 5 + static_cast<int>(reference.Patches.size()) / 3))
            return NAN;
        const KivAffine affine = KivFitAffine(pairs);
        double sum = 0;
        for (const KivMatchPair& pair : pairs) {
            double out[3];
            affine.Apply(pair.Source, out);
            for (int c = 0; c < 3; ++c)
                sum += (out[c] - pair.Dest[c]) * (out[c] - pair.Dest[c]);
        }
        // Root mean square over all channels of all pairs, in levels.
        return std::sqrt(sum / (3 * pairs.size()));
    } catch (const KivError&) {
        return NAN;
    }
}

} // namespace

KivChartOrientation KivOrientChart(const KivPicture& picture, const KivPointD corners[4],
    const KivChartReference& reference, double size)
{
    KivChartOrientation result;
    // The result starts with the corners as given, which stand unless a better order is accepted.
    std::copy(corners, corners + 4, result.Corners);
    // Ratios of misfits that tell one order from another.
    constexpr double Clearly = 0.6;
    double best = NAN, second = NAN, bestLight = NAN, givenLight = NAN;
    int bestOrder = -1;
    KivPointD bestCorners[4];
    for (int order = 0; order < 8; ++order) {
        KivPointD candidate[4];
        for (int i = 0; i < 4; ++i)
            candidate[i] = corners[order < 4 ? (order + i) % 4 : (order - i + 4) % 4];
        double light = NAN;
        // Sampling size is capped at 0.5 patch distances for this test.
        const double misfit = OrderMisfit(picture, candidate, reference, std::min(size, 0.5), &light);
        if (order == 0) {
            result.GivenMisfit = misfit;
            givenLight = light;
        }
        if (std::isnan(misfit))
            continue;
        // Keeps the best and the second-best misfit over all orders that could be scored.
        if (bestOrder < 0 || misfit < best) {
            second = best;
            best = misfit;
            bestLight = light;
            bestOrder = order;
            std::copy(candidate, candidate + 4, bestCorners);
        } else if (std::isnan(second) || misfit < second) {
            second = misfit;
        }
    }
    result.Misfit = best;
    const std::string order = "click the centres of the corner patches in order (" + reference.At(0, 0).Name + ", "
        + reference.At(0, reference.Columns - 1).Name + ", " + reference.At(reference.Rows - 1, reference.Columns - 1).Name
        + ", " + reference.At(reference.Rows - 1, 0).Name + "), going round the chart.";
    if (bestOrder < 0) {
        result.Problem = "Too few patches of the chart can be sampled at these corners.";
        return result;
    }
    // The order given stands unless another fits clearly better.
    const bool keepGiven = bestOrder == 0 || (!std::isnan(result.GivenMisfit) && !(best < Clearly * result.GivenMisfit));
    if (keepGiven) {
        // A NaN given lightness fails this test too, so an unsampled extreme patch is reported.
        if (!(givenLight > 0))
            result.Problem = "The corners do not match the chart's colors: its lightest patch samples no lighter than "
                             "its darkest; " + order;
        return result;
    }
    // A better order must stand out from the rest too, or the colors cannot tell.
    if (!(bestLight > 0) || !(std::isnan(second) || best < Clearly * second)) {
        result.Problem = "The corners do not match the chart's colors in this order, and no other order matches "
                         "them clearly: " + order;
        return result;
    }
    std::copy(bestCorners, bestCorners + 4, result.Corners);
    result.Reordered = true;
    return result;
}
