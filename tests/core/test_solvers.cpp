/*
 * Exercises the LU, least-squares and Cholesky routines on small hand-built and seeded random
 * matrices, checking pivot choices, parity, factor contents, solutions and error texts.
 * KivLuDecompose factors its matrix in place and returns, for each step, the row that step took as
 * pivot; KivLuBackSubstitute then solves with those factors and that table. KivSolve and
 * KivInverse are checked only on their results. Failures are read through ErrorText as the text of
 * the raised error, and the floating-point fault flags are checked to be clear afterwards.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/KivError.h"
#include "base/KivFloat.h"
#include "engine/KivSolvers.h"
#include "NumericTestUtil.h"

namespace {

using kivtest::ErrorText;
using kivtest::MakeMatrix;
using kivtest::MakeVector;

// Builds an n x n matrix of uniform values in [-1, 1) from a fixed seed, so every run factors the
// same matrices.
KivMatrix Random(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-1, 1);
    KivMatrix m(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            m.Set(r, c, value(rng));
    return m;
}

} // namespace

TEST(Lu, PermutationExchangesOnce)
{
    KivMatrix a = MakeMatrix(2, 2, { 0, 1, 1, 0 });
    int parity = 0;
    // Step 0 takes row 1 and step 1 keeps row 1, so the table records each step's pivot row even
    // when it is the step's own row; the single real exchange gives parity -1.
    const std::vector<int> pivots = KivLuDecompose(a, parity);
    EXPECT_EQ(parity, -1);
    EXPECT_EQ(pivots, (std::vector<int> { 1, 1 }));
    // After the exchange the matrix is already the identity, so the stored multiplier below the
    // diagonal is 0 and U is the identity.
    EXPECT_EQ(a.Get(0, 0), 1);
    EXPECT_EQ(a.Get(0, 1), 0);
    EXPECT_EQ(a.Get(1, 0), 0);
    EXPECT_EQ(a.Get(1, 1), 1);
}

TEST(Lu, EqualScaledCandidatesPickTheLaterRow)
{
    // Both rows scale to 1 in column 0; no exchange would be needed, yet row 1 wins.
    KivMatrix a = MakeMatrix(2, 2, { 1, 0, 1, 1 });
    int parity = 0;
    const std::vector<int> pivots = KivLuDecompose(a, parity);
    EXPECT_EQ(pivots[0], 1);
    EXPECT_EQ(parity, -1);

    // The factors solve x0 = 2 and x0 + x1 = 5, so the expected x is (2, 3) whichever row became
    // the pivot.
    KivVector b = MakeVector({ 2, 5 });
    KivLuBackSubstitute(a, b, pivots);
    EXPECT_EQ(b.Get(0), 2);
    EXPECT_EQ(b.Get(1), 3);

    // Scaling decides, not the raw size: 1 of row 0 beats 3 of row 1 whose largest is 100.
    KivMatrix s = MakeMatrix(2, 2, { 1, 0.5L, 3, 100 });
    EXPECT_EQ(KivLuDecompose(s, parity)[0], 0);
    EXPECT_EQ(parity, 1);
}

TEST(Lu, FactorsReproduceThePermutedMatrix)
{
    const int n = 6;
    const KivMatrix original = Random(n, 7);
    KivMatrix a = original;
    int parity = 0;
    const std::vector<int> pivots = KivLuDecompose(a, parity);

    // Replays the recorded exchanges in step order on a copy, giving P * A, and counts the real
    // exchanges to check the parity.
    KivMatrix permuted = original;
    int exchanges = 0;
    for (int j = 0; j < n; ++j)
        if (pivots[j] != j) {
            ++exchanges;
            for (int c = 0; c < n; ++c) {
                const long double t = permuted.Get(j, c);
                permuted.Set(j, c, permuted.Get(pivots[j], c));
                permuted.Set(pivots[j], c, t);
            }
        }
    EXPECT_EQ(parity, exchanges % 2 ? -1 : 1);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            long double sum = 0;
            // L has a unit diagonal that is not stored, so t == i uses 1 instead of the U entry;
            // the sum stops at min(i, k) because L is lower and U upper triangular.
            for (int t = 0; t <= std::min(i, k); ++t)
                sum += (t == i ? 1.0L : a.Get(i, t)) * a.Get(t, k);
            EXPECT_NEAR(static_cast<double>(sum), static_cast<double>(permuted.Get(i, k)), 1e-15) << i << "," << k;
        }
}

TEST(Lu, SolveAndInverse)
{
    for (int n : { 1, 3, 12 }) {
        const KivMatrix original = Random(n, 100 + n);
        KivMatrix a = original;
        // KivInverse takes the matrix by non-const reference and leaves the factors in it, so the
        // original is kept for the product check.
        const KivMatrix inverse = KivInverse(a);
        const KivMatrix product = original * inverse;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k)
                EXPECT_NEAR(static_cast<double>(product.Get(i, k)), i == k ? 1.0 : 0.0, 1e-15) << n;

        KivVector x(n);
        for (int i = 0; i < n; ++i)
            x.Set(i, i - 2.5L);
        KivVector b = original * x;
        KivMatrix work = original;
        KivSolve(work, b);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(static_cast<double>(b.Get(i)), static_cast<double>(x.Get(i)), 1e-15) << n;
    }

    KivMatrix four = MakeMatrix(1, 1, { 4 });
    const KivMatrix quarter = KivInverse(four);
    EXPECT_EQ(quarter.Get(0, 0), 0.25L);
    EXPECT_EQ(four.Get(0, 0), 4); // the factors of a 1 x 1 matrix are itself
}

TEST(Lu, SingularMatricesFail)
{
    // The all-zero row is found before any column is touched.
    KivMatrix zeroRow = MakeMatrix(3, 3, { 1, 2, 3, 0, 0, 0, 4, 5, 6 });
    // Snapshot used to confirm that the refused decomposition left every entry unchanged.
    const KivMatrix before = zeroRow;
    int parity = 0;
    EXPECT_EQ(ErrorText([&] { KivLuDecompose(zeroRow, parity); }), "LU/Singular");
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(zeroRow.Get(i, k), before.Get(i, k));

    struct Case {
        const char* what;
        KivMatrix a;
        KivVector b;
    };
    Case cases[] = {
        // The zero pivot is the last one: the back substitution divides by it.
        { "last pivot", MakeMatrix(2, 2, { 1, 1, 1, 1 }), MakeVector({ 1, 2 }) },
        { "last pivot, 0/0", MakeMatrix(2, 2, { 1, 1, 1, 1 }), MakeVector({ 1, 1 }) },
        // A zero pivot before the last ends the decomposition itself.
        { "middle pivot", MakeMatrix(3, 3, { 1, 1, 0, 1, 1, 0, 0, 0, 1 }), MakeVector({ 1, 2, 3 }) },
    };
    for (Case& c : cases) {
        // KivSolve factors c.a in place, so KivInverse needs its own untouched copy.
        KivMatrix copy = c.a;
        const std::string solve = ErrorText([&] { KivSolve(c.a, c.b); });
        const std::string inverse = ErrorText([&] { KivInverse(copy); });
        // Only the prefix is checked: 1/0 and 0/0 raise different floating-point faults, so the
        // text after the prefix differs between the cases.
        EXPECT_EQ(solve.rfind("Floating point/", 0), 0u) << c.what << ": " << solve;
        EXPECT_EQ(inverse.rfind("Floating point/", 0), 0u) << c.what << ": " << inverse;
        // The fault is reported once, not left behind for the next operation.
        EXPECT_EQ(std::fetestexcept(KivFaultFlags), 0) << c.what;
    }
    KivMatrix middle = MakeMatrix(3, 3, { 1, 1, 0, 1, 1, 0, 0, 0, 1 });
    // With the zero pivot in the middle, the failure comes from the decomposition itself and names
    // division by zero.
    EXPECT_EQ(ErrorText([&] { KivLuDecompose(middle, parity); }), "Floating point/Division by zero");
}

TEST(Lu, StaleFlagsOfTheCallerDoNotFailASolve)
{
    // Volatile keeps the division at run time, so FE_DIVBYZERO is really raised before the solve
    // starts.
    volatile long double zero = 0;
    volatile long double inf = 1 / zero;
    (void)inf;
    ASSERT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
    KivMatrix a = MakeMatrix(2, 2, { 2, 0, 0, 4 });
    KivVector b = MakeVector({ 2, 2 });
    KivSolve(a, b);
    // The diagonal system gives 2 / 4 = 0.5 for the second unknown.
    EXPECT_EQ(b.Get(1), 0.5L);
}

TEST(LeastSquares, ThreeByTwo)
{
    // Minimises (x - 1)^2 + (y - 2)^2 + (x + y - 3.5)^2: x = 7/6, y = 13/6.
    KivMatrix a = MakeMatrix(3, 2, { 1, 0, 0, 1, 1, 1 });
    KivVector b = MakeVector({ 1, 2, 3.5L });
    // A 3 x 2 system is solved in the least-squares sense, and b is shrunk to the two unknowns.
    KivSolve(a, b);
    ASSERT_EQ(b.Count(), 2);
    EXPECT_NEAR(static_cast<double>(b.Get(0)), 7.0 / 6, 1e-15);
    EXPECT_NEAR(static_cast<double>(b.Get(1)), 13.0 / 6, 1e-15);

    KivMatrix n = MakeMatrix(3, 2, { 1, 2, 3, 4, 5, 6 });
    KivVector c = MakeVector({ 1, -1, 2 });
    // Replaces n by A^T A and c by A^T c: columns (1, 3, 5) and (2, 4, 6) give 35, 44 and 56, and
    // c gives 1 - 3 + 10 = 8 and 2 - 4 + 12 = 10.
    KivNormalEquations(n, c);
    EXPECT_EQ(n.Rows(), 2);
    EXPECT_EQ(c.Count(), 2);
    const long double ata[4] = { 35, 44, 44, 56 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(n.Get(i / 2, i % 2), ata[i]);
    EXPECT_EQ(c.Get(0), 8);
    EXPECT_EQ(c.Get(1), 10);
}

TEST(Cholesky, DecomposesAndSolves)
{
    KivMatrix a = MakeMatrix(2, 2, { 4, 2, 2, 3 });
    // For [[4, 2], [2, 3]]: L00 = 2, L10 = 2 / 2 = 1, L11 = sqrt(3 - 1 * 1) = sqrt 2; the diagonal
    // is returned and the entry below it is written into a.
    const KivVector p = KivCholeskyDecompose(a);
    ASSERT_EQ(p.Count(), 2);
    EXPECT_EQ(p.Get(0), 2);
    EXPECT_EQ(p.Get(1), std::sqrt(2.0L));
    EXPECT_EQ(a.Get(1, 0), 1);
    // Upper triangle and diagonal are left alone.
    EXPECT_EQ(a.Get(0, 0), 4);
    EXPECT_EQ(a.Get(0, 1), 2);
    EXPECT_EQ(a.Get(1, 1), 3);

    KivVector b = MakeVector({ 10, 11 }); // x = (1, 3)
    KivCholeskyBackSubstitute(a, p, b);
    EXPECT_NEAR(static_cast<double>(b.Get(0)), 1, 1e-15);
    EXPECT_NEAR(static_cast<double>(b.Get(1)), 3, 1e-15);
}

TEST(Solvers, ErrorTexts)
{
    struct Case {
        const char* what;
        std::function<void()> run;
        const char* text;
    };
    const Case cases[] = {
        { "indefinite",
            [] {
                // The second pivot would be 1 - 2 * 2 = -3, which has no real square root.
                KivMatrix a = MakeMatrix(2, 2, { 1, 2, 2, 1 });
                KivCholeskyDecompose(a);
            },
            "Cholesky/Require positive matrix" },
        { "NaN on the diagonal",
            [] {
                // A NaN diagonal fails the positivity test, so it gives the same text as a
                // negative one.
                KivMatrix a = MakeMatrix(1, 1, { NAN });
                KivCholeskyDecompose(a);
            },
            "Cholesky/Require positive matrix" },
        { "not square",
            [] {
                KivMatrix a = MakeMatrix(2, 3, { 1, 0, 0, 0, 1, 0 });
                KivCholeskyDecompose(a);
            },
            "Cholesky/Require square matrix" },
        // Sizes that would reach past the storage are refused.
        { "short right-hand side",
            [] {
                KivMatrix a = MakeMatrix(2, 2, { 2, 0, 0, 2 });
                KivVector b = MakeVector({ 1 });
                KivSolve(a, b);
            },
            "LU/Size mismatch" },
        { "wide LU",
            [] {
                KivMatrix a = MakeMatrix(1, 2, { 1, 2 });
                int parity;
                KivLuDecompose(a, parity);
            },
            "LU/Size mismatch" },
        { "short pivot table",
            [] {
                KivMatrix a = MakeMatrix(2, 2, { 2, 0, 0, 2 });
                KivVector b = MakeVector({ 1, 1 });
                // A one-entry pivot table for a 2 x 2 matrix is rejected before any row is read.
                KivLuBackSubstitute(a, b, { 0 });
            },
            "LU/Size mismatch" },
        { "short least-squares side",
            [] {
                KivMatrix a = MakeMatrix(3, 2, { 1, 0, 0, 1, 1, 1 });
                KivVector b = MakeVector({ 1, 2 });
                // A non-square system goes through the normal equations, so the length check is
                // reported under that name.
                KivSolve(a, b);
            },
            "Normal equations/Size mismatch" },
        { "short Cholesky diagonal",
            [] {
                KivMatrix a = MakeMatrix(2, 2, { 4, 2, 2, 3 });
                KivVector b = MakeVector({ 1, 1 });
                KivCholeskyBackSubstitute(a, MakeVector({ 2 }), b);
            },
            "Cholesky/Size mismatch" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorText(c.run), c.text) << c.what;
}
