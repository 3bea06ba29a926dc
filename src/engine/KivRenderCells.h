#pragma once
#include <cstdint>
#include <vector>

#include "engine/KivFit.h"
#include "engine/KivRenderOutput.h"

// Spline coordinate of a channel value: 0 .. 255 onto 0.25 .. 0.75.
long double KivRenderCoordinate(int c);
// The same for a channel value between the bytes (limited to 0 .. 255 as well).
long double KivRenderCoordinate(long double c);

// Spline value wanted for a channel value under a gamma; the value is not clamped.
long double KivRenderTarget(int c, long double gamma);

// The three splines of a render at the corner colours of the cube's cells: cell (red
// index), row (green index), plane (blue index), each index shifted to a channel value.
class KivRenderCells {
public:
    KivRenderCells(const KivFitted& fitted, int bits);
    // Cells at any channel values: index k of each axis stands for coordinates[k].
    KivRenderCells(const KivFitted& fitted, const std::vector<long double>& coordinates);

    // Values of splines 0, 1 and 2, bit for bit as KivThinPlateSpline::Evaluate gives
    // them. The splines share their control points, so each kernel value is computed once.
    void Exact(int plane, int row, int cell, long double f[3]) const;

    // Double-precision values, each within Bound(c) of Exact. Only when HasEstimate().
    // With kernels, also each point's kernel value, one per point of the splines.
    void Estimate(int plane, int row, int cell, double f[3], double* kernels = nullptr) const;
    bool HasEstimate() const { return estimate_; }
    long double Bound(int c) const { return bound_[c]; }

    // The same at any coordinates x (red), y (green), z (blue), for colors off the grid.
    // ExactAt is bit for bit what Exact gives at grid coordinates of those values.
    void ExactAt(long double x, long double y, long double z, long double f[3]) const;
    // Estimate at the coordinates rounded to double; within Bound(c) of ExactAt like
    // Estimate. Only when HasEstimate().
    void EstimateAt(double x, double y, double z, double f[3]) const;
    double BoundD(int c) const { return boundD_[c]; }

    // Output bytes of splines 0, 1 and 2 (blue, green, red): from the estimate when it
    // settles all three, else from the exact values.
    void Bytes(
        int plane, int row, int cell, const KivRenderChannelOutput* const outputs[3], std::uint8_t bytes[3]) const;
    // The same, with a memo of exact bytes for each output.
    void Bytes(int plane, int row, int cell, const KivRenderChannelOutput* const outputs[3], std::uint8_t bytes[3],
        KivExactByteMemo* const memos[3]) const;

private:
    bool ExactWithoutLogl(
        int plane, int row, int cell, const int settled[3], const double* kernels, long double f[3]) const;
    void Prepare();
    bool SharePoints();
    void PrepareEstimate();

    const KivFitted& fitted_;
    int size_;
    int n_ = 0;
    bool shared_ = false;
    bool estimate_ = false;
    std::vector<long double> coordinate_;
    std::vector<long double> points_; // n x 3
    std::vector<long double> weights_; // n x 3, spline by spline within a point
    long double affine_[3][4] = {};
    std::vector<long double> squares_[3]; // per axis: [cell index][point] squared difference

    std::vector<double> coordinateD_;
    std::vector<double> pointsD_;
    std::vector<double> weightsD_;
    double affineD_[3][4] = {};
    std::vector<double> squaresD_[3];
    long double bound_[3] = {};
    double boundD_[3] = {};
};
