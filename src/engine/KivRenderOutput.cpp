#include "engine/KivRenderOutput.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace {

constexpr long double Lowest = 0.001L;
// Above this the exact path also reproduces any overflow of powl.
constexpr long double FastLimit = 512;
// Relative distance to a threshold below which the exact path decides. The computed
// output and thresholds are within about 1e-16 of the true ones for gammas in
// [0.01, 100]; 1e-9 leaves a wide margin.
constexpr long double Guard = 1e-9L;

} // namespace

long double KivRenderChannelOutput::Exact(long double s, long double gamma)
{
    if (s < Lowest)
        return 0;
    long double o = powl(s * (1.0L / 255), 1.0L / gamma) * 255;
    if (o > 255)
        o = 255;
    return o;
}

std::uint8_t KivRenderChannelOutput::ExactByte(long double s, long double gamma)
{
    const long double rounded = floorl(Exact(s, gamma) + 0.5L);
    if (std::isnan(rounded)) {
        // No byte stands for NaN: make it a fault instead of an arbitrary colour.
        std::feraiseexcept(FE_INVALID);
        return 0;
    }
    return static_cast<std::uint8_t>(rounded);
}

KivRenderChannelOutput::KivRenderChannelOutput(long double gamma)
    : gamma_(gamma)
{
    if (gamma == 1) {
        // 1 / 1 is exactly 1 and powl(x, 1) is exactly x.
        mode_ = Mode::Identity;
    } else if (gamma >= 0.01L && gamma <= 100) {
        mode_ = Mode::Thresholds;
        // O >= k - 0.5 exactly when s >= 255 ((k - 0.5) / 255)^gamma. These are no
        // part of the render's own arithmetic, so they leave the fault flags alone.
        std::fexcept_t saved;
        std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
        for (int k = 1; k < 256; ++k)
            threshold_[k] = powl((k - 0.5L) / 255, gamma) * 255;
        std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    }
}

std::uint8_t KivRenderChannelOutput::Byte(long double s) const
{
    if (s < Lowest)
        return 0;
    if (!(s <= FastLimit) || mode_ == Mode::Exact)
        return ExactByte(s, gamma_);
    if (mode_ == Mode::Identity) {
        long double o = s * (1.0L / 255) * 255;
        if (o > 255)
            o = 255;
        return static_cast<std::uint8_t>(o + 0.5L);
    }
    const long double* first = threshold_ + 1;
    const int byte = static_cast<int>(std::upper_bound(first, first + 255, s) - first);
    if ((byte > 0 && s <= threshold_[byte] * (1 + Guard)) || (byte < 255 && s >= threshold_[byte + 1] * (1 - Guard)))
        return ExactByte(s, gamma_);
    return static_cast<std::uint8_t>(byte);
}
