#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "document/KivPicture.h"
#include "document/KivPictureFile.h"

namespace {

int CeilDiv(long long a, long long b) { return static_cast<int>((a + b - 1) / b); }

void Report(const KivFractionCallback& progress, int y, int height)
{
    if (progress)
        progress(static_cast<long double>(y) / height);
}

// Adds one source row into the sums of its output pixels. D is the block size when
// known at compile time (the common 2, 3 and 4), else 0 and d is used.
template <class Sum, int D> void AddRow(const std::uint8_t* p, int width, int d, Sum* s)
{
    const int n = D ? D : d;
    const int full = width / n;
    for (int x = 0; x < full; ++x, s += 3) {
        Sum b = 0, g = 0, red = 0;
        for (int k = 0; k < n; ++k, p += 3) {
            b += p[0];
            g += p[1];
            red += p[2];
        }
        s[0] += b;
        s[1] += g;
        s[2] += red;
    }
    for (int k = full * n; k < width; ++k, p += 3) {
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
    }
}

// One output row of the box filter: sums of up to d x d source pixels per output pixel,
// divided by their number. Sum is wide enough for d * d * 255.
template <class Sum, int D>
void BoxRow(const KivPicture& source, int d, int firstRow, int rows, int coveredWidth, std::vector<Sum>& sums,
    std::uint8_t* out)
{
    const int width = source.Width();
    std::fill(sums.begin(), sums.end(), Sum(0));
    for (int r = 0; r < rows; ++r)
        AddRow<Sum, D>(source.Row(firstRow + r), width, d, sums.data());

    // Whole blocks share one count; a power of two (d = 2, 4, 8 away from the bottom
    // edge) divides by a shift.
    const int full = width / d;
    const Sum count = static_cast<Sum>(d) * static_cast<Sum>(rows);
    if ((count & (count - 1)) == 0) {
        int shift = 0;
        while ((Sum(1) << shift) < count)
            ++shift;
        for (int i = 0; i < full * 3; ++i)
            out[i] = static_cast<std::uint8_t>(sums[i] >> shift);
    } else {
        for (int i = 0; i < full * 3; ++i)
            out[i] = static_cast<std::uint8_t>(sums[i] / count);
    }
    if (full < coveredWidth) {
        const Sum partial = static_cast<Sum>(width - full * d) * static_cast<Sum>(rows);
        for (int c = 0; c < 3; ++c)
            out[full * 3 + c] = static_cast<std::uint8_t>(sums[full * 3 + c] / partial);
    }
}

template <class Sum> void Box(const KivPicture& source, KivPicture& result, int d, const KivFractionCallback& progress)
{
    const int width = source.Width();
    const int height = source.Height();
    const int coveredWidth = width > 0 ? CeilDiv(width, d) : 0;
    std::vector<Sum> sums(static_cast<std::size_t>(coveredWidth) * 3);
    for (int y = 0; y < result.Height(); ++y) {
        std::uint8_t* out = result.Row(y);
        std::memset(out, 0, static_cast<std::size_t>(result.Stride()));
        const long long firstRow = static_cast<long long>(y) * d;
        if (firstRow < height) {
            const int rows = static_cast<int>(std::min<long long>(d, height - firstRow));
            if (d == 1)
                std::memcpy(out, source.Row(y), static_cast<std::size_t>(width) * 3);
            else if (d == 2)
                BoxRow<Sum, 2>(source, d, static_cast<int>(firstRow), rows, coveredWidth, sums, out);
            else if (d == 3)
                BoxRow<Sum, 3>(source, d, static_cast<int>(firstRow), rows, coveredWidth, sums, out);
            else if (d == 4)
                BoxRow<Sum, 4>(source, d, static_cast<int>(firstRow), rows, coveredWidth, sums, out);
            else
                BoxRow<Sum, 0>(source, d, static_cast<int>(firstRow), rows, coveredWidth, sums, out);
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

void ReduceBox(
    const KivPicture& source, KivPicture& destination, int maxWidth, int maxHeight, const KivFractionCallback& progress)
{
    const int width = source.Empty() ? 0 : source.Width();
    const int height = source.Empty() ? 0 : source.Height();
    const int d = std::max({ CeilDiv(height, std::max(maxHeight, 1)), CeilDiv(width, std::max(maxWidth, 1)), 1 });
    KivPicture result;
    result.SetSizeUninitialised(std::max(CeilDiv(width, d), 8), std::max(CeilDiv(height, d), 8));
    if (static_cast<long long>(d) * d * 255 <= 0xFFFFFFFFLL)
        Box<std::uint32_t>(source, result, d, progress);
    else
        Box<std::uint64_t>(source, result, d, progress);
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
        // restrict: lets the compiler vectorise without alias checks.
        const std::uint8_t* __restrict a = source.Row(ty.first);
        std::uint16_t* __restrict m = mixed.data();
        if (ty.wSecond == 0) {
            for (std::size_t i = 0; i < rowBytes; ++i)
                m[i] = a[i];
        } else {
            const std::uint8_t* __restrict b = source.Row(ty.second);
            const std::uint16_t wa = static_cast<std::uint16_t>(ty.wFirst), wb = static_cast<std::uint16_t>(ty.wSecond);
            for (std::size_t i = 0; i < rowBytes; ++i)
                m[i] = static_cast<std::uint16_t>(wa * a[i] + wb * b[i]);
        }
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
