#pragma once
#include <vector>

#include "base/KivMatrix.h"

// Linear solvers on code-0 matrices and vectors, in place. A zero pivot is a
// division by zero: it ends the operation with a KivError ("Floating point/...").

// Crout LU with implicit partial pivoting; returns the pivot table and sets parity.
std::vector<int> KivLuDecompose(KivMatrix& a, int& parity);
void KivLuBackSubstitute(const KivMatrix& a, KivVector& b, const std::vector<int>& pivots);
// Inverse of a square matrix; a is left holding its LU factors.
KivMatrix KivInverse(KivMatrix& a);
// a (r x n) becomes a^T a (n x n), b becomes a^T b (count n).
void KivNormalEquations(KivMatrix& a, KivVector& b);
// Returns the diagonal of the factor; the strict lower triangle of a receives the rest.
KivVector KivCholeskyDecompose(KivMatrix& a);
void KivCholeskyBackSubstitute(const KivMatrix& a, const KivVector& diagonal, KivVector& b);
// b becomes the solution of a x = b (least squares when a has more rows than columns).
void KivSolve(KivMatrix& a, KivVector& b);
