#include "engine/KivRender.h"

#include <cmath>

#include "base/KivError.h"
#include "base/KivFloat.h"
#include "engine/KivSolvers.h"

namespace {

inline long double Kernel(long double s) { return s > 0 ? s * logl(s) : 0.0L; }

} // namespace

bool KivThinPlateSpline::Fit(const KivMatrix& points, const KivVector& values, const KivVector* diagonal)
{
    d = points.Columns();
    n = points.Rows();
    // Evaluate reads the points as packed extended values, hence the type check; a
    // short diagonal would be read past its end.
    if (d < 1 || n < d + 2 || values.Count() != n || points.Type() != KivTypeExtended
        || (diagonal != nullptr && diagonal->Count() < n))
        return false;

    try {
        KivClearFaults();
        Points = points;
        const KivVector v = values; // values may be one of our own fields

        KivMatrix V(n, 1);
        for (int i = 0; i < n; ++i)
            V.Set(i, 0, v.Get(i));

        // K is symmetric and the squared differences are the same either way round,
        // so each kernel value is computed once.
        KivMatrix K(n, n);
        for (int i = 0; i < n; ++i) {
            K.Set(i, i, diagonal != nullptr ? diagonal->Get(i) : 0.0L);
            for (int j = i + 1; j < n; ++j) {
                long double s = 0;
                for (int k = 0; k < d; ++k) {
                    const long double t = Points.Get(i, k) - Points.Get(j, k);
                    s += t * t;
                }
                const long double u = Kernel(s);
                K.Set(i, j, u);
                K.Set(j, i, u);
            }
        }

        KivMatrix P(n, d + 1);
        for (int i = 0; i < n; ++i) {
            P.Set(i, 0, 1);
            for (int k = 0; k < d; ++k)
                P.Set(i, k + 1, Points.Get(i, k));
        }
        // The solvers clear the fault flags on entry, so faults so far are collected first.
        KivCheckFaults();

        KivMatrix work = K;
        const KivMatrix Kinv = KivInverse(work);
        const KivMatrix PtKinv = Transpose(P) * Kinv;
        KivMatrix A = PtKinv * P;
        const KivMatrix r = PtKinv * V;
        Affine = BlockToVector(r, 0, r.Rows() - 1, 0, r.Columns() - 1);
        KivCheckFaults();
        KivSolve(A, Affine);

        Weights = v - P * Affine;
        KivCheckFaults();
        KivSolve(K, Weights);
        KivCheckFaults();
        // A NaN in the input passes the solvers without a fault; such a fit is no fit.
        bool finite = true;
        for (int i = 0; i < n; ++i)
            finite = finite && std::isfinite(Weights.Get(i));
        for (int i = 0; i <= d; ++i)
            finite = finite && std::isfinite(Affine.Get(i));
        if (finite)
            return true;
    } catch (...) {
        // Solver errors, faults and exhausted memory all just mean no fit.
        KivClearFaults();
    }
    d = 0;
    n = 0;
    return false;
}

long double KivThinPlateSpline::Evaluate(long double x, long double y, long double z) const
{
    // Containers that do not match n (a fit refused for invalid input) are never read past their end.
    if (d != 3 || n > Weights.Count() || n > Points.Rows() || Points.Columns() < 3 || Affine.Count() < 4)
        return 0;
    long double f = Affine.Get(0);
    f += Affine.Get(1) * x;
    f += Affine.Get(2) * y;
    f += Affine.Get(3) * z;
    const std::uint8_t* w = Weights.RawElement(0);
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* p = Points.RawRow(i);
        const long double dx = KivLoadExtended(p) - x;
        const long double dy = KivLoadExtended(p + 10) - y;
        const long double dz = KivLoadExtended(p + 20) - z;
        const long double s = dx * dx + dy * dy + dz * dz;
        f += Kernel(s) * KivLoadExtended(w + 10L * i);
    }
    return f;
}
