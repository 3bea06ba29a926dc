#pragma once
#include <array>
#include <vector>

#include "colorspace/KivColorHue.h"
#include "colorspace/KivColorMath.h"
#include "base/KivMatrix.h"

// One color in one space: channel 0, 1 and 2 in the order the space's name spells.
// RGB is on the 0..255 scale, unrounded.
using ColorTriple = std::array<long double, 3>;
// Minimum and maximum of channel 0, of channel 1, of channel 2.
using ChannelRanges = std::array<long double, 6>;

// Color space numbers, in the order of the Edit Colors dialog.
enum KivColorSpace : int {
    KivSpaceRgb = 0,
    KivSpaceHsb = 1,
    KivSpaceHls = 2,
    KivSpaceHwb = 3,
    KivSpaceHsi = 4,
    KivSpaceXyz = 5,
    KivSpaceLab = 6,
    KivSpaceLch = 7,
    KivSpaceUcs = 8,
};

// Conversions between RGB and the eight other color spaces. Built once, read-only
// afterwards: every member function is const and keeps no state between calls, so any
// number of threads may convert at the same time.
class KivColor {
public:
    // Divided differences of a quadratic through three table entries.
    struct NewtonStep {
        long double d1 = 0;
        long double d2 = 0;
    };

    // The quadratic through the entries k - 1, k, k + 1 of a table, in one record: the
    // first two entries' (y, x) as far as Newton's form needs them, and its coefficients.
    struct Window {
        long double ya = 0;
        long double xa = 0;
        long double yb = 0;
        NewtonStep d;
    };

    // Where a hue table row crosses a border of the hue correction: the first entry whose
    // LCh hue lies at or above the border, and the UCS hue of the border in that row.
    struct HueBorder {
        int firstAbove = 0;
        long double ucsHue = 0;
    };

    KivColor();

    // Dispatchers. A floating-point fault (division by zero, invalid operation, overflow)
    // ends the conversion with KivError and leaves the output untouched; so does a
    // space number outside 0..8 (without an error).
    void RgbToSpace(const ColorTriple& rgb, ColorTriple& out, int space) const;
    void SpaceToRgb(const ColorTriple& in, ColorTriple& rgb, int space) const;
    void SpaceRanges(int space, ChannelRanges& ranges) const;

    // The conversions themselves do not test the fault flags; input and output may be
    // the same triple. Results into RGB are neither rounded nor clamped.
    void RgbToHsb(const ColorTriple& in, ColorTriple& out) const;
    void HsbToRgb(const ColorTriple& in, ColorTriple& out) const;
    void RgbToHls(const ColorTriple& in, ColorTriple& out) const;
    void HlsToRgb(const ColorTriple& in, ColorTriple& out) const;
    void RgbToHwb(const ColorTriple& in, ColorTriple& out) const;
    void HwbToRgb(const ColorTriple& in, ColorTriple& out) const;
    void RgbToHsi(const ColorTriple& in, ColorTriple& out) const;
    void HsiToRgb(const ColorTriple& in, ColorTriple& out) const;
    void RgbToXyz(const ColorTriple& in, ColorTriple& out) const;
    void XyzToRgb(const ColorTriple& in, ColorTriple& out) const;
    void RgbToLab(const ColorTriple& in, ColorTriple& out) const;
    void LabToRgb(const ColorTriple& in, ColorTriple& out) const;
    void RgbToLch(const ColorTriple& in, ColorTriple& out) const;
    void LchToRgb(const ColorTriple& in, ColorTriple& out) const;
    void RgbToUcs(const ColorTriple& in, ColorTriple& out) const;
    void UcsToRgb(const ColorTriple& in, ColorTriple& out) const;

    // The 3 x 3 matrix from linear RGB to XYZ and its inverse, row-major.
    const std::array<long double, 9>& RgbToXyzMatrix() const { return m_; }
    const std::array<long double, 9>& XyzToRgbMatrix() const { return mInv_; }

    // The UCS inverse tables (entry i belongs to the integer UCS value lo + i).
    int LightLo() const { return lightLo_; }
    int LightHi() const { return lightHi_; }
    const KivVector& LightUcs() const { return lightY_; }
    const KivVector& LightL() const { return lightX_; }
    int ChromaLo() const { return chromaLo_; }
    int ChromaHi() const { return chromaHi_; }
    const KivVector& ChromaUcs() const { return chromaY_; }
    const KivVector& ChromaC() const { return chromaX_; }
    const KivColorHue& HueTable() const { return hue_; }

private:
    // A hue correction row, stored k4, k3, e, k1, k2.
    using HueRow = std::array<long double, 5>;

    long double Decode(long double c) const;
    long double Encode(long double v) const;
    long double LabF(long double t) const;
    long double LabG(long double t) const;
    long double UcsLightness(long double l) const;
    long double UcsChroma(long double c) const;
    long double UcsHueShift(long double h) const; // D(h)
    static long double HueWeight(long double c); // F(C)
    void BuildUcsTables();

    // Formula constants.
    long double k255_;
    long double k1_3_;
    long double k2_3_;
    long double k1_116_;
    long double k1_200_;
    long double k1_500_;
    long double labEpsilon_; // 216/24389
    long double labSlope_; // 841/108
    long double k16_116_;
    long double labInvEpsilon_; // 6/29
    long double labInvSlope_; // 108/841
    long double k1_6_;
    long double k1_60_;
    long double k1_sqrt3_;
    long double sqrt3_2_;
    long double ucsSlope_; // UCS lightness below L* = 16
    long double decodeExp_;
    long double encodeExp_;

    // White point and its reciprocals.
    long double whiteX_;
    long double whiteY_;
    long double whiteZ_;
    long double invWhiteX_;
    long double invWhiteY_;
    long double invWhiteZ_;

    std::array<long double, 9> m_;
    std::array<long double, 9> mInv_;

    std::array<HueRow, 4> hueRows_;

    int lightLo_ = 0;
    int lightHi_ = 0;
    int chromaLo_ = 0;
    int chromaHi_ = 0;
    KivVector lightY_;
    KivVector lightX_;
    KivVector chromaY_;
    KivVector chromaX_;
    KivColorHue hue_;

    // The quadratics around the middle entries of the three tables, computed once: they
    // spare the conversions eighteen divisions, and a window is read from one place.
    // Window k of a table is element k (elements 0 and n stay unused); window q of hue
    // row index i is element hueOffset_[i] + q.
    std::vector<Window> lightWindows_;
    std::vector<Window> chromaWindows_;
    std::vector<Window> hueWindows_;
    std::vector<std::size_t> hueOffset_;
    // LCh hues where the hue curve is not smooth, and per hue row its crossings of them
    // (row index i holds elements i * hueBreaks_.size() onwards).
    std::vector<long double> hueBreaks_;
    std::vector<HueBorder> hueBorders_;
    // Per hue window (indexed like hueWindows_): the break whose border it straddles, or -1.
    std::vector<signed char> hueWindowBreak_;

    // v^0.45 of the encoding, from tables: three per conversion into RGB.
    KivFixedPower encodePower_;
};
