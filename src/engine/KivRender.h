#pragma once
#include "base/KivMatrix.h"

// Thin-plate spline over d coordinates: U(s) = s ln s of the squared distance s,
// plus an affine part.
class KivThinPlateSpline {
public:
    // Fits through n control points (rows of points, code 0) with the given values;
    // diagonal may be null. Returns false on failure (see the failure rules: invalid
    // input leaves d and n as read; any later error leaves d = n = 0).
    bool Fit(const KivMatrix& points, const KivVector& values, const KivVector* diagonal = nullptr);
    // Value at (x, y, z); the spline must be fitted with d = 3. Reads the spline only,
    // so any number of threads may evaluate one spline at once.
    long double Evaluate(long double x, long double y, long double z) const;

    int d = 0;
    int n = 0;
    KivMatrix Points;  // n x d copy of the control points of the last fit
    KivVector Weights; // n kernel weights
    KivVector Affine;  // d + 1: constant term, then one per coordinate
};
