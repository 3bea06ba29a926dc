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

// One output row of the box filter: sums of up to d x d source pixels per output pixel.
// Sum is wide enough for d * d * 255.
template <class Sum>
void BoxRow(const KivPicture& source, int d, int firstRow, int rows, int coveredWidth, std::vector<Sum>& sums,
    std::uint8_t* out)
{
    const int width = source.Width();
    std::fill(sums.begin(), sums.end(), Sum(0));
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* p = source.Row(firstRow + r);
        Sum* s = sums.data();
        for (int x0 = 0; x0 < width; x0 += d, s += 3) {
            const int n = std::min(d, width - x0);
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
    }
    // Interior pixels share one count; division by a constant reciprocal would not be
    // exact for every sum, so plain division it is.
    for (int x = 0; x < coveredWidth; ++x) {
        const int columns = std::min(d, width - x * d);
        const Sum count = static_cast<Sum>(columns) * static_cast<Sum>(rows);
        for (int c = 0; c < 3; ++c) {
            const Sum v = sums[x * 3 + c] / count;
            out[x * 3 + c] = static_cast<std::uint8_t>(std::min<Sum>(v, 255));
        }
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
            else
                BoxRow(source, d, static_cast<int>(firstRow), rows, coveredWidth, sums, out);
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
    result.SetSize(outWidth, outHeight);
    if (width == 0) {
        for (int y = 0; y < outHeight; ++y)
            Report(progress, y, outHeight);
        destination = std::move(result);
        return;
    }

    const std::vector<Tap> columns = TwoThirdsTaps(outWidth, width);
    const std::vector<Tap> rows = TwoThirdsTaps(outHeight, height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint16_t> mixed(rowBytes); // the two source rows, weighted
    for (int y = 0; y < outHeight; ++y) {
        const Tap& ty = rows[static_cast<std::size_t>(y)];
        const std::uint8_t* a = source.Row(ty.first);
        if (ty.wSecond == 0) {
            for (std::size_t i = 0; i < rowBytes; ++i)
                mixed[i] = a[i];
        } else {
            const std::uint8_t* b = source.Row(ty.second);
            const unsigned wa = static_cast<unsigned>(ty.wFirst), wb = static_cast<unsigned>(ty.wSecond);
            for (std::size_t i = 0; i < rowBytes; ++i)
                mixed[i] = static_cast<std::uint16_t>(wa * a[i] + wb * b[i]);
        }
        std::uint8_t* out = result.Row(y);
        for (int x = 0; x < outWidth; ++x, out += 3) {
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
