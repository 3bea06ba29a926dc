#include "colorspace/KivColor.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <vector>

#include "colorspace/KivColorMath.h"
#include "base/KivError.h"
#include "base/KivFloat.h"
#include "engine/KivSolvers.h"

namespace {

constexpr long double Pi = 3.141592653589793238462643383279502884L;
constexpr long double Degree = 180.0L / Pi;

// Largest L*, C* and hue angle that the UCS tables cover.
constexpr long double LightMax = 100.0L;
constexpr long double ChromaMax = 146.0L;
constexpr long double HueMax = 360.0L;
constexpr int SampleCount = 1000;
// LCh hues where the hue correction changes its row, and with it its slope.
constexpr long double HueBorders[3] = { 49.1L, 110.1L, 269.6L };

// Newton's divided-difference quadratic through (ya, xa), (yb, xb), (yc, xc), at y. The
// in-range lookups use coefficients computed once with NewtonCoefficients; the same
// operations on the same values, so the results are identical.
inline KivColor::NewtonStep NewtonCoefficients(
    long double ya, long double xa, long double yb, long double xb, long double yc, long double xc)
{
    const long double d1 = (xb - xa) / (yb - ya);
    const long double d2 = ((xc - xa) / (yc - ya) - d1) / (yc - yb);
    return { d1, d2 };
}

inline long double NewtonValue(long double ya, long double xa, long double yb, KivColor::NewtonStep d, long double y)
{
    return xa + (y - ya) * d.d1 + (y - ya) * (y - yb) * d.d2;
}

inline long double Quadratic(
    long double ya, long double xa, long double yb, long double xb, long double yc, long double xc, long double y)
{
    return NewtonValue(ya, xa, yb, NewtonCoefficients(ya, xa, yb, xb, yc, xc), y);
}

inline long double QuadraticAt(const KivVector& ys, const KivVector& xs, int a, int b, int c, long double y)
{
    return Quadratic(ys.Get(a), xs.Get(a), ys.Get(b), xs.Get(b), ys.Get(c), xs.Get(c), y);
}

inline long double WindowValue(const KivColor::Window& w, long double y)
{
    return NewtonValue(w.ya, w.xa, w.yb, w.d, y);
}

// The quadratic through the entries k - 1, k, k + 1 for every middle entry k of a table
// (elements 0 and count - 1 stay unused), appended to `windows`.
template <class Entry> void AppendMiddleWindows(std::vector<KivColor::Window>& windows, int count, Entry entry)
{
    const std::size_t base = windows.size();
    windows.resize(base + static_cast<std::size_t>(std::max(count, 0)));
    for (int k = 1; k + 1 < count; ++k) {
        long double y[3];
        long double x[3];
        for (int i = 0; i < 3; ++i)
            entry(k - 1 + i, y[i], x[i]);
        windows[base + static_cast<std::size_t>(k)]
            = { y[0], x[0], y[1], NewtonCoefficients(y[0], x[0], y[1], x[1], y[2], x[2]) };
    }
}

// The middle of the three neighbouring entries for `value` in a table with lower bound
// lo and last entry n: k = floor(value + 0.5) - lo, kept one entry away from both ends.
// The limits are tested before the floor, so that a huge or undefined value never
// reaches an integer conversion.
inline int MiddleEntry(long double value, int lo, int n)
{
    const long double t = value + 0.5L;
    if (!(t >= lo + 1)) // k <= 0
        return 1;
    if (t >= lo + n) // k >= n
        return n - 1;
    return KivFloorInt(t) - lo;
}

// Sextant index 0..5 of h = hue/60, and 0 for anything else (NaN included) so that no
// undefined value reaches an integer conversion.
inline int Sextant(long double h)
{
    if (h >= 0 && h < 6)
        return std::min(KivFloorInt(h), 5);
    return 0;
}

// A negative hue typed into a dialog is read modulo 360.
inline long double WrapNegativeHue(long double h)
{
    if (h < 0) {
        h = std::fmod(h, 360.0L) + 360.0L;
        if (h >= 360.0L) // -tiny + 360 rounds to 360
            h = 0;
    }
    return h;
}

// An inverse table: entry i belongs to the integer value lo + i and holds the pair
// (y, x) of the curve's sample chosen for it.
struct Samples {
    int lo = 0;
    int hi = 0;
    std::vector<long double> y;
    std::vector<long double> x;
};

// The first-sample rule: samples an increasing curve at j * (xMax * 0.001), j = 0..1000,
// and gives every integer v from floor(y_0) to floor(y_1000) the first sample (scanning
// forward, never back) with v <= y < v + 1.
template <class Curve> Samples FirstSamples(long double xMax, Curve curve)
{
    const long double step = xMax * 0.001L;
    std::vector<long double> ys(SampleCount + 1);
    std::vector<long double> xs(SampleCount + 1);
    for (int j = 0; j <= SampleCount; ++j) {
        xs[j] = j * step;
        ys[j] = curve(xs[j]);
    }
    Samples table;
    table.lo = static_cast<int>(std::floor(ys[0]));
    table.hi = static_cast<int>(std::floor(ys[SampleCount]));
    int j = 0;
    for (int v = table.lo; v <= table.hi; ++v) {
        while (j <= SampleCount && !(v <= ys[j] && ys[j] < v + 1))
            ++j;
        // Cannot happen for the fixed curves (their sample steps stay below 1); refuse
        // rather than read past the samples.
        if (j > SampleCount)
            throw KivError("Color/UCS table");
        table.y.push_back(ys[j]);
        table.x.push_back(xs[j]);
    }
    return table;
}

void StoreSamples(const Samples& table, int& lo, int& hi, KivVector& ys, KivVector& xs)
{
    const int count = static_cast<int>(table.y.size());
    lo = table.lo;
    hi = table.hi;
    ys = KivVector(count);
    xs = KivVector(count);
    for (int i = 0; i < count; ++i) {
        ys.Set(i, table.y[i]);
        xs.Set(i, table.x[i]);
    }
}

} // namespace

KivColor::KivColor()
{
    k255_ = 1.0L / 255.0L;
    k1_3_ = 1.0L / 3.0L;
    k2_3_ = 2.0L / 3.0L;
    k1_116_ = 1.0L / 116.0L;
    k1_200_ = 1.0L / 200.0L;
    k1_500_ = 1.0L / 500.0L;
    labEpsilon_ = 216.0L / 24389.0L;
    labSlope_ = 841.0L / 108.0L;
    k16_116_ = 16.0L / 116.0L;
    labInvEpsilon_ = 6.0L / 29.0L;
    labInvSlope_ = 108.0L / 841.0L;
    k1_6_ = 1.0L / 6.0L;
    k1_60_ = 1.0L / 60.0L;
    encodeExp_ = 0.45L;

    k1_sqrt3_ = 1.0L / std::sqrt(3.0L);
    sqrt3_2_ = std::sqrt(3.0L) / 2.0L;
    ucsSlope_ = (21.75L * std::log(16.0L) + 0.3838L * 16.0L - 38.54L) / 16.0L;
    decodeExp_ = 1.0L / encodeExp_;
    encodePower_ = KivFixedPower(encodeExp_);

    whiteX_ = 0.95L;
    whiteY_ = 1.00L;
    whiteZ_ = 1.09L;
    invWhiteX_ = 1.0L / whiteX_;
    invWhiteY_ = 1.0L / whiteY_;
    invWhiteZ_ = 1.0L / whiteZ_;

    // BT.709 primaries; column j holds x, y and z = 1 - x - y of primary j.
    const long double px[3] = { 0.64L, 0.30L, 0.15L };
    const long double py[3] = { 0.33L, 0.60L, 0.06L };
    KivMatrix p(3, 3);
    for (int j = 0; j < 3; ++j) {
        p.Set(0, j, px[j]);
        p.Set(1, j, py[j]);
        p.Set(2, j, 1.0L - px[j] - py[j]);
    }
    KivMatrix lu(p);
    const KivMatrix pInv = KivInverse(lu);
    KivVector white(3);
    white.Set(0, whiteX_);
    white.Set(1, whiteY_);
    white.Set(2, whiteZ_);
    const KivVector s = pInv * white;
    KivMatrix m(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.Set(r, c, p.Get(r, c) * s.Get(c));
    KivMatrix mLu(m);
    const KivMatrix mInv = KivInverse(mLu);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            m_[r * 3 + c] = m.Get(r, c);
            mInv_[r * 3 + c] = mInv.Get(r, c);
        }

    //            k4      k3                   e        k1     k2
    hueRows_[0] = { 133.87L, -134.472511620444L, -0.924L, 1.727L, 340.0L };
    hueRows_[1] = { 11.78L, -12.7053260277284L, -0.218L, 2.12L, 333.0L };
    hueRows_[2] = { 13.87L, 10.92202578464L, 0.14L, 1.0L, -83.0L };
    hueRows_[3] = { 0.14L, 5.22800122202031L, 0.17L, 1.61L, 233.0L };

    BuildUcsTables();
}

void KivColor::BuildUcsTables()
{
    StoreSamples(FirstSamples(LightMax, [this](long double l) { return UcsLightness(l); }), lightLo_, lightHi_, lightY_,
        lightX_);
    StoreSamples(FirstSamples(ChromaMax, [this](long double c) { return UcsChroma(c); }), chromaLo_, chromaHi_,
        chromaY_, chromaX_);

    const int last = static_cast<int>(std::floor(ChromaMax));
    hue_.SetRowRange(0, last);
    for (int c = 0; c <= last; ++c) {
        const long double weight = HueWeight(c);
        const Samples table
            = FirstSamples(HueMax, [this, weight](long double h) { return h + weight * UcsHueShift(h); });
        hue_.SetRow(c, table.lo, table.hi);
        KivColorHue::Row& row = hue_.RowAt(c);
        row.y = table.y;
        row.x = table.x;
    }

    auto fromVectors = [](std::vector<Window>& windows, const KivVector& ys, const KivVector& xs) {
        windows.clear();
        AppendMiddleWindows(windows, ys.Count(), [&](int i, long double& y, long double& x) {
            y = ys.Get(i);
            x = xs.Get(i);
        });
    };
    fromVectors(lightWindows_, lightY_, lightX_);
    fromVectors(chromaWindows_, chromaY_, chromaX_);
    // Where the hue curve is not smooth: at the three borders its slope jumps, and where
    // u = cos(k1 h + k2) passes 0 inside a region with a positive e, the term u |u|^e has
    // an unbounded second derivative (173 degrees with e = 0.14, 358.4 with e = 0.17),
    // which a quadratic across it follows as badly as a border. (With e = -0.218, at 55.2
    // degrees, the one-sided windows measured worse than the plain ones.)
    hueBreaks_.assign(std::begin(HueBorders), std::end(HueBorders));
    for (int region = 0; region < 4; ++region) {
        const long double from = region == 0 ? 0.0L : HueBorders[region - 1];
        const long double to = region == 3 ? HueMax : HueBorders[region];
        const long double e = hueRows_[region][2], k1 = hueRows_[region][3], k2 = hueRows_[region][4];
        for (int m = -4; m <= 8 && e > 0; ++m) {
            const long double h = (90.0L + 180.0L * m - k2) / k1;
            if (h > from && h < to)
                hueBreaks_.push_back(h);
        }
    }
    std::sort(hueBreaks_.begin(), hueBreaks_.end());

    std::size_t windows = 0;
    for (int c = hue_.First(); c <= hue_.Last(); ++c)
        windows += hue_.RowAt(c).y.size();
    hueWindows_.clear();
    hueWindows_.reserve(windows);
    hueOffset_.clear();
    hueBorders_.clear();
    hueWindowBreak_.clear();
    hueWindowBreak_.reserve(windows);
    for (int c = hue_.First(); c <= hue_.Last(); ++c) {
        const KivColorHue::Row& row = hue_.RowAt(c);
        const int count = static_cast<int>(row.y.size());
        hueOffset_.push_back(hueWindows_.size());
        AppendMiddleWindows(hueWindows_, count, [&](int i, long double& y, long double& x) {
            y = row.y[i];
            x = row.x[i];
        });
        const std::size_t rowBorders = hueBorders_.size();
        for (const long double border : hueBreaks_) {
            HueBorder b;
            b.firstAbove = static_cast<int>(std::lower_bound(row.x.begin(), row.x.end(), border) - row.x.begin());
            b.ucsHue = border + HueWeight(c) * UcsHueShift(border);
            hueBorders_.push_back(b);
        }
        // A window straddles a border when its first entry lies below it and its last at
        // or above it; the breaks lie far more than three entries apart.
        for (int q = 0; q < count; ++q) {
            signed char straddled = -1;
            for (std::size_t b = 0; b < hueBreaks_.size(); ++b) {
                const int firstAbove = hueBorders_[rowBorders + b].firstAbove;
                if (q - 1 < firstAbove && firstAbove <= q + 1) {
                    straddled = static_cast<signed char>(b);
                    break;
                }
            }
            hueWindowBreak_.push_back(straddled);
        }
    }
}

// ---- Curves ----

inline long double KivColor::Decode(long double c) const
{
    return c > 0 ? KivPowPositive(c * k255_, decodeExp_) : 0.0L;
}

inline long double KivColor::Encode(long double v) const
{
    return v > 0 ? 255.0L * encodePower_(v) : 0.0L;
}

inline long double KivColor::LabF(long double t) const
{
    return t < labEpsilon_ ? labSlope_ * t + k16_116_ : KivPowPositive(t, k1_3_);
}

inline long double KivColor::LabG(long double t) const
{
    return t < labInvEpsilon_ ? (t - k16_116_) * labInvSlope_ : t * t * t;
}

long double KivColor::UcsLightness(long double l) const
{
    if (l >= 16.0L)
        return 21.75L * std::log(l) + 0.3838L * l - 38.54L;
    return ucsSlope_ * l;
}

long double KivColor::UcsChroma(long double c) const
{
    const long double u = 10.92L * std::log(0.07216L * c + 0.638L) + 0.162L * c + 4.907L;
    return u < 0 ? 0.0L : u;
}

long double KivColor::UcsHueShift(long double h) const
{
    const HueRow& row = h < HueBorders[0] ? hueRows_[0]
        : h < HueBorders[1]               ? hueRows_[1]
        : h < HueBorders[2]               ? hueRows_[2]
                                          : hueRows_[3];
    const long double k4 = row[0], k3 = row[1], e = row[2], k1 = row[3], k2 = row[4];
    long double u = 0;
    long double unused = 0;
    KivCosSinDegrees(k1 * h + k2, u, unused);
    // |u|^e with a negative e has no value at u = 0, where the product tends to 0.
    const long double product = u == 0 ? 0.0L : k3 * u * KivPowPositive(std::fabs(u), e);
    return product + k4;
}

long double KivColor::HueWeight(long double c)
{
    const long double c2 = c * c;
    const long double c4 = c2 * c2;
    return std::sqrt(c4 / (c4 + 1900.0L));
}

// ---- Dispatchers ----

namespace {

// Runs one conversion with the fault flags of this thread cleared, ends it with KivError
// on a fault, and leaves flags that the caller had raised before as they were.
template <class Body> void Guarded(Body body)
{
    const int pending = std::fetestexcept(KivFaultFlags);
    if (pending != 0)
        KivClearFaults();
    body();
    KivCheckFaults();
    if (pending != 0)
        std::feraiseexcept(pending);
}

} // namespace

void KivColor::RgbToSpace(const ColorTriple& rgb, ColorTriple& out, int space) const
{
    if (space < KivSpaceRgb || space > KivSpaceUcs)
        return;
    ColorTriple result = rgb;
    Guarded([&] {
        switch (space) {
        case KivSpaceHsb:
            RgbToHsb(rgb, result);
            break;
        case KivSpaceHls:
            RgbToHls(rgb, result);
            break;
        case KivSpaceHwb:
            RgbToHwb(rgb, result);
            break;
        case KivSpaceHsi:
            RgbToHsi(rgb, result);
            break;
        case KivSpaceXyz:
            RgbToXyz(rgb, result);
            break;
        case KivSpaceLab:
            RgbToLab(rgb, result);
            break;
        case KivSpaceLch:
            RgbToLch(rgb, result);
            break;
        case KivSpaceUcs:
            RgbToUcs(rgb, result);
            break;
        default:
            break;
        }
    });
    out = result;
}

void KivColor::SpaceToRgb(const ColorTriple& in, ColorTriple& rgb, int space) const
{
    if (space < KivSpaceRgb || space > KivSpaceUcs)
        return;
    ColorTriple result = in;
    Guarded([&] {
        switch (space) {
        case KivSpaceHsb:
            HsbToRgb(in, result);
            break;
        case KivSpaceHls:
            HlsToRgb(in, result);
            break;
        case KivSpaceHwb:
            HwbToRgb(in, result);
            break;
        case KivSpaceHsi:
            HsiToRgb(in, result);
            break;
        case KivSpaceXyz:
            XyzToRgb(in, result);
            break;
        case KivSpaceLab:
            LabToRgb(in, result);
            break;
        case KivSpaceLch:
            LchToRgb(in, result);
            break;
        case KivSpaceUcs:
            UcsToRgb(in, result);
            break;
        default:
            break;
        }
    });
    rgb = result;
}

void KivColor::SpaceRanges(int space, ChannelRanges& ranges) const
{
    switch (space) {
    case KivSpaceRgb:
        ranges = { 0, 255, 0, 255, 0, 255 };
        break;
    case KivSpaceHsb:
    case KivSpaceHls:
    case KivSpaceHwb:
    case KivSpaceHsi:
        ranges = { 0, 360, 0, 100, 0, 100 };
        break;
    case KivSpaceXyz:
        ranges = { 0, 0.95L, 0, 1, 0, 1.09L };
        break;
    case KivSpaceLab:
        ranges = { 0, 100, -86.2L, 98.3L, -107.9L, 94.6L };
        break;
    case KivSpaceLch:
        ranges = { 0, 100, 0, 146, 0, 360 };
        break;
    case KivSpaceUcs:
        ranges = { static_cast<long double>(lightLo_), static_cast<long double>(lightHi_ + 1),
            static_cast<long double>(chromaLo_), static_cast<long double>(chromaHi_ + 1), 0, 360 };
        break;
    default:
        break;
    }
}

// ---- HSB ----

void KivColor::RgbToHsb(const ColorTriple& in, ColorTriple& out) const
{
    const long double r = in[0], g = in[1], b = in[2];
    const long double mx = std::max({ r, g, b });
    const long double mn = std::min({ r, g, b });
    if (mx <= mn) {
        out = { 0, 0, 100.0L * (mx * k255_) };
        return;
    }
    const long double d = mx - mn;
    const long double s = d / mx;
    const long double v = mx * k255_;
    const long double rc = (mx - r) / d;
    const long double gc = (mx - g) / d;
    const long double bc = (mx - b) / d;
    long double h = r == mx ? bc - gc : g == mx ? 2.0L + rc - bc : 4.0L + gc - rc;
    h *= k1_6_;
    if (h < 0)
        h += 1.0L;
    out = { 360.0L * h, s * 100.0L, v * 100.0L };
}

void KivColor::HsbToRgb(const ColorTriple& in, ColorTriple& out) const
{
    const long double v = 2.55L * in[2];
    long double s = WrapNegativeHue(in[0]) * k1_60_;
    if (s >= 6.0L) // a hue of 360 or more is red
        s = 0;
    const int i = Sextant(s);
    const long double f = s - i;
    const long double sat = in[1] / 100.0L;
    const long double p = v * (1.0L - sat);
    const long double q = v * (1.0L - sat * f);
    const long double t = v * (1.0L - sat * (1.0L - f));
    switch (i) {
    case 0:
        out = { v, t, p };
        break;
    case 1:
        out = { q, v, p };
        break;
    case 2:
        out = { p, v, t };
        break;
    case 3:
        out = { p, q, v };
        break;
    case 4:
        out = { t, p, v };
        break;
    default:
        out = { v, p, q };
        break;
    }
}

// ---- HLS ----

void KivColor::RgbToHls(const ColorTriple& in, ColorTriple& out) const
{
    const long double r = in[0] * k255_, g = in[1] * k255_, b = in[2] * k255_;
    const long double mx = std::max({ r, g, b });
    const long double mn = std::min({ r, g, b });
    const long double l = (mx + mn) / 2.0L;
    if (mn >= mx) {
        out = { 0, 100.0L * l, 0 };
        return;
    }
    const long double d = mx - mn;
    const long double s = l > 0.5L ? d / (2.0L - mx - mn) : d / (mx + mn);
    const long double rc = (mx - r) / d;
    const long double gc = (mx - g) / d;
    const long double bc = (mx - b) / d;
    long double h = r == mx ? bc - gc : g == mx ? 2.0L + rc - bc : 4.0L + gc - rc;
    if (h < 0)
        h += 6.0L;
    out = { 60.0L * h, 100.0L * l, 100.0L * s };
}

void KivColor::HlsToRgb(const ColorTriple& in, ColorTriple& out) const
{
    const long double h = in[0];
    const long double l = in[1] / 100.0L;
    const long double s = in[2] / 100.0L;
    if (s <= 0) {
        const long double gray = 255.0L * l;
        out = { gray, gray, gray };
        return;
    }
    const long double m2 = l <= 0.5L ? l * (1.0L + s) : l + s - l * s;
    const long double m1 = 2.0L * l - m2;
    auto value = [&](long double a) {
        if (a >= 360.0L)
            a -= 360.0L;
        if (a < 0)
            a += 360.0L;
        if (a < 60.0L)
            return m1 + (m2 - m1) * a * k1_60_;
        if (a < 180.0L)
            return m2;
        if (a < 240.0L)
            return m1 + (m2 - m1) * (240.0L - a) * k1_60_;
        return m1;
    };
    out = { 255.0L * value(h + 120.0L), 255.0L * value(h), 255.0L * value(h - 120.0L) };
}

// ---- HWB ----

void KivColor::RgbToHwb(const ColorTriple& in, ColorTriple& out) const
{
    const long double r = in[0] * k255_, g = in[1] * k255_, b = in[2] * k255_;
    const long double w = std::min({ r, g, b });
    const long double v = std::max({ r, g, b });
    if (v <= w) {
        out = { 360.0L, 100.0L * w, 100.0L * (1.0L - v) };
        return;
    }
    long double f;
    long double i;
    if (r == w) {
        f = g - b;
        i = 3;
    } else if (g == w) {
        f = b - r;
        i = 5;
    } else {
        f = r - g;
        i = 1;
    }
    long double h = 60.0L * (i - f / (v - w));
    if (h >= 360.0L)
        h -= 360.0L;
    out = { h, 100.0L * w, 100.0L * (1.0L - v) };
}

void KivColor::HwbToRgb(const ColorTriple& in, ColorTriple& out) const
{
    const long double w = in[1] / 100.0L;
    const long double v = 1.0L - in[2] / 100.0L;
    if (in[0] >= 360.0L) { // the gray marker
        const long double gray = 255.0L * v;
        out = { gray, gray, gray };
        return;
    }
    long double h = WrapNegativeHue(in[0]) * k1_60_;
    if (h >= 6.0L) // a hue just below 360 can round up to 6: it is red, like 0
        h = 0;
    const int i = Sextant(h);
    long double f = h - i;
    if (i & 1)
        f = 1.0L - f;
    const long double n = w + f * (v - w);
    switch (i) {
    case 0:
        out = { v, n, w };
        break;
    case 1:
        out = { n, v, w };
        break;
    case 2:
        out = { w, v, n };
        break;
    case 3:
        out = { w, n, v };
        break;
    case 4:
        out = { n, w, v };
        break;
    default:
        out = { v, w, n };
        break;
    }
    for (long double& c : out)
        c *= 255.0L;
}

// ---- HSI ----

void KivColor::RgbToHsi(const ColorTriple& in, ColorTriple& out) const
{
    const long double r = in[0] * k255_, g = in[1] * k255_, b = in[2] * k255_;
    const long double intensity = (r + g + b) * k1_3_;
    if (intensity == 0) {
        out = { 0, 0, 0 };
        return;
    }
    const long double x = r - (g + b) / 2.0L;
    const long double y = sqrt3_2_ * (g - b);
    const long double s = std::sqrt(x * x + y * y);
    if (s == 0) {
        out = { 0, 0, 100.0L * intensity };
        return;
    }
    long double h = std::atan2(y, x) * Degree;
    if (h < 0)
        h += 360.0L;
    out = { h, 100.0L * s, 100.0L * intensity };
}

void KivColor::HsiToRgb(const ColorTriple& in, ColorTriple& out) const
{
    const long double intensity = in[2] / 100.0L;
    if (intensity == 0) {
        out = { 0, 0, 0 };
        return;
    }
    const long double s = in[1] / 100.0L;
    if (s == 0) {
        const long double gray = 255.0L * intensity;
        out = { gray, gray, gray };
        return;
    }
    long double cosH = 0;
    long double sinH = 0;
    KivCosSinDegrees(in[0], cosH, sinH);
    const long double c = s * cosH;
    const long double sn = s * sinH * k1_sqrt3_;
    out = { 255.0L * (intensity + k2_3_ * c), 255.0L * (intensity - k1_3_ * c + sn),
        255.0L * (intensity - k1_3_ * c - sn) };
}

// ---- XYZ, LAB, LCH ----

void KivColor::RgbToXyz(const ColorTriple& in, ColorTriple& out) const
{
    const long double r = Decode(in[0]), g = Decode(in[1]), b = Decode(in[2]);
    out = { m_[0] * r + m_[1] * g + m_[2] * b, m_[3] * r + m_[4] * g + m_[5] * b, m_[6] * r + m_[7] * g + m_[8] * b };
}

void KivColor::XyzToRgb(const ColorTriple& in, ColorTriple& out) const
{
    const long double x = in[0], y = in[1], z = in[2];
    const long double r = mInv_[0] * x + mInv_[1] * y + mInv_[2] * z;
    const long double g = mInv_[3] * x + mInv_[4] * y + mInv_[5] * z;
    const long double b = mInv_[6] * x + mInv_[7] * y + mInv_[8] * z;
    out = { Encode(r), Encode(g), Encode(b) };
}

void KivColor::RgbToLab(const ColorTriple& in, ColorTriple& out) const
{
    if (in[0] == in[1] && in[1] == in[2]) {
        // A gray: M maps (1, 1, 1) onto the white point, so x = y = z = lin(c) exactly.
        // Through the rounded matrix products a* or b* would come out near 1e-18 and give
        // the gray a chroma and a hue.
        const long double f = LabF(Decode(in[0]));
        out = { 116.0L * f - 16.0L, 0, 0 };
        return;
    }
    ColorTriple xyz;
    RgbToXyz(in, xyz);
    const long double fx = LabF(xyz[0] * invWhiteX_);
    const long double fy = LabF(xyz[1] * invWhiteY_);
    const long double fz = LabF(xyz[2] * invWhiteZ_);
    out = { 116.0L * fy - 16.0L, 500.0L * (fx - fy), 200.0L * (fy - fz) };
}

void KivColor::LabToRgb(const ColorTriple& in, ColorTriple& out) const
{
    const long double fy = (in[0] + 16.0L) * k1_116_;
    const long double fx = fy + in[1] * k1_500_;
    const long double fz = fy - in[2] * k1_200_;
    const ColorTriple xyz = { whiteX_ * LabG(fx), whiteY_ * LabG(fy), whiteZ_ * LabG(fz) };
    XyzToRgb(xyz, out);
}

void KivColor::RgbToLch(const ColorTriple& in, ColorTriple& out) const
{
    ColorTriple lab;
    RgbToLab(in, lab);
    const long double c = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
    long double h = 0;
    if (c > 0) {
        h = std::atan2(lab[2], lab[1]) * Degree;
        if (h < 0)
            h += 360.0L;
    }
    out = { lab[0], c, h };
}

void KivColor::LchToRgb(const ColorTriple& in, ColorTriple& out) const
{
    long double cosH = 0;
    long double sinH = 0;
    KivCosSinDegrees(in[2], cosH, sinH);
    const ColorTriple lab = { in[0], in[1] * cosH, in[1] * sinH };
    LabToRgb(lab, out);
}

// ---- UCS ----

void KivColor::RgbToUcs(const ColorTriple& in, ColorTriple& out) const
{
    ColorTriple lch;
    RgbToLch(in, lch);
    const long double c = lch[1];
    const long double h = lch[2];
    out = { UcsLightness(lch[0]), UcsChroma(c), h + HueWeight(c) * UcsHueShift(h) };
}

void KivColor::UcsToRgb(const ColorTriple& in, ColorTriple& out) const
{
    const long double lu = in[0], cu = in[1], hu = in[2];

    // L* from the lightness table.
    long double l;
    {
        const int n = lightHi_ - lightLo_;
        if (lightLo_ <= lu && lu < lightHi_ + 1) {
            l = WindowValue(lightWindows_[MiddleEntry(lu, lightLo_, n)], lu);
        } else if (lu < lightLo_) {
            l = QuadraticAt(lightY_, lightX_, 0, 1, n, lu);
        } else {
            l = QuadraticAt(lightY_, lightX_, 0, n - 1, n, lu);
        }
    }

    // C* from the chroma table; its in-range branch reaches up to just below hi + 2.
    long double c;
    {
        const int n = chromaHi_ - chromaLo_;
        if (chromaLo_ <= cu && cu < chromaHi_ + 2) { // floor(cu) <= hi + 1
            c = WindowValue(chromaWindows_[MiddleEntry(cu, chromaLo_, n)], cu);
        } else if (cu < chromaLo_) {
            c = QuadraticAt(chromaY_, chromaX_, 0, 1, n, cu);
        } else {
            c = QuadraticAt(chromaY_, chromaX_, 0, n - 1, n, cu);
        }
    }

    // h from the three hue rows around C*, then across them at C*.
    long double h = 0;
    const int first = hue_.First();
    const int last = hue_.Last();
    if (first <= c && c < last + 1) {
        const int r = MiddleEntry(c, first, last - first);
        long double angle[3];
        int lo = 0;
        int n = -1;
        int middle = 0;
        for (int i = 0; i < 3; ++i) {
            const int rowIndex = r - 1 + i;
            const KivColorHue::Row& row = hue_.RowAt(first + rowIndex);
            if (row.lo != lo || row.hi - row.lo != n) { // rows of equal bounds share q
                lo = row.lo;
                n = row.hi - row.lo;
                middle = MiddleEntry(hu, lo, n);
            }
            int q = middle;
            // The quadratic cannot follow the kink of the curve at a border: a window with
            // entries on both sides moves wholly to the side where the sought hue lies.
            const std::size_t offset = hueOffset_[rowIndex];
            const int straddled = hueWindowBreak_[offset + q];
            if (straddled >= 0) {
                const HueBorder& border = hueBorders_[static_cast<std::size_t>(rowIndex) * hueBreaks_.size()
                    + static_cast<std::size_t>(straddled)];
                q = hu < border.ucsHue ? border.firstAbove - 2 : border.firstAbove + 1;
                q = std::clamp(q, 1, n - 1);
            }
            angle[i] = WindowValue(hueWindows_[offset + q], hu);
        }
        // Across the rows the arguments are the row numbers: the divisions are by 1 and 2.
        const long double r0 = first + r - 1;
        const long double d1 = angle[1] - angle[0];
        h = NewtonValue(r0, angle[0], r0 + 1, { d1, (angle[2] - angle[0]) * 0.5L - d1 }, c);
    }

    LchToRgb({ l, c, h }, out);
}
