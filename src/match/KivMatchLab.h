#pragma once
#include <cstdint>
#include <vector>

// CIE L*a*b* against D50, as lcms2 profiles it.
struct KivLab {
    double L = 0, a = 0, b = 0;
};

// Conversions between the picture's encoding (sRGB) and Lab D50 through lcms2, relative
// colorimetric: the sRGB profile carries the adaptation between its D65 white and D50.
// Every method may be called from several threads at once (the transforms keep no cache).
class KivLabConverter {
public:
    KivLabConverter(); // throws KivError when lcms2 cannot build the transforms
    // The same through a picture's own ICC profile; sRGB when icc is empty or describes no
    // RGB colors (Profiled() tells which).
    explicit KivLabConverter(const std::vector<std::uint8_t>& icc);
    ~KivLabConverter();
    KivLabConverter(const KivLabConverter&) = delete;
    KivLabConverter& operator=(const KivLabConverter&) = delete;

    // rgb: red, green, blue, 0 .. 255 (limited to that range first).
    KivLab ToLab(const double rgb[3]) const;
    // The color in the encoding, limited to 0 .. 255: colors outside sRGB are clipped.
    void ToRgb(const KivLab& lab, double rgb[3]) const;
    // count pixels of a picture row (blue, green, red bytes) to 16-bit encoded Lab
    // (three words a pixel), through lcms2's optimised 8-bit path.
    void RowToLab16(const std::uint8_t* bgr, std::uint16_t* lab, int count) const;
    static KivLab FromLab16(const std::uint16_t* lab);
    bool Profiled() const { return profiled_; }

private:
    void Build(void* profile);
    void Release();

    bool profiled_ = false;

    void* toLab_ = nullptr;
    void* toRgb_ = nullptr;
    void* rowToLab_ = nullptr;
};

// CIEDE2000 of two Lab colors (kL = kC = kH = 1), by lcms2.
double KivDeltaE2000(const KivLab& x, const KivLab& y);
