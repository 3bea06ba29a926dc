#pragma once
// The chart tests' shared pieces: one sRGB converter and the chart's colors for the photos.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <lcms2.h>

#include "MatchTestUtil.h"
#include "match/KivChartReference.h"
#include "match/KivMatchLab.h"
#include "picture/KivPicture.h"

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

// A Display P3 profile as phones embed it: P3 primaries, D65 white, the sRGB tone curve.
inline std::vector<std::uint8_t> DisplayP3Profile()
{
    cmsCIExyY white { 0.3127, 0.3290, 1 };
    cmsCIExyYTRIPLE primaries { { 0.680, 0.320, 1 }, { 0.265, 0.690, 1 }, { 0.150, 0.060, 1 } };
    const double srgbCurve[5] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = { curve, curve, curve };
    cmsHPROFILE p3 = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p3, nullptr, &size);
    std::vector<std::uint8_t> icc(size);
    cmsSaveProfileToMem(p3, icc.data(), &size);
    cmsCloseProfile(p3);
    return icc;
}

// The chart's published L*a*b* encoded through a profile, each patch `side` pixels square on
// an upright grid, under a cast (a tone curve of 1.1 and red lowered, blue raised).
inline KivPicture ChartInProfile(const KivChartReference& chart, const std::vector<std::uint8_t>& icc, int side)
{
    cmsHPROFILE own = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toOwn = cmsCreateTransform(lab, TYPE_Lab_DBL, own, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    KivPicture photo(chart.Columns * side, chart.Rows * side);
    for (int y = 0; y < photo.Height(); ++y)
        for (int x = 0; x < photo.Width(); ++x) {
            const double* l = chart.At(y / side, x / side).Lab;
            const cmsCIELab in { l[0], l[1], l[2] };
            double out[3];
            cmsDoTransform(toOwn, &in, out, 1);
            const double cast[3] = { 0.86, 1, 1.08 };
            for (int c = 0; c < 3; ++c)
                out[c] = 255 * std::pow(std::clamp(out[c], 0.0, 1.0), 1.1) * cast[c];
            PutPixel(photo, x, y, out);
        }
    cmsDeleteTransform(toOwn);
    cmsCloseProfile(lab);
    cmsCloseProfile(own);
    return photo;
}

} // namespace kivtest
