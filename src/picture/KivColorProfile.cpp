/*
 * Wraps lcms2 for display color management and for building profiles. Each function that opens or
 * builds a profile calls InitializeOnce first and holds profiles in the Profile pointer, so every
 * profile is closed on every return path. A picture's profile comes from its embedded ICC bytes,
 * or else from the EXIF Adobe RGB flag. KivDisplayTransform::Create turns that profile into a
 * perceptual BGR-to-BGR transform to the display profile, unless the source already matches sRGB.
 * The other functions name a profile, save built matrix profiles as bytes, and judge whether given
 * ICC bytes can be used.
 */
#include "picture/KivColorProfile.h"

#include <cmath>
#include <mutex>

#include <lcms2.h>

#include "picture/KivPicture.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMeta.h"

namespace {

// lcms2 prints nothing itself, but a handler keeps any later default from doing so.
void QuietLcms(cmsContext, cmsUInt32Number, const char*) { }

void InitializeOnce()
{
    static std::once_flag once;
    // The handler is installed once per process, however many threads call in.
    std::call_once(once, [] { cmsSetLogErrorHandler(QuietLcms); });
}

struct ProfileCloser {
    void operator()(void* profile) const
    {
        if (profile)
            cmsCloseProfile(profile);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Empty bytes give a null profile, and so do bytes that lcms2 cannot parse.
Profile OpenProfile(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return nullptr;
    return Profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// An RGB matrix profile of the white point and primaries (x, y each) with one curve for all channels.
Profile MatrixProfile(const double xy[8], cmsToneCurve* curve, const char* description)
{
    // A null curve, for example from a failed build, gives a null profile.
    if (!curve)
        return nullptr;
    const cmsCIExyY white = { xy[0], xy[1], 1.0 };
    const cmsCIExyYTRIPLE primaries = { { xy[2], xy[3], 1.0 }, { xy[4], xy[5], 1.0 }, { xy[6], xy[7], 1.0 } };
    cmsToneCurve* curves[3] = { curve, curve, curve };
    Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
    // The curve is freed here whether or not the profile was built, so callers hand over ownership
    // of it.
    cmsFreeToneCurve(curve);
    if (profile) {
        cmsMLU* text = cmsMLUalloc(nullptr, 1);
        if (text) {
            cmsMLUsetASCII(text, "en", "US", description);
            cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, text);
            cmsMLUfree(text);
        }
    }
    return profile;
}

Profile AdobeRgb()
{
    // Adobe RGB (1998): D65 white, its primaries, a pure gamma of 563/256.
    const double xy[8] = { 0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06 };
    return MatrixProfile(xy, cmsBuildGamma(nullptr, 563.0 / 256.0), "Adobe RGB (1998)");
}

// Calls lcms2 twice: the first call has no buffer and asks for the size, the second fills the
// buffer. Any failure, or a null profile, gives empty bytes.
std::vector<std::uint8_t> Saved(const Profile& profile)
{
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0)
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

// The picture's own profile: embedded, or Adobe RGB when EXIF alone declares it.
Profile SourceProfile(const KivPictureMeta& meta)
{
    // An embedded profile wins over the EXIF flag, even when it cannot be opened.
    if (!meta.Icc.empty())
        return OpenProfile(meta.Icc);
    if (meta.AdobeRgbByExif)
        return AdobeRgb();
    return nullptr;
}

bool NearXyz(const cmsCIEXYZ* a, const cmsCIEXYZ* b)
{
    // Each XYZ component must agree within 0.002, and a missing tag on either side counts as a
    // difference.
    return a && b && std::fabs(a->X - b->X) < 0.002 && std::fabs(a->Y - b->Y) < 0.002 && std::fabs(a->Z - b->Z) < 0.002;
}

// An RGB matrix profile with the colorants and curves of sRGB (whoever wrote it) needs
// no conversion.
bool IsSrgb(cmsHPROFILE profile)
{
    if (cmsGetColorSpace(profile) != cmsSigRgbData || !cmsIsMatrixShaper(profile))
        return false;
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb)
        return false;
    const cmsTagSignature colorants[3] = { cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag };
    const cmsTagSignature curves[3] = { cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag };
    for (int i = 0; i < 3; ++i) {
        if (!NearXyz(static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[i])),
                static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), colorants[i]))))
            return false;
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, curves[i]));
        const auto* reference = static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), curves[i]));
        if (!curve || !reference)
            return false;
        // Curves are compared by their values at four inputs, each within 0.002, not by their
        // stored form, so a table curve and a parametric curve can both pass.
        for (float x : { 0.02f, 0.2f, 0.5f, 0.8f })
            if (std::fabs(cmsEvalToneCurveFloat(curve, x) - cmsEvalToneCurveFloat(reference, x)) > 0.002f)
                return false;
    }
    return true;
}

std::string Description(cmsHPROFILE profile)
{
    char text[256] = {};
    if (cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text) == 0)
        return {};
    return text;
}

} // namespace

std::shared_ptr<const KivDisplayTransform> KivDisplayTransform::Create(
    const KivPictureMeta& meta, const std::vector<std::uint8_t>& displayProfile)
{
    InitializeOnce();
    Profile source = SourceProfile(meta);
    // Sources that are not RGB, or that are close to sRGB, get no transform, so callers show the
    // raw pixels.
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData || IsSrgb(source.get()))
        return nullptr;
    Profile display = OpenProfile(displayProfile);
    // A missing or non-RGB profile, or one of a class other than display or color space, is
    // replaced by the built-in sRGB profile.
    if (!display || cmsGetColorSpace(display.get()) != cmsSigRgbData
        || !(cmsGetDeviceClass(display.get()) == cmsSigDisplayClass
            || cmsGetDeviceClass(display.get()) == cmsSigColorSpaceClass))
        display.reset(cmsCreate_sRGBProfile());
    if (!display)
        return nullptr;
    // No one-color cache: the transform is shared by threads.
    cmsHTRANSFORM transform
        = cmsCreateTransform(source.get(), TYPE_BGR_8, display.get(), TYPE_BGR_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!transform)
        return nullptr;
    return std::shared_ptr<const KivDisplayTransform>(new KivDisplayTransform(transform));
}

KivDisplayTransform::~KivDisplayTransform() { cmsDeleteTransform(transform_); }

void KivDisplayTransform::Convert(const std::uint8_t* source, std::uint8_t* target, std::size_t count) const
{
    // lcms2 converts in place when both sides have one format.
    constexpr std::size_t Chunk = std::size_t { 1 } << 20;
    while (count > 0) {
        // Works in chunks of 1,048,576 pixels so each count fits the 32-bit lcms2 argument;
        // 3,000,000 pixels run as 1,048,576, 1,048,576 and 902,848.
        const std::size_t n = count < Chunk ? count : Chunk;
        cmsDoTransform(transform_, source, target, static_cast<cmsUInt32Number>(n));
        source += 3 * n;
        target += 3 * n;
        count -= n;
    }
}

void KivDisplayTransform::Convert(KivPicture& picture) const
{
    for (int y = 0; y < picture.Height(); ++y)
        Convert(picture.Row(y), picture.Row(y), static_cast<std::size_t>(picture.Width()));
}

void KivDisplayTransform::ConvertRgb(int& red, int& green, int& blue) const
{
    const auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    // Inputs are clamped to 0 to 255 and packed blue first, as Convert expects; for example, 300,
    // -5 and 128 enter the transform as 255, 0 and 128.
    std::uint8_t pixel[3] = { clamp(blue), clamp(green), clamp(red) };
    Convert(pixel, pixel, 1);
    blue = pixel[0];
    green = pixel[1];
    red = pixel[2];
}

std::string KivProfileName(const KivPictureMeta& meta)
{
    InitializeOnce();
    Profile source = SourceProfile(meta);
    // Bytes that did not open get a placeholder name; no bytes and no EXIF flag give an empty
    // name.
    if (!source)
        return meta.Icc.empty() ? std::string() : std::string("unreadable color profile");
    // A profile close to sRGB is reported as an empty name, the same as no profile.
    if (IsSrgb(source.get()))
        return {};
    const std::string name = Description(source.get());
    return name.empty() ? std::string("unnamed color profile") : name;
}

std::vector<std::uint8_t> KivAdobeRgbProfile()
{
    InitializeOnce();
    return Saved(AdobeRgb());
}

std::vector<std::uint8_t> KivRgbProfile(const double xy[8], KivTransfer transfer, const std::string& description)
{
    InitializeOnce();
    cmsToneCurve* curve = nullptr;
    switch (transfer) {
    case KivTransfer::Srgb: {
        // lcms2 parametric type 4 takes gamma first, then a, b, c and the break point d.
        const double p[5] = { 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045 };
        curve = cmsBuildParametricToneCurve(nullptr, 4, p);
        break;
    }
    case KivTransfer::Bt709: {
        const double p[5] = { 1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081 };
        curve = cmsBuildParametricToneCurve(nullptr, 4, p);
        break;
    }
    case KivTransfer::Linear:
        curve = cmsBuildGamma(nullptr, 1.0);
        break;
    case KivTransfer::Gamma22:
        curve = cmsBuildGamma(nullptr, 2.2);
        break;
    case KivTransfer::Gamma28:
        curve = cmsBuildGamma(nullptr, 2.8);
        break;
    }
    // A transfer value outside these cases leaves curve null, and the result is empty bytes.
    return Saved(MatrixProfile(xy, curve, description.c_str()));
}

std::string KivProfileUnfit(const std::vector<std::uint8_t>& icc)
{
    if (icc.empty())
        return {};
    // What exiv2 checks before it writes metadata beside a profile: the header's own size and
    // signature. lcms2 alone is more lenient.
    const auto big32 = [&icc](std::size_t at) {
        // Reads a big-endian 32-bit field, the byte order of ICC headers.
        return (std::uint32_t(icc[at]) << 24) | (std::uint32_t(icc[at + 1]) << 16) | (std::uint32_t(icc[at + 2]) << 8)
            | icc[at + 3];
    };
    InitializeOnce();
    // lcms2 opens the bytes only if the 128-byte header is present, its size field equals the byte
    // count and the signature matches.
    const Profile profile = icc.size() >= 128 && big32(0) == icc.size() && big32(36) == 0x61637370 // "acsp"
        ? OpenProfile(icc)
        : nullptr;
    if (!profile)
        return "not a valid ICC profile";
    // Returns an empty string only for RGB profiles; other color spaces get a phrase that names
    // them.
    switch (cmsGetColorSpace(profile.get())) {
    case cmsSigRgbData:
        return {};
    case cmsSigGrayData:
        return "a profile for gray pictures";
    case cmsSigCmykData:
        return "a profile for CMYK pictures";
    case cmsSigLabData:
        return "a profile for Lab pictures";
    default:
        return "a profile for colors other than RGB";
    }
}
