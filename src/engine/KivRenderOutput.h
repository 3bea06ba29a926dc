#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class KivExactByteMemo;

// Turns a spline value into an output byte under one channel's gamma: the byte of
// floor(O + 0.5) with O = 0 below 0.001, else min(255, 255 (s / 255)^(1/gamma)).
// Byte() and Certain() make one decision from tables of the byte's steps, with one guard
// (see the .cpp); they give exactly ExactByte() and leave to it only values near a step.
class KivRenderChannelOutput {
public:
    explicit KivRenderChannelOutput(long double gamma);

    static long double Exact(long double s, long double gamma);
    // A NaN output raises the invalid-operation flag and gives 0.
    static std::uint8_t ExactByte(long double s, long double gamma);

    std::uint8_t Byte(long double s) const;
    // The same, the values that go the exact way looked up in the memo first and kept there.
    std::uint8_t Byte(long double s, KivExactByteMemo& memo) const;
    // The byte that ExactByte gives for every s in [low, high], or -1 when that is not
    // certain (the interval comes near a step of the byte, or leaves the checked range).
    int Certain(double low, double high) const;

private:
    long double gamma_;
    bool tables_ = false; // false: every value goes the exact way (gamma outside 0.01 .. 100)
    // step_[k], k = 1 .. 255: where the byte steps up to k, in double; below_[k] ..
    // above_[k] is the step widened by the guard, where the exact path decides.
    double step_[257] = {};
    double below_[257] = {};
    double above_[257] = {};
    double lowest_ = 0; // the smallest double not below 0.001L
    // Up to here powl cannot overflow, so a value above every threshold gives 255 at once.
    long double top_ = 0;
    double topD_ = 0;
    // For a double in the checked range, by its exponent and top mantissa bits: the
    // number of thresholds at or below the smallest double of that bucket.
    std::uint16_t firstCount_[4096] = {};
    int firstBucket_ = 0;
    int lastBucket_ = -1;
};

// Bytes of values that went the exact way, by their exact bits, for one gamma and one
// thread. Outputs on rounding ties all go that way, yet they are few distinct values,
// each met by many colors (a thousand values for fifty thousand colors): each then costs
// one powl instead of one per color.
class KivExactByteMemo {
public:
    bool Find(long double s, std::uint8_t& byte) const;
    void Keep(long double s, std::uint8_t byte);

private:
    struct Entry {
        std::uint64_t mantissa = 0;
        std::uint16_t exponent = 0;
        std::uint16_t byte = 0; // 0x100 | the byte once used
    };
    static constexpr int Bits = 11;
    static std::size_t Slot(std::uint64_t mantissa, std::uint16_t exponent);
    Entry entries_[std::size_t { 1 } << Bits];
};

// O of KivRenderChannelOutput::Exact in double precision, within a few units of 1e-16
// of it relative: for callers that keep the value itself (LUT export), where powl would
// cost ten times more. 255 from s = 255 on, as the exact O is limited there.
double KivRenderOutputEstimate(double s, double gamma);

// The same for 16-bit samples: floor(257 O + 0.5) with O as above, decided in extended
// precision. Sample() and Certain() round O in double precision with a margin far wider
// than its error (see the .cpp) and give exactly ExactSample().
class KivRenderChannelOutput16 {
public:
    explicit KivRenderChannelOutput16(long double gamma);

    // A NaN output raises the invalid-operation flag and gives 0.
    static std::uint16_t ExactSample(long double s, long double gamma);

    std::uint16_t Sample(long double s) const;
    // The sample that ExactSample gives for every s in [low, high], or -1 when that is not certain.
    int Certain(double low, double high) const;

private:
    // Where the sample lies for s between lowest_ and 255: 257 O + 0.5 in double precision.
    double Position(double s) const;

    long double gamma_;
    bool valid_ = false; // false: every value goes the exact way (gamma outside 0.01 .. 100)
    double exponent_ = 1; // 1 / gamma
    double lowest_ = 0;
    long double top_ = 0;
    double topD_ = 0;
};
