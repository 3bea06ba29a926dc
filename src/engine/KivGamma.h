#pragma once
#include <string>
#include <string_view>

// The one gamma rule of both programs. A gamma is kept with two decimals, rounded half away from zero
// from the digits as written (2.675 is 2.68, 1.234 is 1.23), and must lie strictly between 0.01 and 10
// as kept: 0.011 (0.01) and 9.995 (10.00) are refused.
//
// A gamma text: spaces around, an optional sign, digits with at most one decimal separator (the
// user's, or "." in a correction file), an optional exponent ("e" or "E", a sign, digits). "inf" and
// "nan" are numbers outside the range.
enum class KivGammaResult {
    Ok,
    NotANumber,
    OutOfRange,
};

struct KivGammaRead {
    KivGammaResult Result = KivGammaResult::NotANumber;
    long long Hundredths = 0; // as kept, when Result is not NotANumber (clamped far outside the range)
    long double Value() const { return static_cast<long double>(Hundredths) / 100; }
};

KivGammaRead KivReadGamma(std::string_view text, std::string_view decimalSeparator = ".");

// Two decimals, rounded half away from zero: "1.23".
std::string KivFormatGamma(long double value, std::string_view decimalSeparator = ".");

// Hundredths kept for a value, rounded half away from zero; far values are clamped.
long long KivGammaHundredths(long double value);
bool KivGammaHundredthsInRange(long long hundredths);
