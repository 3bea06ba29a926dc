/*
 * Wraps lcms2 transforms between a picture's RGB encoding and Lab D50, using either the picture's
 * own RGB ICC profile or the built-in sRGB profile. Build makes three transforms (doubles each
 * way, plus 8-bit blue-green-red rows to 16-bit Lab) and closes the profiles straight after, since
 * a transform keeps what it needs. Release deletes whichever transforms exist and serves both the
 * destructor and a failed Build. KivDeltaE2000 compares two Lab values with lcms2's CIEDE2000.
 */
#include "match/KivMatchLab.h"

#include <algorithm>

#include <lcms2.h>

#include "base/KivError.h"

namespace {

cmsHTRANSFORM Transform(cmsHPROFILE from, cmsUInt32Number fromFormat, cmsHPROFILE to, cmsUInt32Number toFormat)
{
    return cmsCreateTransform(from, fromFormat, to, toFormat, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
}

} // namespace

KivLabConverter::KivLabConverter() { Build(nullptr); }

KivLabConverter::KivLabConverter(const std::vector<std::uint8_t>& icc)
{
    // An unreadable profile yields null here and falls through to sRGB; non-RGB profiles and
    // device links are closed and dropped the same way.
    cmsHPROFILE own = icc.empty() ? nullptr : cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (own && (cmsGetColorSpace(own) != cmsSigRgbData || cmsGetDeviceClass(own) == cmsSigLinkClass)) {
        cmsCloseProfile(own);
        own = nullptr;
    }
    try {
        Build(own);
        // Build closes the profile it is given whether or not it throws, so own is never closed a
        // second time on either path.
        profiled_ = own != nullptr;
    } catch (const KivError&) {
        // A profile lcms2 reads but cannot build transforms from: the picture is taken as sRGB.
        Build(nullptr);
    }
}

void KivLabConverter::Build(void* profile)
{
    cmsHPROFILE rgb = profile ? static_cast<cmsHPROFILE>(profile) : cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr); // D50
    if (rgb && lab) {
        toLab_ = Transform(rgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL);
        toRgb_ = Transform(lab, TYPE_Lab_DBL, rgb, TYPE_RGB_DBL);
        rowToLab_ = Transform(rgb, TYPE_BGR_8, lab, TYPE_Lab_16);
    }
    if (rgb)
        cmsCloseProfile(rgb);
    if (lab)
        cmsCloseProfile(lab);
    // A single null transform, including one caused by a failed profile, tears down the others, so
    // a failed Build leaves no partial state.
    if (!toLab_ || !toRgb_ || !rowToLab_) {
        Release();
        throw KivError("Match/Color transforms");
    }
}

KivLabConverter::~KivLabConverter() { Release(); }

void KivLabConverter::Release()
{
    // Pointers to the members let each one be nulled, so a second Release, such as the destructor
    // after a failed Build, deletes nothing twice.
    for (void** transform : { &toLab_, &toRgb_, &rowToLab_ })
        if (*transform) {
            cmsDeleteTransform(static_cast<cmsHTRANSFORM>(*transform));
            *transform = nullptr;
        }
}

KivLab KivLabConverter::ToLab(const double rgb[3]) const
{
    // TYPE_RGB_DBL expects 0 .. 1, so 128 becomes 128 / 255 ≈ 0.502.
    const double in[3] = { std::clamp(rgb[0], 0.0, 255.0) / 255, std::clamp(rgb[1], 0.0, 255.0) / 255,
        std::clamp(rgb[2], 0.0, 255.0) / 255 };
    cmsCIELab out;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(toLab_), in, &out, 1);
    return { out.L, out.a, out.b };
}

void KivLabConverter::ToRgb(const KivLab& lab, double rgb[3]) const
{
    const cmsCIELab in { lab.L, lab.a, lab.b };
    double out[3];
    cmsDoTransform(static_cast<cmsHTRANSFORM>(toRgb_), &in, out, 1);
    for (int c = 0; c < 3; ++c)
        rgb[c] = std::clamp(out[c] * 255, 0.0, 255.0);
}

void KivLabConverter::RowToLab16(const std::uint8_t* bgr, std::uint16_t* lab, int count) const
{
    cmsDoTransform(static_cast<cmsHTRANSFORM>(rowToLab_), bgr, lab, static_cast<cmsUInt32Number>(count));
}

KivLab KivLabConverter::FromLab16(const std::uint16_t* lab)
{
    cmsCIELab out;
    cmsLabEncoded2Float(&out, lab);
    return { out.L, out.a, out.b };
}

double KivDeltaE2000(const KivLab& x, const KivLab& y)
{
    const cmsCIELab a { x.L, x.a, x.b };
    const cmsCIELab b { y.L, y.a, y.b };
    return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
}
