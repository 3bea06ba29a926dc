#include "engine/KivRenderCells.h"

#include <algorithm>
#include <cmath>
#include <limits>

long double KivRenderCoordinate(int c)
{
    return static_cast<long double>(std::clamp(c, 0, 255)) * (1.0L / 510) + 0.25L;
}

long double KivRenderCoordinate(long double c) { return std::clamp(c, 0.0L, 255.0L) * (1.0L / 510) + 0.25L; }

long double KivRenderTarget(int c, long double gamma)
{
    if (c < 0.001L)
        return 0;
    return powl(c * (1.0L / 255), gamma) * 255;
}

KivRenderCells::KivRenderCells(const KivFitted& fitted, int bits)
    : fitted_(fitted)
    , size_(1 << bits)
{
    const int shift = 8 - bits;
    coordinate_.resize(size_);
    for (int k = 0; k < size_; ++k)
        coordinate_[k] = KivRenderCoordinate(std::min(k << shift, 255));
    Prepare();
}

KivRenderCells::KivRenderCells(const KivFitted& fitted, const std::vector<long double>& coordinates)
    : fitted_(fitted)
    , size_(static_cast<int>(coordinates.size()))
    , coordinate_(coordinates)
{
    Prepare();
}

void KivRenderCells::Prepare()
{
    shared_ = SharePoints();
    if (!shared_)
        return;
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<long double>& table = squares_[axis];
        table.resize(static_cast<std::size_t>(size_) * n_);
        for (int k = 0; k < size_; ++k)
            for (int i = 0; i < n_; ++i) {
                const long double d = points_[i * 3 + axis] - coordinate_[k];
                table[static_cast<std::size_t>(k) * n_ + i] = d * d;
            }
    }
    PrepareEstimate();
}

// True when all three splines are fitted in three dimensions through the same points;
// otherwise each spline is evaluated on its own.
bool KivRenderCells::SharePoints()
{
    const KivThinPlateSpline* s = fitted_.Splines.data();
    n_ = s[0].n;
    if (n_ < 1)
        return false;
    for (int c = 0; c < 3; ++c) {
        const KivThinPlateSpline& spline = s[c];
        if (spline.d != 3 || spline.n != n_ || spline.Points.Type() != KivTypeExtended || spline.Points.Rows() < n_
            || spline.Points.Columns() < 3 || spline.Weights.Type() != KivTypeExtended || spline.Weights.Count() < n_
            || spline.Affine.Type() != KivTypeExtended || spline.Affine.Count() < 4)
            return false;
    }
    points_.resize(static_cast<std::size_t>(n_) * 3);
    weights_.resize(static_cast<std::size_t>(n_) * 3);
    for (int i = 0; i < n_; ++i)
        for (int k = 0; k < 3; ++k) {
            const long double p = s[0].Points.Get(i, k);
            if (s[1].Points.Get(i, k) != p || s[2].Points.Get(i, k) != p)
                return false;
            points_[i * 3 + k] = p;
        }
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < n_; ++i)
            weights_[i * 3 + c] = s[c].Weights.Get(i);
        for (int k = 0; k < 4; ++k)
            affine_[c][k] = s[c].Affine.Get(k);
    }
    return true;
}

// The estimate runs in double precision, where a kernel costs a log instead of a logl.
// Its distance from the exact value is bounded from the coefficients alone, with u =
// 2^-53 (the exact value's own rounding is 2^11 times smaller):
//  - squared distances: the extended ones rounded to double, then two additions of
//    non-negative terms, so s is within 3.3u s, and s <= 0.75 for points in the cube;
//  - the kernel s ln s: the shift of s moves it by at most (|ln s| + 1) 3.3u s <= 3.7u,
//    log and the product add 2.1u |s ln s| <= 0.8u, as |s ln s| <= 1/e;
//  - each term U w: |w| 4.5u plus 2u |U w| for the weight's rounding and the product;
//  - the sum of n + 4 terms: (n + 4) u times the sum of their sizes, and the affine
//    products 3u each. The sizes are at most |a0| + 0.75 (|a1| + |a2| + |a3|) and
//    |w| / e.
// Bound = 4 ((n + 8) u' (A + 0.4 W) + 9u W) with u' = 1.2e-16, A and W as above: a
// fourfold margin over the sum of these. The render tests check that the error stays
// within a quarter of the bound on random cells of gentle, steep and tie-case fits.
void KivRenderCells::PrepareEstimate()
{
    constexpr long double Limit = 1e150L; // no product or sum can overflow below this
    for (long double p : points_)
        if (!(p >= 0.25L && p <= 0.75L))
            return;
    for (long double w : weights_)
        if (!(std::fabs(w) <= Limit))
            return;
    for (const auto& spline : affine_)
        for (long double a : spline)
            if (!(std::fabs(a) <= Limit))
                return;

    coordinateD_.assign(coordinate_.begin(), coordinate_.end());
    pointsD_.assign(points_.begin(), points_.end());
    weightsD_.assign(weights_.begin(), weights_.end());
    for (int axis = 0; axis < 3; ++axis)
        squaresD_[axis].assign(squares_[axis].begin(), squares_[axis].end());
    const long double u = 1.2e-16L;
    for (int c = 0; c < 3; ++c) {
        long double w = 0;
        for (int i = 0; i < n_; ++i)
            w += std::fabs(weights_[i * 3 + c]);
        const long double a = std::fabs(affine_[c][0])
            + 0.75L * (std::fabs(affine_[c][1]) + std::fabs(affine_[c][2]) + std::fabs(affine_[c][3]));
        bound_[c] = 4 * ((n_ + 8) * u * (a + 0.4L * w) + 9 * u * w);
        boundD_[c] = static_cast<double>(bound_[c]); // rounding f -/+ bound stays in the margin
        for (int k = 0; k < 4; ++k)
            affineD_[c][k] = static_cast<double>(affine_[c][k]);
    }
    estimate_ = true;
}

void KivRenderCells::Exact(int plane, int row, int cell, long double f[3]) const
{
    const long double x = coordinate_[cell]; // red
    const long double y = coordinate_[row]; // green
    const long double z = coordinate_[plane]; // blue
    if (!shared_) {
        for (int c = 0; c < 3; ++c)
            f[c] = fitted_.Splines[c].Evaluate(x, y, z);
        return;
    }
    long double f0 = affine_[0][0], f1 = affine_[1][0], f2 = affine_[2][0];
    f0 += affine_[0][1] * x;
    f1 += affine_[1][1] * x;
    f2 += affine_[2][1] * x;
    f0 += affine_[0][2] * y;
    f1 += affine_[1][2] * y;
    f2 += affine_[2][2] * y;
    f0 += affine_[0][3] * z;
    f1 += affine_[1][3] * z;
    f2 += affine_[2][3] * z;
    const long double* dx = &squares_[0][static_cast<std::size_t>(cell) * n_];
    const long double* dy = &squares_[1][static_cast<std::size_t>(row) * n_];
    const long double* dz = &squares_[2][static_cast<std::size_t>(plane) * n_];
    const long double* w = weights_.data();
    for (int i = 0; i < n_; ++i, w += 3) {
        const long double s = dx[i] + dy[i] + dz[i];
        const long double u = s > 0 ? s * logl(s) : 0.0L;
        f0 += u * w[0];
        f1 += u * w[1];
        f2 += u * w[2];
    }
    f[0] = f0;
    f[1] = f1;
    f[2] = f2;
}

// Exact's values of the channels not settled, bit for bit, where each rounded step of its sums can be settled with a
// double logarithm: a kernel U = s logl(s) lies within |U| 2^-45 of s log(s) in double
// (both logarithms err by about an ulp, and |ln s| >= 0.27 for s <= 0.76), and within
// 18u |U| of the estimate's kernel, whose s is within 3.3u s (u = 2^-53); rounding is
// monotone, so U w rounds into [lo w, hi w] and f + U w into [f + lo w, f + hi w]; when
// both ends round alike, so does Exact. False (for Exact to decide) when a step falls
// between two values, almost never. Outputs on rounding ties need the exact value,
// which this gives at a fraction of the cost of logl.
bool KivRenderCells::ExactWithoutLogl(
    int plane, int row, int cell, const int settled[3], const double* kernels, long double f[3]) const
{
    if (!shared_ || !estimate_)
        return false;
    // Only the channels the estimate left open, each on its own.
    int open[3];
    int count = 0;
    for (int c = 0; c < 3; ++c)
        if (settled[c] < 0)
            open[count++] = c;
    const long double x = coordinate_[cell];
    const long double y = coordinate_[row];
    const long double z = coordinate_[plane];
    long double g[3];
    for (int k = 0; k < count; ++k) {
        const long double* a = affine_[open[k]];
        g[k] = a[0];
        g[k] += a[1] * x;
        g[k] += a[2] * y;
        g[k] += a[3] * z;
    }
    const long double* dx = &squares_[0][static_cast<std::size_t>(cell) * n_];
    const long double* dy = &squares_[1][static_cast<std::size_t>(row) * n_];
    const long double* dz = &squares_[2][static_cast<std::size_t>(plane) * n_];
    const long double* w = weights_.data();
    for (int i = 0; i < n_; ++i, w += 3) {
        long double u;
        if (kernels) {
            // The estimate's kernel is zero exactly when s is (its s is a sum of rounded
            // squares), and NaN where s passed 0.76.
            u = kernels[i];
            if (u == 0) {
                for (int k = 0; k < count; ++k)
                    g[k] += 0.0L * w[open[k]];
                continue;
            }
            if (!(u == u))
                return false;
        } else {
            const long double s = dx[i] + dy[i] + dz[i];
            if (!(s > 0)) {
                for (int k = 0; k < count; ++k)
                    g[k] += 0.0L * w[open[k]];
                continue;
            }
            if (!(s <= 0.76L))
                return false; // near 1 the logarithm's relative error grows
            const double sd = static_cast<double>(s);
            u = sd * std::log(sd);
        }
        const long double margin = std::fabs(u) * 0x1p-45L;
        const long double lo = u - margin, hi = u + margin;
        for (int k = 0; k < count; ++k) {
            const long double a = g[k] + lo * w[open[k]];
            if (!(a == g[k] + hi * w[open[k]]))
                return false;
            g[k] = a;
        }
    }
    for (int k = 0; k < count; ++k)
        f[open[k]] = g[k];
    return true;
}

void KivRenderCells::Estimate(int plane, int row, int cell, double f[3], double* kernels) const
{
    const double x = coordinateD_[cell];
    const double y = coordinateD_[row];
    const double z = coordinateD_[plane];
    double f0 = affineD_[0][0] + affineD_[0][1] * x + affineD_[0][2] * y + affineD_[0][3] * z;
    double f1 = affineD_[1][0] + affineD_[1][1] * x + affineD_[1][2] * y + affineD_[1][3] * z;
    double f2 = affineD_[2][0] + affineD_[2][1] * x + affineD_[2][2] * y + affineD_[2][3] * z;
    const double* dx = &squaresD_[0][static_cast<std::size_t>(cell) * n_];
    const double* dy = &squaresD_[1][static_cast<std::size_t>(row) * n_];
    const double* dz = &squaresD_[2][static_cast<std::size_t>(plane) * n_];
    const double* w = weightsD_.data();
    // Two loops, so that the render's, which keeps nothing, stays as lean as it was.
    if (!kernels) {
        for (int i = 0; i < n_; ++i, w += 3) {
            const double s = dx[i] + dy[i] + dz[i];
            if (s > 0) {
                const double u = s * std::log(s);
                f0 += u * w[0];
                f1 += u * w[1];
                f2 += u * w[2];
            }
        }
    } else {
        for (int i = 0; i < n_; ++i, w += 3) {
            const double s = dx[i] + dy[i] + dz[i];
            double u = 0;
            if (s > 0) {
                u = s * std::log(s);
                f0 += u * w[0];
                f1 += u * w[1];
                f2 += u * w[2];
            }
            kernels[i] = s <= 0.76 ? u : std::numeric_limits<double>::quiet_NaN();
        }
    }
    f[0] = f0;
    f[1] = f1;
    f[2] = f2;
}

void KivRenderCells::ExactAt(long double x, long double y, long double z, long double f[3]) const
{
    if (!shared_) {
        for (int c = 0; c < 3; ++c)
            f[c] = fitted_.Splines[c].Evaluate(x, y, z);
        return;
    }
    long double f0 = affine_[0][0], f1 = affine_[1][0], f2 = affine_[2][0];
    f0 += affine_[0][1] * x;
    f1 += affine_[1][1] * x;
    f2 += affine_[2][1] * x;
    f0 += affine_[0][2] * y;
    f1 += affine_[1][2] * y;
    f2 += affine_[2][2] * y;
    f0 += affine_[0][3] * z;
    f1 += affine_[1][3] * z;
    f2 += affine_[2][3] * z;
    const long double* p = points_.data();
    const long double* w = weights_.data();
    for (int i = 0; i < n_; ++i, p += 3, w += 3) {
        // The same operations, in the same order, as the grid's tables and Exact.
        const long double ex = p[0] - x, ey = p[1] - y, ez = p[2] - z;
        const long double dx = ex * ex, dy = ey * ey, dz = ez * ez;
        const long double s = dx + dy + dz;
        const long double u = s > 0 ? s * logl(s) : 0.0L;
        f0 += u * w[0];
        f1 += u * w[1];
        f2 += u * w[2];
    }
    f[0] = f0;
    f[1] = f1;
    f[2] = f2;
}

// EstimateAt takes its differences from the coordinates rounded to double instead of
// the tables. Each difference is then within 1.25u of the extended one (two roundings of
// values up to 0.75 and the subtraction's), which moves s by at most 2.5u sqrt(3 s) plus
// 2.5u s for the products and sums. Through |ln s + 1| that moves the kernel by at most
// 2.7u + 1.4u, as sqrt(s) |ln s + 1| <= 0.62 and s |ln s + 1| <= 0.54 for s <= 0.75
// (below s = 2^-100 both kernels are under 1e-28). With log and the product, 4.8u
// against the 4.5u above, and each term stays within 5.6u |w|: inside the bound's 9u W
// before its fourfold margin, so Bound holds unchanged. The tables' squares, 30 MB for
// 16-bit channel values, cost more in cache misses than the products.
void KivRenderCells::EstimateAt(double x, double y, double z, double f[3]) const
{
    double f0 = affineD_[0][0] + affineD_[0][1] * x + affineD_[0][2] * y + affineD_[0][3] * z;
    double f1 = affineD_[1][0] + affineD_[1][1] * x + affineD_[1][2] * y + affineD_[1][3] * z;
    double f2 = affineD_[2][0] + affineD_[2][1] * x + affineD_[2][2] * y + affineD_[2][3] * z;
    const double* p = pointsD_.data();
    const double* w = weightsD_.data();
    for (int i = 0; i < n_; ++i, p += 3, w += 3) {
        const double ex = p[0] - x, ey = p[1] - y, ez = p[2] - z;
        const double s = ex * ex + ey * ey + ez * ez;
        if (s > 0) {
            const double u = s * std::log(s);
            f0 += u * w[0];
            f1 += u * w[1];
            f2 += u * w[2];
        }
    }
    f[0] = f0;
    f[1] = f1;
    f[2] = f2;
}

void KivRenderCells::Bytes(
    int plane, int row, int cell, const KivRenderChannelOutput* const outputs[3], std::uint8_t bytes[3]) const
{
    Bytes(plane, row, cell, outputs, bytes, nullptr);
}

void KivRenderCells::Bytes(int plane, int row, int cell, const KivRenderChannelOutput* const outputs[3],
    std::uint8_t bytes[3], KivExactByteMemo* const memos[3]) const
{
    int settled[3] = { -1, -1, -1 };
    // Outputs on rounding ties go on to the exact sums, which then reuse the estimate's
    // kernels. Only callers with memos meet ties by the thousand (the level preview); the
    // render meets a few and saves the stores.
    constexpr int MaxKept = 64;
    double kernels[MaxKept];
    double* const kept = memos && estimate_ && n_ <= MaxKept ? kernels : nullptr;
    if (estimate_) {
        double f[3];
        Estimate(plane, row, cell, f, kept);
        for (int c = 0; c < 3; ++c)
            settled[c] = outputs[c]->Certain(f[c] - boundD_[c], f[c] + boundD_[c]);
        if (settled[0] >= 0 && settled[1] >= 0 && settled[2] >= 0) {
            for (int c = 0; c < 3; ++c)
                bytes[c] = static_cast<std::uint8_t>(settled[c]);
            return;
        }
    }
    long double f[3];
    if (!ExactWithoutLogl(plane, row, cell, settled, kept, f))
        Exact(plane, row, cell, f);
    for (int c = 0; c < 3; ++c)
        if (settled[c] >= 0) // the exact value lies in the settled interval
            bytes[c] = static_cast<std::uint8_t>(settled[c]);
        else
            bytes[c] = memos ? outputs[c]->Byte(f[c], *memos[c]) : outputs[c]->Byte(f[c]);
}
