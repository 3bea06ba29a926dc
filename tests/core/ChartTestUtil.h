#pragma once
// The chart tests' shared pieces: one sRGB converter and the chart's colors for the photos.
#include <array>
#include <vector>

#include "match/KivChartReference.h"
#include "match/KivMatchLab.h"

namespace kivtest {

inline const KivLabConverter& Lab()
{
    static const KivLabConverter lab;
    return lab;
}

inline std::vector<std::array<double, 3>> Colors(const KivChartReference& chart)
{
    std::vector<std::array<double, 3>> colors;
    for (const KivChartPatch& p : chart.Patches)
        colors.push_back({ p.Rgb[0], p.Rgb[1], p.Rgb[2] });
    return colors;
}

} // namespace kivtest
