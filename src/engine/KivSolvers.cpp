/*
 * Solves dense linear systems of extended-precision matrices in place. Square systems and inverses
 * use Crout LU with scaled partial pivoting, and overdetermined systems use normal equations plus
 * Cholesky for least squares. The LU work runs on a Dense copy of the leading n×n block, which is
 * stored back afterwards, while the normal-equation and Cholesky steps read and write the matrix
 * directly. The LU and Cholesky entries clear the floating-point fault state first and call
 * KivCheckFaults after the arithmetic, so a division by zero surfaces as a KivError. Each
 * decomposition must precede its back substitution, on the same matrix and with the same pivot
 * table or diagonal.
 */
#include "engine/KivSolvers.h"

#include <cmath>

#include "base/KivError.h"
#include "base/KivFloat.h"

namespace {

// The packed 10-byte elements cost a copy per access; the O(n^3) loops run on an
// unpacked square copy instead. Loads and stores of the 80-bit values are exact, so
// the arithmetic is the same.
struct Dense {
    int n = 0;
    std::vector<long double> v;

    // Takes n from the column count and copies only rows 0..n-1, so extra rows of a taller matrix
    // are neither read here nor written back by StoreInto.
    explicit Dense(const KivMatrix& a)
        : n(a.Columns())
        , v(static_cast<std::size_t>(n) * n)
    {
        for (int i = 0; i < n; ++i) {
            const std::uint8_t* row = a.RawRow(i);
            long double* out = Row(i);
            for (int j = 0; j < n; ++j)
                out[j] = KivLoadExtended(row + 10L * j);
        }
    }
    long double* Row(int i) { return v.data() + static_cast<std::size_t>(i) * n; }
    const long double* Row(int i) const { return v.data() + static_cast<std::size_t>(i) * n; }
    void StoreInto(KivMatrix& a) const
    {
        for (int i = 0; i < n; ++i) {
            std::uint8_t* row = a.RawRow(i);
            const long double* in = Row(i);
            for (int j = 0; j < n; ++j)
                KivStoreExtended(row + 10L * j, in[j]);
        }
    }
};

void RequireExtended(const KivMatrix& a, const char* text)
{
    if (a.Type() != KivTypeExtended)
        throw KivError(text);
}

// Factors a in place into a unit lower triangle L, held below the diagonal, and U, held on and
// above it. pivots[j] is the row swapped with row j, and parity flips once per swap.
std::vector<int> Decompose(Dense& a, int& parity)
{
    const int n = a.n;
    std::vector<long double> scale(n);
    parity = 1;
    for (int i = 0; i < n; ++i) {
        const long double* row = a.Row(i);
        long double big = 0;
        for (int j = 0; j < n; ++j) {
            const long double t = std::fabs(row[j]);
            if (t > big)
                big = t;
        }
        if (big == 0)
            throw KivError("LU/Singular");
        // Each row is weighed by 1/max|entry|, so the pivot choice does not depend on how a row
        // happens to be scaled; a row of zeros throws at once.
        scale[i] = 1 / big;
    }
    std::vector<int> pivots(n);
    // Column j is worked on in a contiguous copy: the inner sums walk down the column.
    std::vector<long double> column(n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i)
            column[i] = a.Row(i)[j];
        // Rows above the diagonal get their U entries by subtracting the already finished part of
        // column j times row i of L.
        for (int i = 0; i < j; ++i) {
            const long double* row = a.Row(i);
            long double sum = column[i];
            for (int k = 0; k < i; ++k)
                sum -= row[k] * column[k];
            column[i] = sum;
            a.Row(i)[j] = sum;
        }
        long double big = 0;
        int pivot = j;
        for (int i = j; i < n; ++i) {
            long double* row = a.Row(i);
            long double sum = column[i];
            for (int k = 0; k < j; ++k)
                sum -= row[k] * column[k];
            row[j] = sum;
            const long double t = scale[i] * std::fabs(sum);
            // With >=, a later row wins a tie: scaled values of 0.5 in rows j and j+2 pick row
            // j+2. An all-zero column picks the last row and leaves zero on the diagonal.
            if (t >= big) {
                big = t;
                pivot = i;
            }
        }
        if (pivot != j) {
            long double* p = a.Row(pivot);
            long double* q = a.Row(j);
            for (int k = 0; k < n; ++k)
                std::swap(p[k], q[k]);
            parity = -parity;
            // Row j's scale moves with its row to the pivot position, and scale[j] is never read
            // again.
            scale[pivot] = scale[j];
        }
        pivots[j] = pivot;
        // The last column has no rows below it to divide, so a zero last pivot is only met by the
        // division in BackSubstitute.
        if (j < n - 1) {
            const long double r = 1 / a.Row(j)[j];
            // A zero pivot ends the decomposition here rather than spreading infinities.
            KivCheckFaults();
            for (int i = j + 1; i < n; ++i)
                a.Row(i)[j] *= r;
        }
    }
    KivCheckFaults();
    return pivots;
}

// Solves L U x = b in place. The forward pass replays the row swaps in Decompose's order, and the
// backward pass divides by U's diagonal.
void BackSubstitute(const Dense& a, long double* b, const std::vector<int>& pivots)
{
    const int n = a.n;
    int first = -1;
    for (int i = 0; i < n; ++i) {
        const int p = pivots[i];
        long double s = b[p];
        b[p] = b[i];
        // Until the first nonzero permuted entry, every earlier b[j] is zero, so sums start at
        // first; if the permuted entries are zero up to row 3, rows 0..2 skip their sums.
        if (first >= 0) {
            const long double* row = a.Row(i);
            for (int j = first; j < i; ++j)
                s -= row[j] * b[j];
        } else if (s != 0) {
            first = i;
        }
        b[i] = s;
    }
    for (int i = n - 1; i >= 0; --i) {
        const long double* row = a.Row(i);
        long double s = b[i];
        for (int j = i + 1; j < n; ++j)
            s -= row[j] * b[j];
        b[i] = s / row[i];
    }
}

void CheckLuSizes(const KivMatrix& a, const KivVector& b, const std::vector<int>& pivots)
{
    const int n = a.Columns();
    if (a.Type() != KivTypeExtended || b.Type() != KivTypeExtended || a.Rows() < n || b.Count() < n
        || static_cast<int>(pivots.size()) < n)
        throw KivError("LU/Size mismatch");
    // Pivot entries must lie in 0..n-1 so that the swaps in BackSubstitute stay inside b.
    for (int i = 0; i < n; ++i)
        if (pivots[i] < 0 || pivots[i] >= n)
            throw KivError("LU/Size mismatch");
}

void RequireLuInput(const KivMatrix& a)
{
    RequireExtended(a, "LU/Size mismatch");
    if (a.Rows() < a.Columns())
        throw KivError("LU/Size mismatch");
}

// Decomposes the dense copy of a and stores the factors back into a; on failure a is
// left partly decomposed, as far as the work got.
std::vector<int> DecomposeStored(KivMatrix& a, Dense& dense, int& parity)
{
    parity = 1;
    std::vector<int> pivots;
    try {
        pivots = Decompose(dense, parity);
    } catch (...) {
        dense.StoreInto(a);
        throw;
    }
    dense.StoreInto(a);
    return pivots;
}

} // namespace

std::vector<int> KivLuDecompose(KivMatrix& a, int& parity)
{
    RequireLuInput(a);
    KivClearFaults();
    Dense dense(a);
    return DecomposeStored(a, dense, parity);
}

void KivLuBackSubstitute(const KivMatrix& a, KivVector& b, const std::vector<int>& pivots)
{
    CheckLuSizes(a, b, pivots);
    KivClearFaults();
    const Dense dense(a);
    const int n = dense.n;
    // Only the first n entries of b are solved and written back, and any further entries keep
    // their values.
    std::vector<long double> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = b.Get(i);
    BackSubstitute(dense, x.data(), pivots);
    for (int i = 0; i < n; ++i)
        b.Set(i, x[i]);
    // A zero last pivot, which Decompose does not divide by, surfaces here as a division fault.
    KivCheckFaults();
}

KivMatrix KivInverse(KivMatrix& a)
{
    RequireLuInput(a);
    KivClearFaults();
    Dense dense(a);
    int parity = 1;
    const std::vector<int> pivots = DecomposeStored(a, dense, parity);
    const int n = dense.n;
    KivMatrix result(n, n);
    std::vector<long double> column(n);
    // Column i of the inverse solves A x = e_i, so each column costs one back substitution on the
    // shared factors; for n=3 and i=1 the right side is (0,1,0).
    for (int i = 0; i < n; ++i) {
        std::fill(column.begin(), column.end(), 0.0L);
        column[i] = 1;
        BackSubstitute(dense, column.data(), pivots);
        for (int r = 0; r < n; ++r)
            result.Set(r, i, column[r]);
    }
    KivCheckFaults();
    return result;
}

void KivNormalEquations(KivMatrix& a, KivVector& b)
{
    const int rows = a.Rows();
    const int n = a.Columns();
    if (a.Type() != KivTypeExtended || b.Type() != KivTypeExtended || rows < n || b.Count() < rows)
        throw KivError("Normal equations/Size mismatch");
    // work keeps A^T b so that b can hold one column of A^T A at a time below.
    KivVector work(n);
    for (int j = 0; j < n; ++j) {
        long double sum = 0;
        for (int k = 0; k < rows; ++k)
            sum += a.Get(k, j) * b.Get(k);
        work.Set(j, sum);
    }
    // Column j of a is overwritten only after its products with columns j..n-1 are taken, and the
    // columns to its right still hold A. Entries above the diagonal are copied from rows filled in
    // earlier passes, which already hold the symmetric values.
    for (int j = 0; j < n; ++j) {
        for (int k = j; k < n; ++k) {
            long double sum = 0;
            for (int l = 0; l < rows; ++l)
                sum += a.Get(l, j) * a.Get(l, k);
            b.Set(k, sum);
        }
        for (int i = 0; i < j; ++i)
            a.Set(i, j, a.Get(j, i));
        for (int i = j; i < n; ++i)
            a.Set(i, j, b.Get(i));
    }
    for (int j = 0; j < n; ++j)
        b.Set(j, work.Get(j));
    // The counts shrink last because every row of a and b had to stay readable for the sums.
    b.SetCount(n);
    a.SetRows(n);
}

// Reads only the diagonal and upper triangle of a and writes L's strict lower part below it, so
// the upper triangle survives. For [[4,2],[2,5]] the diagonal is (2,2) and a(1,0) becomes 1.
KivVector KivCholeskyDecompose(KivMatrix& a)
{
    if (a.Rows() != a.Columns())
        throw KivError("Cholesky/Require square matrix");
    RequireExtended(a, "Cholesky/Size mismatch");
    KivClearFaults();
    const int n = a.Columns();
    KivVector p(n);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            long double s = a.Get(i, j);
            for (int k = i - 1; k >= 0; --k)
                s -= a.Get(i, k) * a.Get(j, k);
            if (i == j) {
                // Also refuses a NaN sum.
                if (!(s > 0))
                    throw KivError("Cholesky/Require positive matrix");
                p.Set(i, std::sqrt(s));
            } else {
                a.Set(j, i, s / p.Get(i));
            }
        }
    KivCheckFaults();
    return p;
}

void KivCholeskyBackSubstitute(const KivMatrix& a, const KivVector& diagonal, KivVector& b)
{
    // The size comes from b, so a and diagonal may be larger than the system.
    const int n = b.Count();
    if (a.Type() != KivTypeExtended || diagonal.Type() != KivTypeExtended || b.Type() != KivTypeExtended || a.Rows() < n
        || a.Columns() < n || diagonal.Count() < n)
        throw KivError("Cholesky/Size mismatch");
    KivClearFaults();
    for (int i = 0; i < n; ++i) {
        long double s = b.Get(i);
        for (int k = i - 1; k >= 0; --k)
            s -= a.Get(i, k) * b.Get(k);
        b.Set(i, s / diagonal.Get(i));
    }
    // This pass solves L^T x = y, reading column i of L as a(k,i) for k>i.
    for (int i = n - 1; i >= 0; --i) {
        long double s = b.Get(i);
        for (int k = i + 1; k < n; ++k)
            s -= a.Get(k, i) * b.Get(k);
        b.Set(i, s / diagonal.Get(i));
    }
    KivCheckFaults();
}

void KivSolve(KivMatrix& a, KivVector& b)
{
    // With more rows than columns, the least-squares path relies on A^T A being positive definite,
    // and the Cholesky step throws when it is not. Fewer rows than columns fail in RequireLuInput.
    if (a.Rows() > a.Columns()) {
        KivNormalEquations(a, b);
        const KivVector diagonal = KivCholeskyDecompose(a);
        KivCholeskyBackSubstitute(a, diagonal, b);
        return;
    }
    int parity = 1;
    const std::vector<int> pivots = KivLuDecompose(a, parity);
    KivLuBackSubstitute(a, b, pivots);
}
