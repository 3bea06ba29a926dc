#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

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

// One output row of the box filter. The d source rows are first summed per byte (Column
// holds d * 255; a plain loop the compiler vectorises), then d columns at a time per output
// pixel (Sum holds d * d * 255) and divided by the number of pixels covered. D is the
// block size when known at compile time (2, 3, 4), else 0 and d is used.
template <class Column, class Sum, int D>
void BoxRow(const KivPicture& source, int d, int firstRow, int rows, int coveredWidth, std::vector<Column>& columns,
    std::uint8_t* out, std::uint64_t* keep = nullptr)
{
    const int n = D ? D : d;
    const int width = source.Width();
    const std::size_t bytes = static_cast<std::size_t>(width) * 3;
    Column* sum = columns.data();
    Mix<Column>(sum, source.Row(firstRow), nullptr, 1, 0, bytes);
    for (int r = 1; r < rows; ++r)
        Mix<Column>(sum, sum, source.Row(firstRow + r), 1, 1, bytes);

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
        if (keep) {
            keep[0] = b;
            keep[1] = g;
            keep[2] = r;
            keep += 3;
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
            if (keep)
                keep[c] = total;
            out[c] = static_cast<std::uint8_t>(total / partial);
        }
    }
}

template <class Column, class Sum>
void BoxRowOf(const KivPicture& source, int d, int firstRow, int rows, int coveredWidth, std::vector<Column>& columns,
    std::uint8_t* out, std::uint64_t* keep)
{
    if (d == 2)
        BoxRow<Column, Sum, 2>(source, d, firstRow, rows, coveredWidth, columns, out, keep);
    else if (d == 3)
        BoxRow<Column, Sum, 3>(source, d, firstRow, rows, coveredWidth, columns, out, keep);
    else if (d == 4)
        BoxRow<Column, Sum, 4>(source, d, firstRow, rows, coveredWidth, columns, out, keep);
    else
        BoxRow<Column, Sum, 0>(source, d, firstRow, rows, coveredWidth, columns, out, keep);
}

// One output row from its block sums: each divided by the pixels its block covers, truncating, as in BoxRow.
void RowFromSums(const std::uint64_t* sums, int width, int factor, int rows, int coveredWidth, std::uint8_t* out)
{
    const int full = width / factor;
    const std::uint64_t count = static_cast<std::uint64_t>(factor) * static_cast<std::uint64_t>(rows);
    if ((count & (count - 1)) == 0) {
        int shift = 0;
        while ((std::uint64_t(1) << shift) < count)
            ++shift;
        for (int i = 0; i < 3 * full; ++i)
            out[i] = static_cast<std::uint8_t>(sums[i] >> shift);
    } else {
        for (int i = 0; i < 3 * full; ++i)
            out[i] = static_cast<std::uint8_t>(sums[i] / count);
    }
    if (full < coveredWidth) {
        const std::uint64_t partial
            = static_cast<std::uint64_t>(width - full * factor) * static_cast<std::uint64_t>(rows);
        for (int c = 0; c < 3; ++c)
            out[3 * full + c] = static_cast<std::uint8_t>(sums[3 * full + c] / partial);
    }
}

template <class Column, class Sum>
void BoxDoubling(
    const KivPicture& source, int d, std::vector<KivPicture>& destinations, const KivFractionCallback& progress)
{
    struct Level {
        int factor = 0;
        int coveredWidth = 0; // output pixels that cover source pixels
        int coveredHeight = 0;
        KivPicture result;
        std::vector<std::uint64_t> sums; // block sums of the row being gathered, three a pixel
        int rows = 0; // source rows in those sums
        int parts = 0; // rows of the level below in those sums
        int y = 0; // rows written
    };
    const int width = source.Empty() ? 0 : source.Width();
    const int height = source.Empty() ? 0 : source.Height();
    const std::size_t count = destinations.size();
    std::vector<Level> levels(count);
    for (std::size_t i = 0; i < count; ++i) {
        Level& level = levels[i];
        level.factor = d << i;
        level.coveredWidth = width > 0 ? CeilDiv(width, level.factor) : 0;
        level.coveredHeight = height > 0 ? CeilDiv(height, level.factor) : 0;
        level.result.SetSizeUninitialised(std::max(level.coveredWidth, 8), std::max(level.coveredHeight, 8));
        level.sums.assign(static_cast<std::size_t>(level.coveredWidth) * 3, 0);
    }
    std::vector<Column> columns(static_cast<std::size_t>(width) * 3);
    Level& base = levels[0];
    for (int y = 0; y < base.result.Height(); ++y) {
        std::uint8_t* out = base.result.Row(y);
        if (y < base.coveredHeight) {
            // Black past the covered pixels, row padding included; BoxRow writes the rest.
            std::memset(
                out + 3 * base.coveredWidth, 0, static_cast<std::size_t>(base.result.Stride() - 3 * base.coveredWidth));
            const int first = y * d;
            base.rows = std::min(d, height - first);
            base.y = y + 1;
            BoxRowOf<Column, Sum>(source, d, first, base.rows, base.coveredWidth, columns, out, base.sums.data());
            // A row of the next level gathers two rows of this one (one at the bottom edge when their count is odd).
            for (std::size_t i = 1; i < count; ++i) {
                Level& below = levels[i - 1];
                Level& level = levels[i];
                for (int x = 0; x < level.coveredWidth; ++x) {
                    const std::uint64_t* a = &below.sums[6 * static_cast<std::size_t>(x)];
                    std::uint64_t* sum = &level.sums[3 * static_cast<std::size_t>(x)];
                    sum[0] += a[0];
                    sum[1] += a[1];
                    sum[2] += a[2];
                    if (2 * x + 1 < below.coveredWidth) {
                        sum[0] += a[3];
                        sum[1] += a[4];
                        sum[2] += a[5];
                    }
                }
                level.rows += below.rows;
                ++level.parts;
                if (i > 1)
                    std::fill(below.sums.begin(), below.sums.end(), 0);
                below.rows = below.parts = 0;
                if (level.parts < 2 && below.y < below.coveredHeight)
                    break;
                std::uint8_t* row = level.result.Row(level.y++);
                std::memset(row + 3 * level.coveredWidth, 0,
                    static_cast<std::size_t>(level.result.Stride() - 3 * level.coveredWidth));
                RowFromSums(level.sums.data(), width, level.factor, level.rows, level.coveredWidth, row);
                if (i + 1 == count) {
                    std::fill(level.sums.begin(), level.sums.end(), 0);
                    level.rows = level.parts = 0;
                }
            }
        }
        Report(progress, y, base.result.Height());
    }
    for (std::size_t i = 0; i < count; ++i) {
        Level& level = levels[i];
        for (int y = level.coveredHeight; y < level.result.Height(); ++y)
            std::memset(level.result.Row(y), 0, static_cast<std::size_t>(level.result.Stride()));
        destinations[i] = std::move(level.result);
    }
}

template <class Column, class Sum>
void Box(const KivPicture& source, KivPicture& result, int d, const KivFractionCallback& progress)
{
    const int width = source.Width();
    const int height = source.Height();
    const int coveredWidth = width > 0 ? CeilDiv(width, d) : 0;
    std::vector<Column> columns(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < result.Height(); ++y) {
        std::uint8_t* out = result.Row(y);
        std::memset(out, 0, static_cast<std::size_t>(result.Stride()));
        const long long firstRow = static_cast<long long>(y) * d;
        if (firstRow < height) {
            const int rows = static_cast<int>(std::min<long long>(d, height - firstRow));
            const int first = static_cast<int>(firstRow);
            if (d == 1)
                std::memcpy(out, source.Row(y), static_cast<std::size_t>(width) * 3);
            else if (d == 2)
                BoxRow<Column, Sum, 2>(source, d, first, rows, coveredWidth, columns, out);
            else if (d == 3)
                BoxRow<Column, Sum, 3>(source, d, first, rows, coveredWidth, columns, out);
            else if (d == 4)
                BoxRow<Column, Sum, 4>(source, d, first, rows, coveredWidth, columns, out);
            else
                BoxRow<Column, Sum, 0>(source, d, first, rows, coveredWidth, columns, out);
        }
        Report(progress, y, result.Height());
    }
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

void ReduceBoxDoubling(
    const KivPicture& source, int d, std::vector<KivPicture>& destinations, const KivFractionCallback& progress)
{
    if (destinations.empty())
        return;
    if (d < 1 || destinations.size() > 31
        || (static_cast<long long>(d) << (destinations.size() - 1)) > std::numeric_limits<int>::max())
        throw std::invalid_argument("ReduceBoxDoubling: block sizes out of range");
    if (d <= 257) // d * 255 fits 16 bits, d * d * 255 32 bits
        BoxDoubling<std::uint16_t, std::uint32_t>(source, d, destinations, progress);
    else
        BoxDoubling<std::uint64_t, std::uint64_t>(source, d, destinations, progress);
}

void ReduceBox(
    const KivPicture& source, KivPicture& destination, int maxWidth, int maxHeight, const KivFractionCallback& progress)
{
    const int width = source.Empty() ? 0 : source.Width();
    const int height = source.Empty() ? 0 : source.Height();
    const int d = ReduceBoxFactor(width, height, maxWidth, maxHeight);
    KivPicture result;
    result.SetSizeUninitialised(std::max(CeilDiv(width, d), 8), std::max(CeilDiv(height, d), 8));
    if (d <= 257) // d * 255 fits 16 bits, d * d * 255 32 bits
        Box<std::uint16_t, std::uint32_t>(source, result, d, progress);
    else
        Box<std::uint64_t, std::uint64_t>(source, result, d, progress);
    destination = std::move(result);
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
    std::vector<std::uint16_t> mixed(rowBytes); // the two source rows, weighted
    for (int y = 0; y < outHeight; ++y) {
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
        Report(progress, y, outHeight);
    }
    destination = std::move(result);
}
