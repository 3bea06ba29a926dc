/*
 * Tests KivThinPlateSpline fitting and evaluation against hand-checked cases and an independent
 * solver. Fit takes control points as matrix rows, one value per point and an optional diagonal of
 * smoothing terms; on success it fills d, n, Points, Weights (one per point) and Affine (the
 * constant, then one coefficient per coordinate), which Evaluate reads. BorderedSolution builds
 * the full system with kernel s log s on squared distances s and solves it by full pivoting,
 * giving reference weights and affine terms. Other tests pin down which fields survive refused or
 * failing fits and that fault flags are cleared.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "base/KivFloat.h"
#include "engine/KivRender.h"

namespace {

using Points = std::vector<std::vector<long double>>;

KivMatrix ToMatrix(const Points& points)
{
    // Column count comes from the first point, so points must be non-empty and all of one length.
    KivMatrix m(static_cast<int>(points.size()), static_cast<int>(points[0].size()));
    for (int i = 0; i < m.Rows(); ++i)
        for (int k = 0; k < m.Columns(); ++k)
            m.Set(i, k, points[i][k]);
    return m;
}

KivVector ToVector(const std::vector<long double>& values)
{
    KivVector v(static_cast<int>(values.size()));
    for (int i = 0; i < v.Count(); ++i)
        v.Set(i, values[i]);
    return v;
}

// Points in the unit cube, no two closer than 0.05, so the systems stay well conditioned.
Points SpreadPoints(std::mt19937& rng, int n, int d)
{
    std::uniform_real_distribution<double> coordinate(0, 1);
    Points points;
    // Rejection sampling: candidates too near an accepted point are dropped until n points are
    // kept.
    while (static_cast<int>(points.size()) < n) {
        std::vector<long double> p(d);
        for (auto& x : p)
            x = coordinate(rng);
        bool apart = true;
        for (const auto& q : points) {
            long double s = 0;
            for (int k = 0; k < d; ++k)
                s += (p[k] - q[k]) * (p[k] - q[k]);
            // Squared distances are compared with 0.05 squared, so no square root is needed.
            apart = apart && s > 0.05L * 0.05L;
        }
        if (apart)
            points.push_back(p);
    }
    return points;
}

// The five corners used throughout: not all in one plane.
const Points kCorners = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 1, 1 } };

// Reference: the whole bordered system [[K + diag, P], [P^T, 0]] [w; a] = [v; 0], solved by
// Gaussian elimination with full pivoting.
std::vector<long double> BorderedSolution(
    const Points& points, const std::vector<long double>& values, const std::vector<long double>& diagonal)
{
    const int n = static_cast<int>(points.size());
    const int d = static_cast<int>(points[0].size());
    // Unknowns are n weights, one constant term and d coordinate coefficients.
    const int m = n + d + 1;
    // Column m holds the right-hand side; the zero lower-right block and the zero right-hand side
    // of the side conditions come from this initialisation.
    std::vector<std::vector<long double>> a(m, std::vector<long double>(m + 1, 0));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            long double s = 0;
            for (int k = 0; k < d; ++k)
                s += (points[i][k] - points[j][k]) * (points[i][k] - points[j][k]);
            // The diagonal would be 0 * log 0, which evaluates to NaN, so it takes the smoothing
            // term or 0 instead.
            a[i][j] = i == j ? (diagonal.empty() ? 0 : diagonal[i]) : s * std::log(s);
        }
        // Fills P with a 1 and the coordinates for each point, and mirrors it as P^T so the system
        // stays symmetric.
        a[i][n] = a[n][i] = 1;
        for (int k = 0; k < d; ++k)
            a[i][n + 1 + k] = a[n + 1 + k][i] = points[i][k];
        a[i][m] = values[i];
    }
    // Tracks which unknown sits in each column after the column exchanges of full pivoting.
    std::vector<int> column(m);
    for (int j = 0; j < m; ++j)
        column[j] = j;
    for (int step = 0; step < m; ++step) {
        int pr = step, pc = step;
        // Searches the whole remaining submatrix for the entry of largest magnitude.
        for (int r = step; r < m; ++r)
            for (int c = step; c < m; ++c)
                if (std::fabs(a[r][c]) > std::fabs(a[pr][pc])) {
                    pr = r;
                    pc = c;
                }
        std::swap(a[step], a[pr]);
        if (pc != step) {
            for (auto& row : a)
                std::swap(row[step], row[pc]);
            std::swap(column[step], column[pc]);
        }
        for (int r = step + 1; r < m; ++r) {
            const long double f = a[r][step] / a[step][step];
            // Starts at the pivot column and includes column m, so the right-hand side is
            // eliminated alongside.
            for (int c = step; c <= m; ++c)
                a[r][c] -= f * a[step][c];
        }
    }
    std::vector<long double> y(m);
    for (int r = m - 1; r >= 0; --r) {
        long double s = a[r][m];
        for (int c = r + 1; c < m; ++c)
            s -= a[r][c] * y[c];
        y[r] = s / a[r][r];
    }
    std::vector<long double> x(m);
    // Undoes the column exchanges: y[j] belongs to the unknown that started in column column[j].
    for (int j = 0; j < m; ++j)
        x[column[j]] = y[j];
    return x; // n weights, then the constant term and one coefficient per coordinate
}

void ExpectSamePoints(const KivMatrix& m, const Points& points)
{
    // Entries are compared exactly, since Fit is expected to keep the points unchanged.
    ASSERT_EQ(m.Rows(), static_cast<int>(points.size()));
    for (int i = 0; i < m.Rows(); ++i)
        for (int k = 0; k < m.Columns(); ++k)
            EXPECT_EQ(m.Get(i, k), points[i][k]);
}

} // namespace

TEST(Spline, ReproducesAnAffineFunction)
{
    std::vector<long double> first;
    // The values are the first coordinate, an affine function, so all weights vanish and Affine is
    // (0, 1, 0, 0).
    for (const auto& p : kCorners)
        first.push_back(p[0]);
    KivThinPlateSpline spline;
    ASSERT_TRUE(spline.Fit(ToMatrix(kCorners), ToVector(first)));
    EXPECT_EQ(spline.d, 3);
    EXPECT_EQ(spline.n, 5);
    ExpectSamePoints(spline.Points, kCorners);
    ASSERT_EQ(spline.Weights.Count(), 5);
    ASSERT_EQ(spline.Affine.Count(), 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(static_cast<double>(spline.Weights.Get(i)), 0, 1e-16);
    const double affine[4] = { 0, 1, 0, 0 };
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(static_cast<double>(spline.Affine.Get(i)), affine[i], 1e-16);

    // Points outside the unit cube check that the affine part extrapolates as well as
    // interpolates.
    const long double at[][3] = { { 0.3L, 0.7L, 0.2L }, { -2, 5, 0.5L }, { 0.5L, 0.5L, 0.5L }, { 9, -9, 9 } };
    for (const auto& p : at)
        EXPECT_NEAR(static_cast<double>(spline.Evaluate(p[0], p[1], p[2])), static_cast<double>(p[0]), 1e-15);
}

TEST(Spline, InterpolatesAtTheControlPoints)
{
    std::mt19937 rng(11);
    const Points points = SpreadPoints(rng, 20, 3);
    std::uniform_real_distribution<double> value(0, 255);
    std::vector<long double> values;
    for (int i = 0; i < 20; ++i)
        values.push_back(value(rng));
    KivThinPlateSpline spline;
    ASSERT_TRUE(spline.Fit(ToMatrix(points), ToVector(values)));
    // A spline without smoothing passes through every control value; the tolerance allows for
    // values up to 255.
    for (int i = 0; i < 20; ++i)
        EXPECT_NEAR(static_cast<double>(spline.Evaluate(points[i][0], points[i][1], points[i][2])),
            static_cast<double>(values[i]), 1e-9);
}

TEST(Spline, AgreesWithTheBorderedSystem)
{
    struct Case {
        int n, d;
        bool smoothing;
    };
    const Case cases[] = { { 5, 3, false }, { 8, 3, false }, { 20, 3, false }, { 35, 3, true }, { 60, 3, false },
        { 60, 3, true }, { 4, 2, false }, { 15, 2, true }, { 6, 1, false } };
    unsigned seed = 1;
    for (const Case& c : cases) {
        std::mt19937 rng(seed++);
        const Points points = SpreadPoints(rng, c.n, c.d);
        std::uniform_real_distribution<double> value(-1, 1);
        std::vector<long double> values, diagonal;
        for (int i = 0; i < c.n; ++i)
            values.push_back(value(rng));
        if (c.smoothing)
            for (int i = 0; i < c.n; ++i)
                diagonal.push_back(0.01L * (i % 3));

        KivThinPlateSpline spline;
        const KivVector lambda = ToVector(diagonal);
        ASSERT_TRUE(spline.Fit(ToMatrix(points), ToVector(values), c.smoothing ? &lambda : nullptr))
            << c.n << " points in " << c.d;
        const std::vector<long double> x = BorderedSolution(points, values, diagonal);

        // The bound is relative to the largest reference unknown, since weights can grow large for
        // close points.
        long double scale = 0;
        for (long double e : x)
            scale = std::max(scale, std::fabs(e));
        long double worst = 0;
        for (int i = 0; i < c.n; ++i)
            worst = std::max(worst, std::fabs(spline.Weights.Get(i) - x[i]));
        for (int k = 0; k <= c.d; ++k)
            worst = std::max(worst, std::fabs(spline.Affine.Get(k) - x[c.n + k]));
        // Observed agreement is near 1e-17 of the largest unknown.
        EXPECT_LT(worst, 1e-15L * scale) << c.n << " points in " << c.d;
    }
}

TEST(Spline, InvalidInputFailsBeforeTouchingTheFit)
{
    KivThinPlateSpline spline;
    ASSERT_TRUE(spline.Fit(ToMatrix(kCorners), ToVector({ 1, 2, 3, 4, 5 })));

    const Points four(kCorners.begin(), kCorners.begin() + 4);
    const Points five = { { 9, 9, 9 }, { 8, 9, 9 }, { 9, 8, 9 }, { 9, 9, 8 }, { 7, 7, 7 } };
    // Single-precision points with entries 1 to 15, rejected by type rather than by content.
    KivMatrix single(KivTypeSingle, 5, 3);
    for (int i = 0; i < 15; ++i)
        single.Set(i / 3, i % 3, 1 + i);
    const KivVector shortDiagonal = ToVector({ 0, 0 });
    struct Case {
        const char* what;
        KivMatrix points;
        KivVector values;
        const KivVector* diagonal;
        int d, n;
    };
    const Case cases[] = {
        { "four points in three dimensions", ToMatrix(four), ToVector({ 1, 2, 3, 4 }), nullptr, 3, 4 },
        { "values of the wrong length", ToMatrix(five), ToVector({ 1, 2, 3, 4 }), nullptr, 3, 5 },
        { "no points", KivMatrix(), KivVector(), nullptr, 0, 0 },
        { "single-precision points", single, ToVector({ 1, 2, 3, 4, 5 }), nullptr, 3, 5 },
        { "short diagonal", ToMatrix(five), ToVector({ 1, 2, 3, 4, 5 }), &shortDiagonal, 3, 5 },
    };
    for (const Case& c : cases) {
        // Each case starts from a copy of the good fit, so untouched fields can be compared with
        // it.
        KivThinPlateSpline s = spline;
        EXPECT_FALSE(s.Fit(c.points, c.values, c.diagonal)) << c.what;
        // The expectations show that refused input still leaves d and n set from the new input,
        // while Points and Weights keep the earlier fit.
        EXPECT_EQ(s.d, c.d) << c.what;
        EXPECT_EQ(s.n, c.n) << c.what;
        ExpectSamePoints(s.Points, kCorners);
        EXPECT_EQ(s.Weights.Count(), 5) << c.what;
    }

    // The refused fit left n = 5 with the old containers; a larger n must not be read past them.
    KivThinPlateSpline s = spline;
    // The temporary generator lives until the end of the full expression, so the reference stays
    // valid during SpreadPoints.
    const Points many = SpreadPoints(*std::make_unique<std::mt19937>(3), 9, 3);
    EXPECT_FALSE(s.Fit(ToMatrix(many), ToVector({ 1, 2 })));
    EXPECT_EQ(s.n, 9);
    // With n = 9 but only five stored points and weights, Evaluate is expected to return 0.
    EXPECT_EQ(s.Evaluate(0.5L, 0.5L, 0.5L), 0);
}

TEST(Spline, FailuresLaterInTheFitLeaveItEmpty)
{
    Points twice = kCorners;
    // A repeated point makes two rows of the system equal, so the solve fails.
    twice.push_back(kCorners[2]);
    Points huge = kCorners;
    huge[4] = { 1e3000L, 0, 0 }; // its squared distances overflow
    struct Case {
        const char* what;
        Points points;
        std::vector<long double> values;
    };
    const Case cases[] = {
        { "two identical points", twice, { 1, 2, 3, 4, 5, 6 } },
        { "overflowing distances", huge, { 1, 2, 3, 4, 5 } },
        { "a NaN value", kCorners, { 1, 2, NAN, 4, 5 } },
        { "an infinite value", kCorners, { 1, 2, INFINITY, 4, 5 } },
    };
    for (const Case& c : cases) {
        KivThinPlateSpline spline;
        ASSERT_TRUE(spline.Fit(ToMatrix(kCorners), ToVector({ 1, 2, 3, 4, 5 })));
        EXPECT_FALSE(spline.Fit(ToMatrix(c.points), ToVector(c.values))) << c.what;
        // Unlike the refusals above, a failure inside the fit clears d and n to 0.
        EXPECT_EQ(spline.d, 0) << c.what;
        EXPECT_EQ(spline.n, 0) << c.what;
        // The caller's next computation does not inherit the fault.
        EXPECT_EQ(std::fetestexcept(KivFaultFlags), 0) << c.what;
    }
}

TEST(Spline, RefitReplacesEverything)
{
    std::mt19937 rng(5);
    const Points big = SpreadPoints(rng, 12, 3);
    std::vector<long double> values(12, 0);
    values[3] = 1;
    KivThinPlateSpline spline;
    ASSERT_TRUE(spline.Fit(ToMatrix(big), ToVector(values)));
    // Equal values at every point give a constant spline, so Evaluate returns 2 anywhere.
    ASSERT_TRUE(spline.Fit(ToMatrix(kCorners), ToVector({ 2, 2, 2, 2, 2 })));
    EXPECT_EQ(spline.n, 5);
    ExpectSamePoints(spline.Points, kCorners);
    EXPECT_EQ(spline.Weights.Count(), 5);
    EXPECT_NEAR(static_cast<double>(spline.Evaluate(0.2L, 0.9L, 0.4L)), 2, 1e-15);

    // Fitting through the spline's own fields reads them before overwriting them.
    const KivVector weights = spline.Weights;
    KivThinPlateSpline self = spline;
    // Values 1 at the corners (1, 0, 0) and (1, 1, 1) are passed to Fit by its own fields.
    self.Weights = ToVector({ 0, 1, 0, 0, 1 });
    ASSERT_TRUE(self.Fit(self.Points, self.Weights));
    EXPECT_NEAR(static_cast<double>(self.Evaluate(1, 1, 1)), 1, 1e-15);
    EXPECT_NEAR(static_cast<double>(self.Evaluate(1, 0, 0)), 1, 1e-15);
}

TEST(Render, SplinesStartUnfitted)
{
    // Default-constructed splines have d and n both 0.
    const KivThinPlateSpline splines[3];
    for (const KivThinPlateSpline& s : splines) {
        EXPECT_EQ(s.d, 0);
        EXPECT_EQ(s.n, 0);
    }
}
