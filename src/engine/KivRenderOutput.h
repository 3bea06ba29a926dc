#pragma once
#include <cstdint>

// Turns a spline value into an output byte under one channel's gamma: the byte of
// floor(O + 0.5) with O = 0 below 0.001, else min(255, 255 (s / 255)^(1/gamma)).
// Byte() gives exactly ExactByte() but avoids powl where the answer is certain.
class KivRenderChannelOutput {
public:
    explicit KivRenderChannelOutput(long double gamma);

    static long double Exact(long double s, long double gamma);
    // A NaN output raises the invalid-operation flag and gives 0.
    static std::uint8_t ExactByte(long double s, long double gamma);

    std::uint8_t Byte(long double s) const;

private:
    enum class Mode { Identity, Thresholds, Exact };

    long double gamma_;
    Mode mode_ = Mode::Exact;
    // threshold_[k], k = 1 .. 255: the smallest spline value whose byte is k or more.
    long double threshold_[256] = {};
};
