#include "engine/KivRenderOutput.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

constexpr long double Lowest = 0.001L;
// The tables reach this far; above it only 255 or an overflow of powl remain.
constexpr long double FastLimit = 512;
// The one guard of the byte decision: a value decides by the tables only when it lies
// further than this, relatively, from every step of the byte. It covers the rounding of
// the value to double (about 1e-16), of the thresholds to double (the same) and the
// difference between a threshold and the point where the exact path's own rounded powl
// steps (a few units of the last place of long double, widened by gamma up to 100).
// 1e-9 is far above all of them and costs only one value in a few hundred million.
// The test "ShortcutsAgreeWithPowlAtEveryByteBoundary" checks it against the exact path
// at every threshold, and the render tests on tie cases and random cells.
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
    if (!(gamma >= 0.01L && gamma <= 100))
        return;
    // O >= k - 0.5 exactly when s >= 255 ((k - 0.5) / 255)^gamma. These are no part of
    // the render's own arithmetic, so they leave the fault flags alone.
    long double threshold[256];
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    for (int k = 1; k < 256; ++k)
        threshold[k] = gamma == 1 ? k - 0.5L : powl((k - 0.5L) / 255, gamma) * 255;
    // (s / 255)^(1 / gamma) stays below 2^16000, far from the overflow at 2^16384.
    top_ = 255 * exp2l(std::min(16000 * gamma, 16000.0L));
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    topD_ = std::nextafter(static_cast<double>(top_), 0.0);

    lowest_ = static_cast<double>(Lowest);
    if (lowest_ < Lowest)
        lowest_ = std::nextafter(lowest_, 1.0);
    below_[0] = -HUGE_VAL;
    above_[0] = -HUGE_VAL;
    for (int k = 1; k < 256; ++k) {
        step_[k] = static_cast<double>(threshold[k]);
        below_[k] = static_cast<double>(threshold[k] * (1 - Guard));
        above_[k] = static_cast<double>(threshold[k] * (1 + Guard));
    }
    step_[256] = HUGE_VAL;
    below_[256] = HUGE_VAL;
    above_[256] = HUGE_VAL;
    firstBucket_ = BucketOf(lowest_);
    lastBucket_ = BucketOf(static_cast<double>(FastLimit));
    if (lastBucket_ - firstBucket_ >= static_cast<int>(std::size(firstCount_)))
        return;
    int count = 0;
    for (int bucket = firstBucket_; bucket <= lastBucket_; ++bucket) {
        const long double start = BucketStart(bucket);
        while (count < 255 && threshold[count + 1] <= start)
            ++count;
        firstCount_[bucket - firstBucket_] = static_cast<std::uint16_t>(count);
    }
    tables_ = true;
}

int KivRenderChannelOutput::Certain(double low, double high) const
{
    if (!(low <= high) || !tables_)
        return -1;
    if (high < lowest_)
        return 0;
    if (!(low >= lowest_))
        return -1;
    if (!(high <= static_cast<double>(FastLimit)))
        return low > above_[255] && high <= topD_ ? 255 : -1;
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
    if (!(s <= FastLimit)) // also keeps the conversion to double from overflowing
        return tables_ && s <= top_ ? 255 : ExactByte(s, gamma_);
    // From here on s and its double lie on the same side of 0.001; the guard covers the rest.
    const double d = std::max(static_cast<double>(s), lowest_);
    const int byte = Certain(d, d);
    return byte >= 0 ? static_cast<std::uint8_t>(byte) : ExactByte(s, gamma_);
}

std::uint8_t KivRenderChannelOutput::Byte(long double s, KivExactByteMemo& memo) const
{
    if (s < Lowest || !(s <= FastLimit))
        return Byte(s);
    const double d = std::max(static_cast<double>(s), lowest_);
    const int byte = Certain(d, d);
    if (byte >= 0)
        return static_cast<std::uint8_t>(byte);
    std::uint8_t exact;
    if (!memo.Find(s, exact)) {
        exact = ExactByte(s, gamma_); // s is a number in range here: no fault to remember
        memo.Keep(s, exact);
    }
    return exact;
}

namespace {

// The 64 mantissa bits and the sign and exponent of an x87 long double.
void SplitExtended(long double s, std::uint64_t& mantissa, std::uint16_t& exponent)
{
    static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended precision");
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &s, sizeof bytes);
    std::memcpy(&mantissa, bytes, 8);
    std::memcpy(&exponent, bytes + 8, 2);
}

} // namespace

std::size_t KivExactByteMemo::Slot(std::uint64_t mantissa, std::uint16_t exponent)
{
    const std::uint64_t mixed = (mantissa ^ (std::uint64_t { exponent } << 48)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> (64 - Bits));
}

bool KivExactByteMemo::Find(long double s, std::uint8_t& byte) const
{
    std::uint64_t mantissa;
    std::uint16_t exponent;
    SplitExtended(s, mantissa, exponent);
    const Entry& entry = entries_[Slot(mantissa, exponent)];
    if (entry.byte == 0 || entry.mantissa != mantissa || entry.exponent != exponent)
        return false;
    byte = static_cast<std::uint8_t>(entry.byte);
    return true;
}

void KivExactByteMemo::Keep(long double s, std::uint8_t byte)
{
    Entry entry;
    SplitExtended(s, entry.mantissa, entry.exponent);
    entry.byte = static_cast<std::uint16_t>(0x100 | byte);
    entries_[Slot(entry.mantissa, entry.exponent)] = entry;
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

std::uint16_t KivRenderChannelOutput16::ExactSample(long double s, long double gamma)
{
    const long double rounded = floorl(257 * KivRenderChannelOutput::Exact(s, gamma) + 0.5L);
    if (std::isnan(rounded)) {
        std::feraiseexcept(FE_INVALID);
        return 0;
    }
    return static_cast<std::uint16_t>(rounded);
}

// 65535 steps take a table too large for the cache, and 16-bit colors come in no useful
// order, so each decision would miss it. O in double instead: x = s / 255 and 1 / gamma
// are within about u = 2^-53 relative of the extended ones, which moves x^(1 / gamma) by at
// most 100u + 100 * 1.5u * |ln x| <= 2000u (gamma >= 0.01, x >= 0.001 / 255); pow and
// the products add a few u more. Margin is 40 times that, and the exact value's own error
// is 2^11 times smaller again.
constexpr double Margin = 1e-11;

KivRenderChannelOutput16::KivRenderChannelOutput16(long double gamma)
    : gamma_(gamma)
{
    if (!(gamma >= 0.01L && gamma <= 100))
        return;
    exponent_ = static_cast<double>(1 / gamma);
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    top_ = 255 * exp2l(std::min(16000 * gamma, 16000.0L));
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    topD_ = std::nextafter(static_cast<double>(top_), 0.0);
    lowest_ = static_cast<double>(Lowest);
    if (lowest_ < Lowest)
        lowest_ = std::nextafter(lowest_, 1.0);
    valid_ = true;
}

double KivRenderChannelOutput16::Position(double s) const
{
    if (s >= 255)
        return 257 * 255 + 0.5;
    const double o = gamma_ == 1 ? s : std::pow(s * (1.0 / 255), exponent_) * 255;
    return 257 * o + 0.5;
}

int KivRenderChannelOutput16::Certain(double low, double high) const
{
    if (!(low <= high) || !valid_)
        return -1;
    if (high < lowest_)
        return 0;
    if (!(low >= lowest_) || !(high <= topD_))
        return -1;
    // O grows with s; the sample is certain when both ends, widened by the margin, lie
    // between the same two whole numbers. Powers of a narrow interval: (high / low)^e
    // stays within 1 + 1.01 e (high / low - 1) while that is small.
    const double from = Position(low);
    const double width = (high - low) / low * exponent_;
    const double to = gamma_ == 1 || high >= 255 || !(width <= 1e-6)
        ? Position(high)
        : 0.5 + (from - 0.5) * (1 + 1.01 * width);
    const double k = std::floor(from * (1 - Margin));
    if (to * (1 + Margin) >= k + 1)
        return -1;
    return static_cast<int>(k);
}

std::uint16_t KivRenderChannelOutput16::Sample(long double s) const
{
    if (s < Lowest)
        return 0;
    if (!(s <= FastLimit))
        return valid_ && s <= top_ ? 65535 : ExactSample(s, gamma_);
    const double d = std::max(static_cast<double>(s), lowest_);
    const int sample = Certain(d, d);
    return sample >= 0 ? static_cast<std::uint16_t>(sample) : ExactSample(s, gamma_);
}
