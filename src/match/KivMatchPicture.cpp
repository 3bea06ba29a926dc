/*
 * Matches a source picture to a same-size reference and reports the agreement. KivMatchPicture
 * groups pixels by source color and takes each group's reference mean in two passes, the second
 * keeping only pixels near the first mean. It drops sparse, inconsistent and outlying groups, then
 * greedily adds group pairs, keeping each only if it lowers the pixel-weighted, capped error.
 * Passes and report run over bands of rows through ForBands, each slot filling its own
 * accumulators, merged afterwards. The report gives CIEDE2000 against the reference for the
 * source, the rendered correction and the best single matrix.
 */
#include "match/KivMatchPicture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "base/KivProgress.h"
#include "base/KivParallel.h"
#include "engine/KivRenderPipeline.h"
#include "match/KivMatchLab.h"
#include "picture/KivPicture.h"

namespace {

// Groups of similar colors: 5 bits per channel, 8 levels wide.
constexpr int GroupBits = 5;
// Groups are numbered 0 .. 32767 by the 15-bit key GroupOf builds.
constexpr int GroupCount = 1 << (3 * GroupBits);
// A reference pixel belongs to its group's destination within this distance (levels).
constexpr double Agreement = 20;
// A group whose pixels agree less than this is left out (misaligned, edited locally).
constexpr double ConsistentShare = 0.7;
// Fewest groups a match works with, and the most the greedy choice looks at.
constexpr int MinGroups = 8;
constexpr int MaxCandidates = 1024;
// Pair sources closer than this make the fit follow the noise of their destinations.
constexpr double MinSeparation = 14;
// Bands are 16 rows, the unit ForBands splits work by.
constexpr int RowsPerUnit = 16;
// A group further than this from the matrix of the others, and than the factor times their
// median distance, disagrees with the rest of the picture (levels).
constexpr double OutlierFloor = 40;
constexpr double OutlierFactor = 5;
// Residuals count up to this in the choice of pairs, so that no group's pull outweighs many.
constexpr double ResidualCap = 24;
// ΔE histogram: steps of 0.01 up to 100.
constexpr int DeltaSteps = 10000;

// Takes the top five bits of red, green and blue, red highest, from a blue-first pixel. Example:
// red 200, green 100, blue 50 give 25, 12 and 6, so the key is 25 * 1024 + 12 * 32 + 6 = 25990.
int GroupOf(const std::uint8_t* bgr)
{
    constexpr int shift = 8 - GroupBits;
    return ((bgr[2] >> shift) << (2 * GroupBits)) | ((bgr[1] >> shift) << GroupBits) | (bgr[0] >> shift);
}

// Holds a group's pixel count with the sums of its source and reference channels; these are 64-bit
// because one group can hold every pixel of a large picture at 255.
struct Sums {
    long long N = 0;
    long long S[3] = {}, R[3] = {};
    void Add(const Sums& o)
    {
        N += o.N;
        for (int c = 0; c < 3; ++c) {
            S[c] += o.S[c];
            R[c] += o.R[c];
        }
    }
};

// Runs body(firstRow, lastRow, slot) over bands of rows, slot numbering one accumulator per
// band group so that threads never share one.
template <class Body> void ForBands(int rows, int threads, int slots, Body body)
{
    // Rows are cut into 16-row units, and each slot takes a contiguous run of perSlot units.
    // Example: 100 rows make 7 units; with 4 slots perSlot is 2, so slot 3 covers rows 96 .. 99
    // alone. With fewer units than slots, the last slots get nothing.
    const int units = (rows + RowsPerUnit - 1) / RowsPerUnit;
    const int perSlot = (units + slots - 1) / slots;
    KivRunParallel(
        threads, slots,
        [&](int slot) {
            for (int u = slot * perSlot; u < std::min(units, (slot + 1) * perSlot); ++u)
                body(u * RowsPerUnit, std::min(rows, (u + 1) * RowsPerUnit), slot);
        },
        [](int) { });
}

double Distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

std::unique_ptr<KivFittedCorrection> Fit(const KivMatchAnchors& anchors, const std::vector<KivMatchPair>& pairs)
{
    return std::make_unique<KivFittedCorrection>(KivMatchCorrection(anchors, pairs));
}

struct DeltaHistogram {
    // Bins are 0.01 ΔE wide, and bin 10000 collects everything from 100 upward because Add clamps
    // the index.
    std::vector<long long> Counts = std::vector<long long>(DeltaSteps + 1);
    double Sum = 0;
    long long N = 0;
    void Add(double d)
    {
        Sum += d;
        ++N;
        // The cast truncates toward zero, so 3.456 goes to bin 345.
        ++Counts[std::min(DeltaSteps, static_cast<int>(d * 100))];
    }
    void Add(const DeltaHistogram& o)
    {
        for (int i = 0; i <= DeltaSteps; ++i)
            Counts[i] += o.Counts[i];
        Sum += o.Sum;
        N += o.N;
    }
    KivDeltaStats Stats() const
    {
        KivDeltaStats stats;
        if (N == 0)
            return stats;
        stats.Mean = Sum / N;
        // wanted is ceil(0.95 N): with N = 200 it is 190, and P95 is the upper edge of the bin
        // holding the 190th smallest value, so a 3.456 there reports 3.46. An empty histogram
        // keeps the default stats.
        const long long wanted = (N * 95 + 99) / 100;
        long long seen = 0;
        for (int i = 0; i <= DeltaSteps; ++i) {
            seen += Counts[i];
            if (seen >= wanted) {
                stats.P95 = (i + 1) / 100.0;
                break;
            }
        }
        return stats;
    }
};

// ΔE2000 of every pixel of `against` and of each picture in `pictures` (null: the row made by
// `make`, from the source row), as histograms.
void Measure(const KivPicture& against, const std::vector<const KivPicture*>& pictures, const KivLabConverter& lab,
    int threads, std::vector<DeltaHistogram>& out, const KivAffine* matrix, const KivPicture* matrixSource)
{
    const int width = against.Width();
    const int count = static_cast<int>(pictures.size()) + (matrix ? 1 : 0);
    const int slots = KivThreadCount(threads);
    std::vector<std::vector<DeltaHistogram>> partial(slots, std::vector<DeltaHistogram>(count));
    ForBands(against.Height(), threads, slots, [&](int first, int last, int slot) {
        // Row buffers are local to each band call, so no two threads share them.
        std::vector<std::uint16_t> labA(static_cast<std::size_t>(width) * 3), labB(labA.size());
        std::vector<std::uint8_t> made(static_cast<std::size_t>(width) * 3);
        for (int y = first; y < last; ++y) {
            lab.RowToLab16(against.Row(y), labA.data(), width);
            for (int k = 0; k < count; ++k) {
                const std::uint8_t* row;
                if (k < static_cast<int>(pictures.size())) {
                    row = pictures[k]->Row(y);
                } else {
                    const std::uint8_t* s = matrixSource->Row(y);
                    for (int x = 0; x < width; ++x) {
                        // Source rows are blue, green, red, while the matrix works in red, green,
                        // blue, so its output is written back reversed (2 - c). The clamp in Apply
                        // keeps the rounded value within a byte.
                        const double rgb[3] = { double(s[3 * x + 2]), double(s[3 * x + 1]), double(s[3 * x]) };
                        double o[3];
                        matrix->Apply(rgb, o);
                        for (int c = 0; c < 3; ++c)
                            made[3 * x + 2 - c] = static_cast<std::uint8_t>(std::lround(o[c]));
                    }
                    row = made.data();
                }
                lab.RowToLab16(row, labB.data(), width);
                DeltaHistogram& h = partial[slot][k];
                for (int x = 0; x < width; ++x)
                    h.Add(KivDeltaE2000(KivLabConverter::FromLab16(&labA[3 * x]), KivLabConverter::FromLab16(&labB[3 * x])));
            }
        }
    });
    // Partials are merged in slot order, so the sums do not depend on which thread ran which slot.
    out.assign(count, DeltaHistogram());
    for (int s = 0; s < slots; ++s)
        for (int k = 0; k < count; ++k)
            out[k].Add(partial[s][k]);
}

KivPicture Thin(const KivPicture& picture, int step)
{
    // Keeps every step-th pixel of every step-th row, starting at 0: width 1001 with step 3 gives
    // 334 columns, taken from x = 0, 3, ..., 999.
    KivPicture thin((picture.Width() + step - 1) / step, (picture.Height() + step - 1) / step);
    for (int y = 0; y < thin.Height(); ++y) {
        const std::uint8_t* from = picture.Row(y * step);
        std::uint8_t* to = thin.Row(y);
        for (int x = 0; x < thin.Width(); ++x, to += 3, from += 3 * step)
            std::copy(from, from + 3, to);
    }
    return thin;
}

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Finds the smallest step whose grid holds at most KivMatchReportPixels pixels. A picture four
// times that size gets step 2; one five times that size gets step 3, since 5 / 4 is still over 1
// and 5 / 9 is not.
int KivMatchReportStep(int width, int height)
{
    const double pixels = static_cast<double>(width) * height;
    int step = 1;
    while (pixels / (static_cast<double>(step) * step) > KivMatchReportPixels)
        ++step;
    return step;
}

KivPictureMatch KivMatchPicture(const KivPicture& source, const KivPicture& reference, int pairCount,
    const KivLabConverter& lab, int threads)
{
    if (source.Width() != reference.Width() || source.Height() != reference.Height())
        throw KivError("The pictures differ in size: " + std::to_string(source.Width()) + " x "
            + std::to_string(source.Height()) + " and " + std::to_string(reference.Width()) + " x "
            + std::to_string(reference.Height()) + " pixels.");
    if (source.Empty())
        throw KivError("The picture is empty.");
    if (pairCount < 1 || pairCount > KivMatchPairsMax)
        throw KivError("Match/Pairs");
    // The four progress positions are reached after the first pass, the second pass, the choice of
    // pairs and the report.
    KivProgress progress(4, "Matching colors");
    auto start = std::chrono::steady_clock::now();
    const int width = source.Width(), height = source.Height();
    const int slots = KivThreadCount(threads);
    KivPictureMatch match;

    // Pass 1: every group's mean source and destination, and the matrix's normal equations.
    std::vector<std::vector<Sums>> first(slots, std::vector<Sums>(GroupCount));
    std::vector<KivAffineSums> matrixSums(slots);
    ForBands(height, threads, slots, [&](int y0, int y1, int slot) {
        Sums* groups = first[slot].data();
        // The normal equations are kept in exact integers and only for the upper triangle (j ≥ i),
        // since XtX is symmetric; they are mirrored and turned into doubles once per band.
        long long xtx[4][4] = {}, xty[4][3] = {};
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* s = source.Row(y);
            const std::uint8_t* r = reference.Row(y);
            for (int x = 0; x < width; ++x, s += 3, r += 3) {
                Sums& g = groups[GroupOf(s)];
                ++g.N;
                // sv ends in 1, so the same loops also build the offset row; rv is red, green,
                // blue, read from the blue-first bytes.
                const int sv[4] = { s[2], s[1], s[0], 1 }, rv[3] = { r[2], r[1], r[0] };
                for (int c = 0; c < 3; ++c) {
                    g.S[c] += sv[c];
                    g.R[c] += rv[c];
                }
                for (int i = 0; i < 4; ++i) {
                    for (int j = i; j < 4; ++j)
                        xtx[i][j] += sv[i] * sv[j];
                    for (int c = 0; c < 3; ++c)
                        xty[i][c] += sv[i] * rv[c];
                }
            }
        }
        KivAffineSums& m = matrixSums[slot];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j)
                m.XtX[i][j] += static_cast<double>(i <= j ? xtx[i][j] : xtx[j][i]);
            for (int c = 0; c < 3; ++c)
                m.XtY[i][c] += static_cast<double>(xty[i][c]);
        }
    });
    std::vector<Sums> total(GroupCount);
    for (int s = 0; s < slots; ++s)
        for (int g = 0; g < GroupCount; ++g)
            total[g].Add(first[s][g]);
    // The per-slot arrays are dropped once merged, before the second pass allocates its own.
    first.clear();
    KivAffineSums allSums;
    for (const KivAffineSums& m : matrixSums)
        allSums.Add(m);
    progress.SetPosition(1);

    // Pass 2: the robust means, from the pixels whose reference agrees with their group's.
    std::vector<std::array<float, 3>> meanDest(GroupCount);
    for (int g = 0; g < GroupCount; ++g)
        for (int c = 0; c < 3; ++c)
            meanDest[g][c] = total[g].N ? static_cast<float>(static_cast<double>(total[g].R[c]) / total[g].N) : 0.0f;
    std::vector<std::vector<Sums>> second(slots, std::vector<Sums>(GroupCount));
    ForBands(height, threads, slots, [&](int y0, int y1, int slot) {
        Sums* groups = second[slot].data();
        constexpr float limit = static_cast<float>(Agreement * Agreement);
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* s = source.Row(y);
            const std::uint8_t* r = reference.Row(y);
            for (int x = 0; x < width; ++x, s += 3, r += 3) {
                const int index = GroupOf(s);
                const std::array<float, 3>& m = meanDest[index];
                const float d0 = r[2] - m[0], d1 = r[1] - m[1], d2 = r[0] - m[2];
                // Compares against 20² = 400: a pixel 15 levels off in each channel (675) is
                // skipped, while one 10 off in each (300) counts.
                if (d0 * d0 + d1 * d1 + d2 * d2 > limit)
                    continue;
                Sums& g = groups[index];
                ++g.N;
                const int sv[3] = { s[2], s[1], s[0] }, rv[3] = { r[2], r[1], r[0] };
                for (int c = 0; c < 3; ++c) {
                    g.S[c] += sv[c];
                    g.R[c] += rv[c];
                }
            }
        }
    });
    std::vector<Sums> kept(GroupCount);
    for (int s = 0; s < slots; ++s)
        for (int g = 0; g < GroupCount; ++g)
            kept[g].Add(second[s][g]);
    second.clear();
    progress.SetPosition(2);
    match.GroupsMs = MsSince(start);
    start = std::chrono::steady_clock::now();

    const long long pixels = static_cast<long long>(width) * height;
    // Requires at least one pixel in 50000 and never fewer than 8: a 12-megapixel picture needs
    // 240 pixels per group, a 100 x 100 picture 8.
    const long long minPixels = std::max<long long>(8, pixels / 50000);
    struct Candidate {
        KivMatchPair Pair;
        long long N;
        double Residual = 0;
        bool Excluded = false;
    };
    std::vector<Candidate> candidates;
    for (int g = 0; g < GroupCount; ++g) {
        if (total[g].N < minPixels)
            continue;
        ++match.Groups;
        // A populous group counts toward Groups, but it becomes a candidate only if at least 70 %
        // of its pixels passed the agreement test; its pair is the mean of those pixels alone.
        if (kept[g].N < ConsistentShare * total[g].N) {
            ++match.Inconsistent;
            continue;
        }
        Candidate candidate;
        candidate.N = kept[g].N;
        for (int c = 0; c < 3; ++c) {
            candidate.Pair.Source[c] = static_cast<double>(kept[g].S[c]) / kept[g].N;
            candidate.Pair.Dest[c] = static_cast<double>(kept[g].R[c]) / kept[g].N;
        }
        candidates.push_back(candidate);
    }
    // Too few populous groups means too few colors, while too few consistent ones means the
    // pictures disagree, hence the two separate messages.
    if (match.Groups < MinGroups)
        throw KivError("The picture has too few distinct colors to match (" + std::to_string(match.Groups)
            + " groups of similar colors, at least " + std::to_string(MinGroups) + " are needed).");
    if (static_cast<int>(candidates.size()) < MinGroups)
        throw KivError("The pictures do not match: only " + std::to_string(candidates.size()) + " of "
            + std::to_string(match.Groups)
            + " groups of similar colors have one color in the reference. Are they of the same scene?");
    // Groups far from what the others say of their colors (an edit painted over a region of
    // the reference, a part that moved): left out too, judged against the matrix of the rest.
    for (int round = 0; round < 2; ++round) {
        KivAffineSums sums;
        // Each candidate is weighted by its kept pixel count; a singular fit ends the rounds early
        // and keeps every remaining candidate.
        for (const Candidate& c : candidates)
            sums.Add(c.Pair.Source, c.Pair.Dest, static_cast<double>(c.N));
        KivAffine affine;
        try {
            affine = KivSolveAffine(sums);
        } catch (const KivError&) {
            break;
        }
        std::vector<double> residuals;
        for (Candidate& c : candidates) {
            double out[3];
            affine.Apply(c.Pair.Source, out);
            c.Residual = Distance(out, c.Pair.Dest);
            residuals.push_back(c.Residual);
        }
        // nth_element picks the upper median for an even count. The limit is max(40, 5 × median),
        // so median 6 gives 40 and median 10 gives 50; the second round refits without the first
        // round's outliers.
        std::nth_element(residuals.begin(), residuals.begin() + residuals.size() / 2, residuals.end());
        const double limit = std::max(OutlierFloor, OutlierFactor * residuals[residuals.size() / 2]);
        const auto end = std::remove_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.Residual > limit; });
        match.Inconsistent += static_cast<int>(candidates.end() - end);
        candidates.erase(end, candidates.end());
    }
    if (static_cast<int>(candidates.size()) < MinGroups)
        throw KivError("The pictures do not match: only " + std::to_string(candidates.size()) + " of "
            + std::to_string(match.Groups)
            + " groups of similar colors have one color in the reference. Are they of the same scene?");
    // Largest groups come first, so the cap of 1024 drops the smallest, and a tie in the greedy
    // score goes to the earlier candidate.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.N > b.N; });
    if (static_cast<int>(candidates.size()) > MaxCandidates)
        candidates.resize(MaxCandidates);

    // The anchors from the groups, then the pairs one at a time: the group whose pixels the
    // current correction leaves furthest from the reference, all told, unless it makes the
    // whole worse.
    std::vector<KivMatchPair> all;
    for (const Candidate& c : candidates)
        all.push_back(c.Pair);
    match.Anchors = KivFindAnchors(all);
    std::unique_ptr<KivFittedCorrection> fitted;
    // If the anchors alone cannot be fitted, the match falls back to all five anchors unmoved and
    // fits again.
    try {
        fitted = Fit(match.Anchors, {});
    } catch (const KivError&) {
        match.Anchors = KivMatchAnchors();
        fitted = Fit(match.Anchors, {});
    }
    // anchorsOnly only supplies the anchor sources that new pairs must keep clear of.
    KivCorrection anchorsOnly = KivMatchCorrection(match.Anchors, {});
    // Overwrites every candidate's Residual with its capped distance under the given correction
    // and returns the pixel-weighted sum: a 1000-pixel group 60 levels off adds 24000, the same as
    // one 24 off.
    auto errorOf = [&](const KivFittedCorrection& correction) {
        double sum = 0;
        for (Candidate& c : candidates) {
            double out[3];
            correction.Apply(c.Pair.Source, out);
            c.Residual = std::min(ResidualCap, Distance(out, c.Pair.Dest));
            sum += c.N * c.Residual;
        }
        return sum;
    };
    double error = errorOf(*fitted);
    std::vector<int> chosen;
    while (static_cast<int>(chosen.size()) < pairCount) {
        int best = -1;
        double bestScore = 0;
        for (int i = 0; i < static_cast<int>(candidates.size()); ++i) {
            const Candidate& c = candidates[i];
            // Groups already within half a level earn no pair, and Excluded marks tried, chosen or
            // too-near candidates for good.
            if (c.Excluded || c.Residual < 0.5)
                continue;
            const double score = c.N * c.Residual;
            if (score <= bestScore)
                continue;
            bool near = false;
            for (int j : chosen)
                near = near || Distance(c.Pair.Source, candidates[j].Pair.Source) < MinSeparation;
            for (const KivCorrectionPair& anchor : anchorsOnly.Pairs) {
                const double a[3] = { double(anchor.Source[0]), double(anchor.Source[1]), double(anchor.Source[2]) };
                near = near || Distance(c.Pair.Source, a) < MinSeparation;
            }
            if (near) {
                candidates[i].Excluded = true;
                continue;
            }
            best = i;
            bestScore = score;
        }
        if (best < 0)
            break;
        // Each candidate is marked before its trial, so one whose fit throws or fails to lower the
        // error is never tried again, and every pass excludes at least one candidate until the
        // loop ends.
        candidates[best].Excluded = true;
        std::vector<KivMatchPair> trial;
        for (int j : chosen)
            trial.push_back(candidates[j].Pair);
        trial.push_back(candidates[best].Pair);
        std::unique_ptr<KivFittedCorrection> next;
        try {
            next = Fit(match.Anchors, trial);
        } catch (const KivError&) {
            continue;
        }
        // The copy is taken before errorOf rewrites the residuals. Restoring it on rejection keeps
        // the residuals, and so the next scores, those of the current fit, with best still
        // excluded.
        const std::vector<Candidate> saved = candidates;
        const double nextError = errorOf(*next);
        // A trial must strictly lower the error; an equal error is rejected.
        if (nextError >= error) {
            candidates = saved; // the residuals of the fit kept
            continue;
        }
        chosen.push_back(best);
        fitted = std::move(next);
        error = nextError;
    }
    for (int j : chosen) {
        match.Pairs.push_back(candidates[j].Pair);
        match.PairPixels.push_back(candidates[j].N);
    }
    match.Correction = KivMatchCorrection(match.Anchors, match.Pairs);
    progress.SetPosition(3);
    match.ChooseMs = MsSince(start);
    start = std::chrono::steady_clock::now();

    // The report over every pixel: the render as the Render command makes it, the matrix.
    try {
        // The whole-picture matrix uses the first pass's sums over every pixel, not only the
        // candidates.
        match.Matrix = KivSolveAffine(allSums);
    } catch (const KivError&) {
        match.Matrix = KivAffine(); // no matrix for colors on a plane: the identity below
        for (int c = 0; c < 3; ++c)
            match.Matrix.M[c][c] = 1;
    }
    // lcms2's ΔE2000 costs about 150 ns: past a million pixels the report measures an even
    // grid of them (every step-th pixel of every step-th row). The render maps each color on
    // its own, so the grid's render is the picture's render at those pixels.
    const int step = KivMatchReportStep(width, height);
    match.ReportStep = step;
    // When no thinning is needed, empty pictures are made here and the references below bind to
    // the originals instead.
    const KivPicture sampledSource = step > 1 ? Thin(source, step) : KivPicture();
    const KivPicture sampledReference = step > 1 ? Thin(reference, step) : KivPicture();
    const KivPicture& measuredSource = step > 1 ? sampledSource : source;
    const KivPicture& measuredReference = step > 1 ? sampledReference : reference;
    KivRenderStats stats;
    stats.Threads = threads;
    // The render only reads its picture.
    KivMatrix sourcePixels(static_cast<KivPixelRows>(const_cast<KivPicture&>(measuredSource)));
    // The fit of the pairs chosen last is the fit of match.Correction.
    const auto rendered = KivRenderPicture(fitted->Fitted(), sourcePixels, 8, &stats);
    std::vector<DeltaHistogram> histograms;
    // The histograms come back in order: the source, the render, then the matrix applied to the
    // same sampled source.
    Measure(measuredReference, { &measuredSource, rendered.get() }, lab, threads, histograms, &match.Matrix, &measuredSource);
    match.Before = histograms[0].Stats();
    match.Render = histograms[1].Stats();
    match.MatrixStats = histograms[2].Stats();
    match.ReportMs = MsSince(start);
    progress.SetPosition(4);
    return match;
}

std::string KivFormatPictureMatch(const KivPictureMatch& match)
{
    std::string text;
    char line[256];
    // The first line reports every populous group and how many of them were left out, whether for
    // inconsistency or as outliers.
    std::snprintf(line, sizeof line, "%d groups of similar colors, %d left out (their pixels disagree in the reference)\n",
        match.Groups, match.Inconsistent);
    text += line;
    text += std::to_string(match.Pairs.size()) + " pairs; " + KivFormatAnchors(match.Anchors) + "\n";
    // A step of 1 prints "over every pixel:", any other gives, for example, "1 pixel in 3 x 3:",
    // padded to 22 columns so the headings sit over their figures.
    const std::string where = match.ReportStep == 1
        ? std::string("over every pixel:")
        : "1 pixel in " + std::to_string(match.ReportStep) + " x " + std::to_string(match.ReportStep) + ":";
    std::snprintf(line, sizeof line,
        "dE2000 against the reference, %-22s mean    95%%\n"
        "  before                                       %7.2f %7.2f\n"
        "  rendered with the pairs                      %7.2f %7.2f\n"
        "  best 3 x 3 matrix plus offset                %7.2f %7.2f\n",
        where.c_str(),
        match.Before.Mean, match.Before.P95, match.Render.Mean, match.Render.P95, match.MatrixStats.Mean,
        match.MatrixStats.P95);
    text += line;
    return text;
}
