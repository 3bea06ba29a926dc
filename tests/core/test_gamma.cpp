/*
 * Checks KivReadGamma, which turns gamma text written with a given decimal separator into a result
 * kind and a count of hundredths, and KivFormatGamma, which writes a value back as text with two
 * decimals. Each table row goes through the reader, and its result is compared by name. Hundredths
 * are compared only when the text is a number, so out-of-range rows also fix the value the reader
 * keeps. A last loop checks that formatted text reads back to the same value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/KivGamma.h"

namespace {

// One table row: the text and separator handed to KivReadGamma, the expected result kind, and the
// expected hundredths, which are ignored for NotANumber rows.
struct Case {
    std::string text;
    std::string separator;
    KivGammaResult result;
    long long hundredths; // when a number
};

// Maps a result to a word so a failing EXPECT_STREQ prints both kinds readably; any value other
// than Ok and OutOfRange prints as not a number.
const char* Name(KivGammaResult result)
{
    return result == KivGammaResult::Ok ? "ok" : result == KivGammaResult::OutOfRange ? "out of range" : "not a number";
}

} // namespace

// Hundredths worked out by hand from the digits as written, rounded half away from zero.
TEST(GammaRule, ReadsTwoDecimalsFromTheDigitsAsWritten)
{
    // Boundary rows trace the rounding. 0.015 becomes 2 hundredths and is accepted, while 0.0149
    // rounds to 1 and 9.995 rounds to 1000, and the table marks both out of range. Exponents are
    // applied before rounding, so 0.0125E+2 is 1.25, giving 125.
    const std::vector<Case> cases = {
        { "1", ".", KivGammaResult::Ok, 100 },
        { "1.234", ".", KivGammaResult::Ok, 123 },
        { "1.235", ".", KivGammaResult::Ok, 124 },
        { "2.675", ".", KivGammaResult::Ok, 268 }, // the double just below 2.675 would give 2.67
        { "1.004999999999999999999", ".", KivGammaResult::Ok, 100 },
        { "1.005", ".", KivGammaResult::Ok, 101 },
        { "  0.5  ", ".", KivGammaResult::Ok, 50 },
        { "+.5", ".", KivGammaResult::Ok, 50 },
        { "5.", ".", KivGammaResult::Ok, 500 },
        { "00009.99", ".", KivGammaResult::Ok, 999 },
        { "25e-1", ".", KivGammaResult::Ok, 250 },
        { "0.0125E+2", ".", KivGammaResult::Ok, 125 },
        { "1,5", ",", KivGammaResult::Ok, 150 },
        { "0.02", ".", KivGammaResult::Ok, 2 },
        { "0.015", ".", KivGammaResult::Ok, 2 },
        { "9.994", ".", KivGammaResult::Ok, 999 },
        // Kept as 0.01 or 10.00, or beyond.
        { "0.011", ".", KivGammaResult::OutOfRange, 1 },
        { "0.01", ".", KivGammaResult::OutOfRange, 1 },
        { "0.0149", ".", KivGammaResult::OutOfRange, 1 },
        { "9.995", ".", KivGammaResult::OutOfRange, 1000 },
        { "9.999", ".", KivGammaResult::OutOfRange, 1000 },
        { "10", ".", KivGammaResult::OutOfRange, 1000 },
        { "0", ".", KivGammaResult::OutOfRange, 0 },
        { "-1.5", ".", KivGammaResult::OutOfRange, -150 },
        { "1e-9999", ".", KivGammaResult::OutOfRange, 0 },
        // Not numbers.
        { "", ".", KivGammaResult::NotANumber, 0 },
        { "  ", ".", KivGammaResult::NotANumber, 0 },
        { ".", ".", KivGammaResult::NotANumber, 0 },
        { "1.5", ",", KivGammaResult::NotANumber, 0 }, // the dot is not this user's separator
        { "1,5", ".", KivGammaResult::NotANumber, 0 },
        { "1.2.3", ".", KivGammaResult::NotANumber, 0 },
        { "1 2", ".", KivGammaResult::NotANumber, 0 },
        { "1e", ".", KivGammaResult::NotANumber, 0 },
        { "1e+", ".", KivGammaResult::NotANumber, 0 },
        { "e5", ".", KivGammaResult::NotANumber, 0 },
        { "0x1p0", ".", KivGammaResult::NotANumber, 0 },
        { "1.5abc", ".", KivGammaResult::NotANumber, 0 },
        { "--1", ".", KivGammaResult::NotANumber, 0 },
    };
    for (const Case& c : cases) {
        const KivGammaRead read = KivReadGamma(c.text, c.separator);
        EXPECT_STREQ(Name(read.Result), Name(c.result)) << "'" << c.text << "'";
        // Out-of-range rows still fix what the reader keeps, such as -150 for -1.5 or 0 for
        // 1e-9999.
        if (c.result != KivGammaResult::NotANumber) {
            EXPECT_EQ(read.Hundredths, c.hundredths) << "'" << c.text << "'";
        }
    }
}

TEST(GammaRule, FarNumbersAreOutOfRangeNotNumbersThatWrap)
{
    // Each text here must be reported as out of range rather than rejected as not a number,
    // including every spelling of infinity and nan.
    for (const char* text : { "1e9999", "99999999999999999999999", "inf", "-INF", "nan", "Infinity" }) {
        const KivGammaRead read = KivReadGamma(text);
        EXPECT_EQ(read.Result, KivGammaResult::OutOfRange) << text;
    }
    // Huge magnitudes keep their side: the hundredths lie above 1000 for the positive case and
    // below zero for the negative one, rather than wrapping around.
    EXPECT_GT(KivReadGamma("1e9999").Hundredths, 1000);
    EXPECT_LT(KivReadGamma("-1e9999").Hundredths, 0);
}

TEST(GammaRule, ValueAndTextAsKept)
{
    // Value() is compared exactly with long double literals, so 123 hundredths must convert to the
    // same long double as 1.23L.
    EXPECT_EQ(KivReadGamma("1.234").Value(), 1.23L);
    EXPECT_EQ(KivReadGamma("1,5", ",").Value(), 1.5L);
    EXPECT_EQ(KivReadGamma("0.011").Result, KivGammaResult::OutOfRange);
    EXPECT_EQ(KivFormatGamma(1), "1.00");
    EXPECT_EQ(KivFormatGamma(1.234L), "1.23");
    EXPECT_EQ(KivFormatGamma(9.99L, ","), "9,99");
    EXPECT_EQ(KivFormatGamma(0.05L), "0.05");
    EXPECT_EQ(KivFormatGamma(-1.5L), "-1.50");
    // What is written is read back as the same value.
    for (const long double value : { 0.02L, 0.27L, 1.0L, 1.3L, 2.68L, 9.99L })
        EXPECT_EQ(KivReadGamma(KivFormatGamma(value)).Value(), value) << static_cast<double>(value);
}
