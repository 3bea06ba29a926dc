#pragma once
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
    // Throws KivError with a message for the user when a corner lies outside the picture or
    // the four do not make a usable quadrilateral.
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

// The sampling square's mean and spread, red, green, blue.
struct KivPatchSample {
    double Mean[3] = {};
    double Spread = 0; // the largest standard deviation of a channel
    int Pixels = 0;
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
    double DeltaBefore = 0;   // ΔE2000 sampled - reference
    double DeltaAfter = 0;    // ΔE2000 after - reference (leave-one-out)
    double DeltaMatrix = 0;   // the same for the best 3 x 3 matrix plus offset
    bool Usable = false;
    std::string Why;          // why a patch is left out: "clipped", "spread", "outside"
    KivPatchSample Sample;
};

struct KivChartMatch {
    std::vector<KivChartRow> Rows; // row by row, as the reference lists the patches
    int Usable = 0;
    double MeanBefore = 0, MaxBefore = 0;
    double MeanAfter = 0, MaxAfter = 0;   // leave-one-out
    double MeanMatrix = 0, MaxMatrix = 0; // leave-one-out of the 3 x 3 matrix plus offset
    // The anchors as the data set them, and the correction: the five fixed pairs, then one
    // pair per usable patch. Empty pairs and Problem set when no correction can be made.
    KivMatchAnchors Anchors;
    KivCorrection Correction;
    std::string Problem;
};

// Fewest usable patches a chart match works with.
constexpr int KivChartMinUsable = 6;

KivChartMatch KivMatchChart(const KivPicture& picture, const KivChartGeometry& geometry,
    const KivChartReference& reference, double size, const KivLabConverter& lab);

// The table as plain text: one line per patch, then the means and maxima.
std::string KivFormatChartTable(const KivChartMatch& match);
