#include "engine/KivRenderOutput.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

constexpr long double Lowest = 0.001L;
// Above this the exact path also reproduces any overflow of powl.
constexpr long double FastLimit = 512;
// Relative distance to a threshold below which the exact path decides. The computed
// output and thresholds are within about 1e-16 of the true ones for gammas in
// [0.01, 100]; 1e-9 leaves a wide margin.
constexpr long double Guard = 1e-9L;

// Doubles in one bucket share their exponent and their top 7 mantissa bits, so a
// bucket spans less than 1% and holds few thresholds.
constexpr int BucketShift = 45;

int BucketOf(double s)
{
    std::uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    return static_cast<int>(bits >> BucketShift);
}

double BucketStart(int bucket)
{
    const std::uint64_t bits = static_cast<std::uint64_t>(bucket) << BucketShift;
    double s;
    std::memcpy(&s, &bits, sizeof s);
    return s;
}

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
        // 1 / 1 is exactly 1 and powl(x, 1) is exactly x: O is s up to rounding.
        mode_ = Mode::Identity;
        for (int k = 1; k < 256; ++k)
            threshold_[k] = k - 0.5L;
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
    if (mode_ == Mode::Exact)
        return;

    // Rounding a threshold to double moves it by about 1e-16 of itself, far inside the guard.
    lowest_ = static_cast<double>(Lowest);
    if (lowest_ < Lowest)
        lowest_ = std::nextafter(lowest_, 1.0);
    below_[0] = -HUGE_VAL;
    above_[0] = -HUGE_VAL;
    for (int k = 1; k < 256; ++k) {
        step_[k] = static_cast<double>(threshold_[k]);
        below_[k] = static_cast<double>(threshold_[k] * (1 - Guard));
        above_[k] = static_cast<double>(threshold_[k] * (1 + Guard));
    }
    step_[256] = HUGE_VAL;
    below_[256] = HUGE_VAL;
    above_[256] = HUGE_VAL;
    firstBucket_ = BucketOf(lowest_);
    lastBucket_ = BucketOf(static_cast<double>(FastLimit));
    if (lastBucket_ - firstBucket_ >= static_cast<int>(std::size(firstCount_))) {
        mode_ = Mode::Exact;
        return;
    }
    int count = 0;
    for (int bucket = firstBucket_; bucket <= lastBucket_; ++bucket) {
        const long double start = BucketStart(bucket);
        while (count < 255 && threshold_[count + 1] <= start)
            ++count;
        firstCount_[bucket - firstBucket_] = static_cast<std::uint16_t>(count);
    }
}

int KivRenderChannelOutput::Certain(double low, double high) const
{
    if (!(low <= high) || mode_ == Mode::Exact)
        return -1;
    if (high < lowest_)
        return 0;
    if (!(low >= lowest_) || !(high <= static_cast<double>(FastLimit)))
        return -1;
    // Thresholds up to low, then none of them within the guard of [low, high]. A count
    // that rounding put one off lands low or high inside a guard band.
    int byte = firstCount_[BucketOf(low) - firstBucket_];
    while (step_[byte + 1] <= low)
        ++byte;
    if (low <= above_[byte] || high >= below_[byte + 1])
        return -1;
    return byte;
}

std::uint8_t KivRenderChannelOutput::Byte(long double s) const
{
    if (s < Lowest)
        return 0;
    if (mode_ == Mode::Exact || !(s <= FastLimit))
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

double KivRenderOutputEstimate(double s, double gamma)
{
    if (s < static_cast<double>(Lowest))
        return 0;
    // (s / 255)^(1 / gamma) >= 1 from here on; stopping early also keeps pow from overflowing.
    if (s >= 255)
        return 255;
    return std::pow(s * (1.0 / 255), 1.0 / gamma) * 255;
}
