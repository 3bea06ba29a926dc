#pragma once
#include <string>

#include "match/KivMatchChart.h"

class KivPicture;
struct KivChartReference;

// A chart found in a picture without clicks: the centres of its corner patches in the
// chart's order (as KivOrientChart puts them), ready for KivChartGeometry.
struct KivChartFound {
    bool Found = false;
    KivPointD Corners[4];
    int Patches = 0;      // patches seen as such on the grid found
    double Misfit = NAN;  // KivOrientChart's misfit of the colors at these corners
    std::string Problem;  // why none was found
};

// Looks for the reference's grid of patches: uniform regions of a similar size and shape
// lying on one grid (any rotation, perspective, some of them hidden or off the picture),
// whose colors a 3 x 3 matrix plus offset carries onto the reference. The picture is read
// at a reduced size; a chart of about 1 % of a photo is found.
KivChartFound KivFindChart(const KivPicture& picture, const KivChartReference& reference);
