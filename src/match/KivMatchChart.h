#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "document/KivCorrectionFile.h"
#include "match/KivMatchFit.h"
#include "match/KivChartReference.h"

class KivPicture;
class KivLabConverter;

struct KivPointD {
    double X = 0, Y = 0;
};

// Where a chart lies in a picture: a homography from chart units (patch centres at whole
// (column, row), 0 .. Columns - 1 by 0 .. Rows - 1) to picture pixels (pixel x, y at x, y).
class KivChartGeometry {
public:
    // corners: the centres of the corner patches in the order first patch (dark skin), end of
    // the first row (bluish green), last patch (black), start of the last row (white): the
    // chart's corners clockwise when it hangs upright, so any rotation of the photo works.
    // A chart may run off the picture: its patches there go unsampled. Throws KivError with a
    // message for the user when the chart lies wholly or mostly outside the picture or the
    // four do not make a usable quadrilateral.
    KivChartGeometry(const KivPointD corners[4], int rows, int columns, int width, int height);

    KivPointD Map(double u, double v) const;
    KivPointD Center(int row, int column) const { return Map(column, row); }
    // The sampling square of a patch in picture pixels, its corners in order: a square of
    // `size` patch distances (0 .. 1) around the centre, in chart units.
    void Square(int row, int column, double size, KivPointD corners[4]) const;

    // Chart units of a picture point; false where the point lies beyond the chart's horizon.
    bool Unmap(double x, double y, double& u, double& v) const;

    int Rows() const { return rows_; }
    int Columns() const { return columns_; }

private:

    int rows_, columns_;
    double h_[9] = {};   // chart units to pixels
    double inv_[9] = {}; // pixels to chart units
};

// The sampling square's mean and spread, red, green, blue, over its pixels near the
// median: a few pixels of the frame or of a neighbour at the square's edge do not count.
struct KivPatchSample {
    double Mean[3] = {};
    double Spread = 0; // the largest standard deviation of a channel
    int Pixels = 0;    // read in the square
    int Kept = 0;      // near the median
    bool Clipped = false; // a channel at 0 or 255 in more than a few of its pixels
    bool Spreads = false; // glare, a grid off its patch
};

// Default, smallest and largest sampling square, in patch distances.
constexpr double KivChartSizeDefault = 0.4;
constexpr double KivChartSizeMin = 0.1;
constexpr double KivChartSizeMax = 0.8;
// A square whose channels spread more than this (standard deviation, levels) is left out.
constexpr double KivChartSpreadLimit = 10;

KivPatchSample KivSamplePatch(const KivPicture& picture, const KivChartGeometry& geometry, int row, int column, double size);

// One line of the chart table.
struct KivChartRow {
    std::string Id, Name;
    double Sampled[3] = {};   // in the picture's encoding, red, green, blue
    double Reference[3] = {};
    double After[3] = {};     // the correction fitted without this patch, at its sampled color
    double Matrix[3] = {};    // the 3 x 3 matrix plus offset fitted without this patch
    // ΔE2000 against the reference's published Lab; NaN where the patch has no pixels.
    double DeltaBefore = 0;   // sampled
    double DeltaAfter = 0;    // after: fitted without the patch (leave-one-out)
    double DeltaMatrix = 0;   // the same for the best 3 x 3 matrix plus offset
    bool Usable = false;
    bool HasPixels = false;   // it has pixels: a left-out patch is judged by the fit of the others
    std::string Why;          // why a patch is left out: "clipped", "spread", "outside", "disagrees"
    KivPatchSample Sample;
};

struct KivChartMatch {
    std::vector<KivChartRow> Rows; // row by row, as the reference lists the patches
    int Usable = 0;
    int Sampled = 0; // patches with pixels; the means and maxima cover them all
    double MeanBefore = NAN, MaxBefore = NAN;
    double MeanAfter = NAN, MaxAfter = NAN;   // leave-one-out
    double MeanMatrix = NAN, MaxMatrix = NAN; // leave-one-out of the 3 x 3 matrix plus offset
    // The anchors as the data set them, and the correction: the five fixed pairs, then one
    // pair per usable patch. Empty pairs and Problem set when no correction can be made.
    KivMatchAnchors Anchors;
    KivCorrection Correction;
    // The correction carries the patches where the 3 x 3 matrix does: it scored better by
    // leave-one-out than the pairs' own fit.
    bool UsesMatrix = false;
    std::string Problem;
};

// Fewest usable patches a chart match works with.
constexpr int KivChartMinUsable = 6;

// How the correction is fitted to the patches; the defaults did best by leave-one-out.
struct KivChartFit {
    // The five fixed pairs where the matrix of all the patches carries the corners of the
    // cube; else where a matrix of the patches near each corner does.
    bool GlobalAnchors = true;
    // Pairs where the matrix carries the points of a coarse lattice of the cube that lie far
    // from every patch: between and beyond the patches the correction follows the matrix.
    bool MatrixGuides = false;
    // Patches the matrix of the others misses far more than the rest are left out.
    bool LeaveOutDisagreeing = true;
};

KivChartMatch KivMatchChart(const KivPicture& picture, const KivChartGeometry& geometry,
    const KivChartReference& reference, double size, const KivLabConverter& lab, const KivChartFit& fit = {});

// The table as plain text: one line per patch, then the means and maxima.
std::string KivFormatChartTable(const KivChartMatch& match);

// "chart: 24 patches, 22 used; mean dE2000 before 9.31, leave-one-out 1.20, 3x3 matrix 2.41";
// empty when the match made no correction.
std::string KivFormatChartSummary(const KivChartMatch& match);

// The corner order checked against the patches' colors. Each of the eight orders of the
// four points going round (any start, either way) samples the chart; the one whose colors a
// 3 x 3 matrix plus offset carries best onto the reference is the chart's, provided its
// lightest reference patch samples lighter than its darkest.
struct KivChartOrientation {
    KivPointD Corners[4];     // in the chart's order
    bool Reordered = false;   // differs from the order given
    double Misfit = NAN;      // root-mean-square residual of that matrix, levels
    double GivenMisfit = NAN; // the same for the order given
    std::string Problem;      // why no order fits; the corners are then as given
};
KivChartOrientation KivOrientChart(const KivPicture& picture, const KivPointD corners[4],
    const KivChartReference& reference, double size);

// "X1,Y1,X2,Y2,X3,Y3,X4,Y4", as --corners takes them, to a tenth of a pixel.
std::string KivFormatCorners(const KivPointD corners[4]);
