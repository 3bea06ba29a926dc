/*
 * Reads and writes gamma texts in whole hundredths. KivReadGamma parses the digits as written and
 * rounds them without going through floating point. KivGammaHundredths and KivFormatGamma round a
 * stored value the same way. KivGammaHundredthsInRange is the range test both sides share, and Far
 * stands for any magnitude beyond the range.
 */
#include "engine/KivGamma.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// Far outside the range, and far inside long long.
constexpr long long Far = 1000000000000000LL;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view text)
{
    // The cast to unsigned char is there because isspace is undefined for negative char values
    // other than EOF.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool IsWord(std::string_view text, std::string_view word)
{
    // Only the text is lowered, so the word passed in must already be lowercase.
    return text.size() == word.size()
        && std::equal(text.begin(), text.end(), word.begin(),
            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

} // namespace

long long KivGammaHundredths(long double value)
{
    // NaN has no hundredths, so it counts as far outside the range.
    if (std::isnan(value))
        return Far;
    // Clamping to 1e13 keeps the product at most 1e15, within long long. llround rounds half away
    // from zero, so 1.234 gives 123.
    return std::llround(std::clamp(value, -1e13L, 1e13L) * 100);
}

// The bounds are strict: 0.01 (1) and 10.00 (1000) are both refused, so 0.02 to 9.99 pass.
bool KivGammaHundredthsInRange(long long hundredths) { return hundredths > 1 && hundredths < 1000; }

KivGammaRead KivReadGamma(std::string_view text, std::string_view decimalSeparator)
{
    KivGammaRead read;
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto outside = [&] {
        read.Result = KivGammaResult::OutOfRange;
        read.Hundredths = negative ? -Far : Far;
        return read;
    };
    if (IsWord(text, "inf") || IsWord(text, "infinity") || IsWord(text, "nan"))
        return outside();

    // The significant digits as written, and the power of ten of the last one.
    std::string digits;
    long long power = 0;
    bool anyDigit = false, separator = false;
    while (!text.empty()) {
        if (IsDigit(text.front())) {
            anyDigit = true;
            // Leading zeros are dropped from digits but still lower power after the separator:
            // "0.05" keeps "5" with power -2, which is five hundredths.
            if (!(digits.empty() && text.front() == '0'))
                digits += text.front();
            if (separator)
                --power;
            text.remove_prefix(1);
        } else if (!separator && !decimalSeparator.empty() && text.substr(0, decimalSeparator.size()) == decimalSeparator) {
            separator = true;
            text.remove_prefix(decimalSeparator.size());
        } else {
            break;
        }
    }
    // A sign or separator alone, or nothing at all, is not a number.
    if (!anyDigit)
        return read;
    if (!text.empty()) {
        if (text.front() != 'e' && text.front() != 'E')
            return read;
        text.remove_prefix(1);
        bool negativeExponent = false;
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            negativeExponent = text.front() == '-';
            text.remove_prefix(1);
        }
        if (text.empty())
            return read;
        long long exponent = 0;
        for (const char c : text) {
            if (!IsDigit(c))
                return read;
            // The exponent is capped at Far so that long runs of digits cannot overflow.
            exponent = std::min(exponent * 10 + (c - '0'), Far);
        }
        power += negativeExponent ? -exponent : exponent;
    }

    // Hundredths: the digits shifted by power + 2, rounded half away from zero on the first digit dropped.
    long long hundredths = 0;
    const long long shift = power + 2;
    const long long kept = static_cast<long long>(digits.size()) + std::min(shift, 0LL);
    // More than 15 result digits is out of range: "1e20" keeps 1 digit shifted by 22, giving 23.
    if (kept + std::max(shift, 0LL) > 15)
        return outside();
    // For "2.675": digits are "2675", power is -3, shift is -1 and kept is 3, giving 267, and the
    // dropped "5" rounds it to 268. A negative kept, as in "0.0001", keeps no digit and gives 0.
    for (long long i = 0; i < kept; ++i)
        hundredths = hundredths * 10 + (digits[static_cast<std::size_t>(i)] - '0');
    for (long long i = 0; i < shift; ++i)
        hundredths *= 10;
    if (kept >= 0 && kept < static_cast<long long>(digits.size()) && digits[static_cast<std::size_t>(kept)] >= '5')
        ++hundredths;
    read.Hundredths = negative ? -hundredths : hundredths;
    read.Result = KivGammaHundredthsInRange(read.Hundredths) ? KivGammaResult::Ok : KivGammaResult::OutOfRange;
    return read;
}

std::string KivFormatGamma(long double value, std::string_view decimalSeparator)
{
    const long long hundredths = KivGammaHundredths(value);
    const long long magnitude = hundredths < 0 ? -hundredths : hundredths;
    std::string text = hundredths < 0 ? "-" : "";
    // The whole part comes first, then two cent digits, so -1.5 gives "-1.50". A value that rounds
    // to zero hundredths prints without a sign.
    text += std::to_string(magnitude / 100);
    text += decimalSeparator;
    const long long cents = magnitude % 100;
    text += static_cast<char>('0' + cents / 10);
    text += static_cast<char>('0' + cents % 10);
    return text;
}
