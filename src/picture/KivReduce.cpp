#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/KivParallel.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

namespace {

int CeilDiv(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

void Report(const KivFractionCallback& progress, int y, int height)
{
    if (progress)
        progress(static_cast<long double>(y) / height);
}

// out[i] = wa * a[i] + wb * b[i] over a row (b unread when wb is 0; out may be a). The
// blocks of 16 have a fixed trip count, which the compiler vectorises at -O2 as well.
template <class Out, class A>
void MixLoop(Out* out, const A* a, const std::uint8_t* b, unsigned wa, unsigned wb, std::size_t n)
{
    constexpr std::size_t block = 16;
    std::size_t i = 0;
    if (wb == 0) {
        for (; i + block <= n; i += block) {
            Out v[block];
            for (std::size_t j = 0; j < block; ++j)
                v[j] = static_cast<Out>(wa * a[i + j]);
            std::memcpy(out + i, v, sizeof v);
        }
        for (; i < n; ++i)
            out[i] = static_cast<Out>(wa * a[i]);
    } else {
        for (; i + block <= n; i += block) {
            Out v[block];
            for (std::size_t j = 0; j < block; ++j)
                v[j] = static_cast<Out>(wa * a[i + j] + wb * b[i + j]);
            std::memcpy(out + i, v, sizeof v);
        }
        for (; i < n; ++i)
            out[i] = static_cast<Out>(wa * a[i] + wb * b[i]);
    }
}

template <class Out> void Mix(Out* out, const std::uint8_t* a, const std::uint8_t* b, int wa, int wb, std::size_t n)
{
    MixLoop(out, a, b, static_cast<unsigned>(wa), static_cast<unsigned>(wb), n);
}

// In place: out += b.
template <class Out> void Mix(Out* out, Out*, const std::uint8_t* b, int, int, std::size_t n)
{
    MixLoop<Out, Out>(out, out, b, 1, 1, n);
}

// One output row of the box filter from its column sums (the rows of its blocks summed per
// byte; Column holds d * 255): d columns at a time per output pixel (Sum holds d * d * 255),
// divided by the number of pixels covered, truncating. D is the block size when known at
// compile time (2, 3, 4), else 0 and d is used. Writes the covered pixels only.
template <class Column, class Sum, int D>
void BoxColumns(const Column* sum, int width, int d, int rows, int coveredWidth, std::uint8_t* out)
{
    const int n = D ? D : d;
    // Whole blocks share one count; a power of two (d = 2, 4, 8 away from the bottom
    // edge) divides by a shift.
    const int full = width / n;
    const Sum count = static_cast<Sum>(n) * static_cast<Sum>(rows);
    int shift = -1;
    if ((count & (count - 1)) == 0)
        for (shift = 0; (Sum(1) << shift) < count;)
            ++shift;
    const Column* p = sum;
    for (int x = 0; x < full; ++x, out += 3) {
        Sum b = 0, g = 0, r = 0;
        for (int k = 0; k < n; ++k, p += 3) {
            b += p[0];
            g += p[1];
            r += p[2];
        }
        if (shift >= 0) {
            out[0] = static_cast<std::uint8_t>(b >> shift);
            out[1] = static_cast<std::uint8_t>(g >> shift);
            out[2] = static_cast<std::uint8_t>(r >> shift);
        } else {
            out[0] = static_cast<std::uint8_t>(b / count);
            out[1] = static_cast<std::uint8_t>(g / count);
            out[2] = static_cast<std::uint8_t>(r / count);
        }
    }
    if (full < coveredWidth) {
        const int rest = width - full * n;
        const Sum partial = static_cast<Sum>(rest) * static_cast<Sum>(rows);
        for (int c = 0; c < 3; ++c) {
            Sum total = 0;
            for (int k = 0; k < rest; ++k)
                total += p[3 * k + c];
            out[c] = static_cast<std::uint8_t>(total / partial);
        }
    }
}

template <class Column, class Sum>
void BoxColumnsOf(const Column* sum, int width, int d, int rows, int coveredWidth, std::uint8_t* out)
{
    if (d == 2)
        BoxColumns<Column, Sum, 2>(sum, width, d, rows, coveredWidth, out);
    else if (d == 3)
        BoxColumns<Column, Sum, 3>(sum, width, d, rows, coveredWidth, out);
    else if (d == 4)
        BoxColumns<Column, Sum, 4>(sum, width, d, rows, coveredWidth, out);
    else
        BoxColumns<Column, Sum, 0>(sum, width, d, rows, coveredWidth, out);
}

// The box reductions of a picture that is not empty, into results already sized. A unit of
// work is one row of the largest blocks: each block size's output rows that start in it are
// summed there, reading each source row once for all block sizes while it is in the cache.
template <class Column, class Sum>
void Boxes(const KivPicture& source, const std::vector<int>& factors, std::vector<KivPicture>& results,
    const KivFractionCallback& progress)
{
    const int width = source.Width();
    const int height = source.Height();
    const std::size_t bytes = static_cast<std::size_t>(width) * 3;
    const std::size_t count = factors.size();
    const int largest = *std::max_element(factors.begin(), factors.end());
    // As many units as the largest blocks' result has rows, the black ones past the picture included.
    const int units = std::max(CeilDiv(height, largest), 8);
    const auto unit = [&](int u) {
        // Column sums of every block size; kept by the thread for its next units.
        thread_local std::vector<Column> columns;
        columns.resize(count * bytes);
        const long long from = static_cast<long long>(u) * largest;
        const long long to = std::min<long long>(height, from + largest);
        long long end = to;
        for (std::size_t i = 0; i < count; ++i)
            end = std::max(end, std::min<long long>(height, (to + factors[i] - 1) / factors[i] * factors[i]));
        for (long long r = from; r < end; ++r) {
            const std::uint8_t* row = source.Row(static_cast<int>(r));
            for (std::size_t i = 0; i < count; ++i) {
                const int d = factors[i];
                // The block rows that start in this unit.
                const long long first = (from + d - 1) / d * d;
                const long long last = std::min<long long>(height, (to + d - 1) / d * d);
                if (r < first || r >= last)
                    continue;
                const int k = static_cast<int>((r - first) % d);
                Column* sum = columns.data() + i * bytes;
                if (k == 0)
                    Mix<Column>(sum, row, nullptr, 1, 0, bytes);
                else
                    Mix<Column>(sum, sum, row, 1, 1, bytes);
                if (k == d - 1 || r == height - 1) {
                    KivPicture& result = results[i];
                    const int coveredWidth = CeilDiv(width, d);
                    std::uint8_t* out = result.Row(static_cast<int>(r / d));
                    // Black past the covered pixels, row padding included.
                    std::memset(out + 3 * coveredWidth, 0, static_cast<std::size_t>(result.Stride() - 3 * coveredWidth));
                    BoxColumnsOf<Column, Sum>(sum, width, d, k + 1, coveredWidth, out);
                }
            }
        }
    };
    // Worth the threads once the source is a few MB; each unit's rows of the largest blocks
    // count as one step of the progress.
    const bool large = source.ByteCount() >= (std::size_t { 4 } << 20);
    KivRunParallel(large ? KivThreadCount(0) : 1, units, unit, [&](int done) { Report(progress, done - 1, units); });
}

// Source position and weights of one output column or row of the two-thirds filter.
struct Tap {
    int first; // source index p
    int second; // p + 1, or p when unused
    int wFirst;
    int wSecond;
    int total; // wFirst + wSecond: 3, or 1 at the far edge
};

std::vector<Tap> TwoThirdsTaps(int outCount, int sourceCount)
{
    std::vector<Tap> taps(static_cast<std::size_t>(outCount));
    for (int i = 0; i < outCount; ++i) {
        const int p = static_cast<int>(3LL * i / 2);
        Tap& t = taps[static_cast<std::size_t>(i)];
        if (p + 1 >= sourceCount) {
            // Phase 2: the source position alone. Below 12 source pixels the minimum
            // output of 8 runs past the picture; those read its last pixel.
            t.first = t.second = std::min(p, sourceCount - 1);
            t.wFirst = 1;
            t.wSecond = 0;
            t.total = 1;
        } else {
            t.first = p;
            t.second = p + 1;
            t.wFirst = (i % 2 == 0) ? 2 : 1;
            t.wSecond = 3 - t.wFirst;
            t.total = 3;
        }
    }
    return taps;
}

// floor(sum / total + 0.5), exact in integers for the three possible totals.
inline std::uint8_t RoundDiv(unsigned sum, int total)
{
    unsigned v;
    if (total == 9)
        v = (2 * sum + 9) / 18;
    else if (total == 3)
        v = (2 * sum + 3) / 6;
    else
        v = sum;
    return static_cast<std::uint8_t>(std::min(v, 255u));
}

// The repeating interior of a row: every 3 source pixels give 2 output pixels, with
// the weights (2, 1) and (1, 2). Total is 9, or 3 on the last output row.
template <unsigned Total> void TwoThirdsPairs(const std::uint16_t* m, std::uint8_t* out, int pairs)
{
    for (int k = 0; k < pairs; ++k, m += 9, out += 6)
        for (int c = 0; c < 3; ++c) {
            const unsigned a = m[c], b = m[3 + c], e = m[6 + c];
            out[c] = static_cast<std::uint8_t>((2 * (2 * a + b) + Total) / (2 * Total));
            out[3 + c] = static_cast<std::uint8_t>((2 * (b + 2 * e) + Total) / (2 * Total));
        }
}

} // namespace

int ReduceBoxFactor(int width, int height, int maxWidth, int maxHeight)
{
    return std::max({ CeilDiv(std::max(height, 0), std::max(maxHeight, 1)),
        CeilDiv(std::max(width, 0), std::max(maxWidth, 1)), 1 });
}

void ReduceBoxes(const KivPicture& source, const std::vector<int>& factors, std::vector<KivPicture>& destinations,
    const KivFractionCallback& progress)
{
    if (factors.empty())
        return;
    if (*std::min_element(factors.begin(), factors.end()) < 1)
        throw std::invalid_argument("ReduceBoxes: block size below 1");
    const int width = source.Empty() ? 0 : source.Width();
    const int height = source.Empty() ? 0 : source.Height();
    std::vector<KivPicture> results(factors.size());
    for (std::size_t i = 0; i < factors.size(); ++i) {
        const int d = factors[i];
        results[i].SetSizeUninitialised(std::max(CeilDiv(width, d), 8), std::max(CeilDiv(height, d), 8));
        // Rows no block covers are black; the covered ones are written whole.
        for (int y = height > 0 ? CeilDiv(height, d) : 0; y < results[i].Height(); ++y)
            std::memset(results[i].Row(y), 0, static_cast<std::size_t>(results[i].Stride()));
    }
    if (width == 0) {
        const int rows = results[0].Height();
        for (int y = 0; y < rows; ++y)
            Report(progress, y, rows);
    } else {
        if (*std::max_element(factors.begin(), factors.end()) <= 257) // d * 255 fits 16 bits, d * d * 255 32 bits
            Boxes<std::uint16_t, std::uint32_t>(source, factors, results, progress);
        else
            Boxes<std::uint64_t, std::uint64_t>(source, factors, results, progress);
    }
    destinations = std::move(results);
}

void ReduceBox(
    const KivPicture& source, KivPicture& destination, int maxWidth, int maxHeight, const KivFractionCallback& progress)
{
    const int width = source.Empty() ? 0 : source.Width();
    const int height = source.Empty() ? 0 : source.Height();
    std::vector<KivPicture> result;
    ReduceBoxes(source, { ReduceBoxFactor(width, height, maxWidth, maxHeight) }, result, progress);
    destination = std::move(result[0]);
}

void ReduceTwoThirds(const KivPicture& source, KivPicture& destination, const KivFractionCallback& progress)
{
    const int width = source.Empty() ? 0 : source.Width();
    const int height = source.Empty() ? 0 : source.Height();
    const int outWidth = std::max(CeilDiv(2LL * width, 3), 8);
    const int outHeight = std::max(CeilDiv(2LL * height, 3), 8);
    KivPicture result;
    if (width == 0) {
        result.SetSize(outWidth, outHeight);
        for (int y = 0; y < outHeight; ++y)
            Report(progress, y, outHeight);
        destination = std::move(result);
        return;
    }

    result.SetSizeUninitialised(outWidth, outHeight);
    const std::vector<Tap> columns = TwoThirdsTaps(outWidth, width);
    const std::vector<Tap> rows = TwoThirdsTaps(outHeight, height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // Each output row on its own, on every core for a picture of a few MB.
    const auto row = [&](int y) {
        thread_local std::vector<std::uint16_t> mixed; // the two source rows, weighted
        mixed.resize(rowBytes);
        const Tap& ty = rows[static_cast<std::size_t>(y)];
        Mix<std::uint16_t>(mixed.data(), source.Row(ty.first), source.Row(ty.second), ty.wFirst, ty.wSecond, rowBytes);
        std::uint8_t* out = result.Row(y);
        std::memset(out + 3 * outWidth, 0, static_cast<std::size_t>(result.Stride() - 3 * outWidth)); // padding
        const int pairs = width / 3;
        if (ty.total == 3)
            TwoThirdsPairs<9>(mixed.data(), out, pairs);
        else
            TwoThirdsPairs<3>(mixed.data(), out, pairs);
        out += 6 * pairs;
        for (int x = 2 * pairs; x < outWidth; ++x, out += 3) {
            const Tap& tx = columns[static_cast<std::size_t>(x)];
            const int total = tx.total * ty.total;
            const std::uint16_t* m0 = &mixed[static_cast<std::size_t>(tx.first) * 3];
            if (tx.wSecond == 0) {
                for (int c = 0; c < 3; ++c)
                    out[c] = RoundDiv(m0[c], total);
            } else {
                const std::uint16_t* m1 = &mixed[static_cast<std::size_t>(tx.second) * 3];
                for (int c = 0; c < 3; ++c)
                    out[c] = RoundDiv(static_cast<unsigned>(tx.wFirst * m0[c] + tx.wSecond * m1[c]), total);
            }
        }
    };
    const bool large = source.ByteCount() >= (std::size_t { 4 } << 20);
    KivRunParallel(large ? KivThreadCount(0) : 1, outHeight, row, [&](int done) { Report(progress, done - 1, outHeight); });
    destination = std::move(result);
}
