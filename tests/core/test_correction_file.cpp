#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "document/KivCorrectionFile.h"
#include "picture/KivPicture.h"
#include "engine/KivRenderPipeline.h"
#include "engine/KivPoints.h"
#include "base/KivError.h"
#include "base/KivText.h"

namespace {

const std::string Anchors = "flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n";

std::string ErrorOf(const std::string& text)
{
    try {
        KivParseCorrection(text, "look.kiv");
    } catch (const KivError& error) {
        return error.what();
    }
    return "no error";
}

struct Fields {
    int s[3], d[3];
    bool two;
    bool operator==(const Fields&) const = default;
};

std::vector<Fields> FieldsOf(const KivPoints& points)
{
    std::vector<Fields> fields;
    for (const KivPoint* p = points.Head(); p; p = p->Next)
        fields.push_back({ { p->SourceR, p->SourceG, p->SourceB }, { p->DestR, p->DestG, p->DestB }, p->TwoColors });
    return fields;
}

TEST(CorrectionFile, ReadsCommentsBlanksAndLineEnds)
{
    const std::string text = "\xEF\xBB\xBF# a look\r\n"
                             "\n"
                             "gamma\t1.0  1.3 0.8   # red, green, blue\r\n"
                             "pair 10 10 10  0 0 0\n"
                             "flat 255 0 0\n"
                             "   flat 0 255 0\n"
                             "flat 0 0 255\n"
                             "flat 255 255 255\n"
                             "pair 200 100 50 210 -1 40\n"
                             "flat -1 20 30"; // no final line end
    const KivCorrection correction = KivParseCorrection(text, "look.kiv");
    EXPECT_EQ(correction.Gammas[0], 1.0L);
    EXPECT_EQ(correction.Gammas[1], 1.3L);
    EXPECT_EQ(correction.Gammas[2], 0.8L);

    KivPoints points;
    points.AddPair(); // replaced, not kept
    points.AddPair();
    correction.ApplyTo(points);
    EXPECT_EQ(points.Count, 7);
    EXPECT_EQ(points.Current, -1);
    const std::vector<Fields> expected = {
        { { 10, 10, 10 }, { 0, 0, 0 }, true },
        { { 255, 0, 0 }, { 255, 0, 0 }, false },
        { { 0, 255, 0 }, { 0, 255, 0 }, false },
        { { 0, 0, 255 }, { 0, 0, 255 }, false },
        { { 255, 255, 255 }, { 255, 255, 255 }, false },
        { { 200, 100, 50 }, { 210, -1, 40 }, true },
        { { -1, 20, 30 }, { -1, 20, 30 }, false },
    };
    EXPECT_EQ(FieldsOf(points), expected);
    for (const KivPoint* p = points.Head(); p; p = p->Next)
        EXPECT_EQ(p->Fixed, p->Index < 5);
}

TEST(CorrectionFile, ReadsOnlyTheGivenText)
{
    // The text ends inside a number: the digits after the end belong to someone else.
    const std::string buffer = Anchors + "gamma 1 1 1.5999";
    const std::string_view text(buffer.data(), buffer.size() - 3);
    EXPECT_EQ(KivParseCorrection(text, "look.kiv").Gammas[2], 1.5L);

    // A text without a terminating zero that ends in a word like "inf" (the address
    // sanitizer catches a read past its end).
    const std::string bare = Anchors + "gamma 1 1 inf";
    const auto exact = std::make_unique<char[]>(bare.size());
    std::memcpy(exact.get(), bare.data(), bare.size());
    EXPECT_THROW(KivParseCorrection(std::string_view(exact.get(), bare.size()), "look.kiv"), KivError);
}

TEST(CorrectionFile, ErrorsNameTheLineAndTheFault)
{
    struct Case {
        std::string line;
        std::string message;
    };
    // Each bad line follows a comment and the five anchors, so it is line 7.
    const std::vector<Case> cases = {
        { "pair 1 2 3 4 5", "look.kiv:7: expected 6 numbers after 'pair', got 5" },
        { "pair 1 2 3 4 5 6 7", "look.kiv:7: expected 6 numbers after 'pair', got 7" },
        { "flat 1 2 3 4", "look.kiv:7: expected 3 numbers after 'flat', got 4" },
        { "gamma 1 1", "look.kiv:7: expected 3 numbers after 'gamma', got 2" },
        { "pari 1 2 3 4 5 6", "look.kiv:7: unknown word 'pari' (expected 'gamma', 'pair' or 'flat')" },
        { "Flat 1 2 3", "look.kiv:7: unknown word 'Flat' (expected 'gamma', 'pair' or 'flat')" },
        { "flat 1 2 256", "look.kiv:7: component 256 out of range (0 to 255, or -1 for not set)" },
        { "flat 1 -2 3", "look.kiv:7: component -2 out of range (0 to 255, or -1 for not set)" },
        { "flat 1 2 99999999999", "look.kiv:7: component 99999999999 out of range (0 to 255, or -1 for not set)" },
        { "flat 1 2 x", "look.kiv:7: 'x' is not a whole number" },
        { "flat 1 2 1.5", "look.kiv:7: '1.5' is not a whole number" },
        { "flat 1 2 +3", "look.kiv:7: '+3' is not a whole number" },
        { "gamma 1 0.01 1", "look.kiv:7: gamma 0.01 out of range (strictly between 0.01 and 10)" },
        { "gamma 10 1 1", "look.kiv:7: gamma 10 out of range (strictly between 0.01 and 10)" },
        { "gamma 1 1 nan", "look.kiv:7: gamma nan out of range (strictly between 0.01 and 10)" },
        { "gamma 1 1 1e9999", "look.kiv:7: gamma 1e9999 out of range (strictly between 0.01 and 10)" },
        { "gamma 1,5 1 1", "look.kiv:7: '1,5' is not a number" },
        { "gamma 1 1 1\ngamma 2 2 2", "look.kiv:8: 'gamma' given twice (first on line 7)" },
        // Control characters are shown escaped like the bytes from 0x80 on.
        { std::string("flat 1 2 \x01\x1B"), "look.kiv:7: '\\x01\\x1B' is not a whole number" },
        // Bytes from 0x80 on are shown escaped, never raw.
        { "fl\xC3\xA4t 1 2 3", "look.kiv:7: unknown word 'fl\\xC3\\xA4t' (expected 'gamma', 'pair' or 'flat')" },
        { "flat 1 2 \xFF", "look.kiv:7: '\\xFF' is not a whole number" },
        { "\xEF\xBB\xBF" "flat 1 2 3", "look.kiv:7: a byte order mark (bytes EF BB BF) before 'flat'" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf("# look\n" + Anchors + c.line + "\n"), c.message) << c.line;

    // An editor that added its mark to a file that had one already.
    EXPECT_EQ(ErrorOf("\xEF\xBB\xBF\xEF\xBB\xBF" + Anchors),
        "look.kiv:1: a second byte order mark (bytes EF BB BF) before 'flat'");
    EXPECT_EQ(ErrorOf("gamma 1 1 1\nflat 0 0 0\nflat 255 0 0\n\n"),
        "look.kiv: 2 pairs, but a correction needs at least 5 (the anchors black, red, green, blue, white)");
    EXPECT_EQ(ErrorOf(""),
        "look.kiv: 0 pairs, but a correction needs at least 5 (the anchors black, red, green, blue, white)");
    // Gammas are kept with two decimals: just inside the limits as kept is fine, what is kept as
    // 0.01 or 10.00 is not.
    EXPECT_EQ(ErrorOf(Anchors + "gamma 0.015 9.994 1"), "no error");
    EXPECT_EQ(ErrorOf("gamma 0.011 1 1\n" + Anchors),
        "look.kiv:1: gamma 0.011 out of range (strictly between 0.01 and 10)");
    EXPECT_EQ(ErrorOf("gamma 1 9.995 1\n" + Anchors),
        "look.kiv:1: gamma 9.995 out of range (strictly between 0.01 and 10)");
}

// Old Mac editors end lines in a lone CR; Windows ones in CR LF.
TEST(CorrectionFile, ReadsEveryKindOfLineEnd)
{
    for (const std::string end : { "\n", "\r", "\r\n" }) {
        SCOPED_TRACE(end == "\r" ? "CR" : end == "\n" ? "LF" : "CR LF");
        std::string text = "# look" + end + "gamma 1 1 1.2" + end;
        for (const char* line : { "flat 0 0 0", "flat 255 0 0", "flat 0 255 0", "flat 0 0 255", "flat 255 255 255" })
            text += line + end;
        const KivCorrection correction = KivParseCorrection(text + "pair 1 2 3 4 5 6" + end, "look.kiv");
        ASSERT_EQ(correction.Pairs.size(), 6u);
        EXPECT_EQ(correction.Pairs[5].Dest[2], 6);
        EXPECT_EQ(correction.Gammas[2], 1.2L);
        EXPECT_EQ(ErrorOf(text + end + "flat 1 2" + end), "look.kiv:9: expected 3 numbers after 'flat', got 2");
    }
}

// Usable pairs are counted as they are read: the first past the limit stops the reading with its
// line. Unusable pairs do not count, and a million of them are read, applied and counted in
// linear time (they once took hours: every pair added was looked up from the list's start).
TEST(CorrectionFile, StopsAtTheFirstUsablePairPastTheLimit)
{
    std::string unusable;
    for (int i = 0; i < 1000; ++i)
        unusable += "flat -1 -1 -1\n";
    std::string usable;
    for (int i = 0; i < KivMaxUsablePairs - 5; ++i)
        usable += "pair " + std::to_string(i % 250) + " " + std::to_string(i / 250) + " 7 1 2 3\n";
    EXPECT_EQ(ErrorOf(Anchors + unusable + usable + unusable), "no error");
    EXPECT_EQ(ErrorOf(Anchors + unusable + usable + "pair 9 9 9 1 2 3\n" + "pair 1 2"),
        "look.kiv:1501: more than the 500 usable pairs a correction may have");

    std::string many = Anchors;
    for (int i = 0; i < 1000; ++i)
        many += unusable;
    const KivCorrection correction = KivParseCorrection(many, "many.kiv");
    ASSERT_EQ(correction.Pairs.size(), 1000005u);
    KivPoints points;
    correction.ApplyTo(points);
    EXPECT_EQ(points.Count, 1000005);
    EXPECT_EQ(KivUsablePairCount(points), 5);
    correction.ApplyTo(points); // over a long list: the old pairs go from the end
    EXPECT_EQ(points.Count, 1000005);
    EXPECT_EQ(points.FindPair(1000004)->SourceR, -1);
    EXPECT_EQ(points.FindPair(4)->SourceR, 255);
}

// Names and words from outside reach a message escaped: a line end would split it, an escape
// sequence would reach the terminal. Well-formed UTF-8 in a name stays.
TEST(CorrectionFile, NamesAndWordsInMessagesAreEscaped)
{
    try {
        KivParseCorrection("", "a\nb\x1B[2J.kiv");
        ADD_FAILURE() << "no error";
    } catch (const KivError& error) {
        EXPECT_EQ(std::string(error.what()).substr(0, 18), "a\\x0Ab\\x1B[2J.kiv:");
    }
    struct Case {
        std::string text, name, word;
    };
    const Case cases[] = {
        { "plain.jpg", "plain.jpg", "plain.jpg" },
        { "Gr\xC3\xB6\xC3\x9F" "e.jpg", "Gr\xC3\xB6\xC3\x9F" "e.jpg", "Gr\\xC3\\xB6\\xC3\\x9Fe.jpg" },
        { "tab\there", "tab\\x09here", "tab\\x09here" },
        { "del\x7F", "del\\x7F", "del\\x7F" },
        { "c1 \xC2\x9B" "31m", "c1 \\xC2\\x9B31m", "c1 \\xC2\\x9B31m" }, // U+009B, a terminal's CSI
        { "bad \xFF\xC3", "bad \\xFF\\xC3", "bad \\xFF\\xC3" }, // not UTF-8, and cut off
        { "overlong \xC0\xAF", "overlong \\xC0\\xAF", "overlong \\xC0\\xAF" },
        { "surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80", "surrogate \\xED\\xA0\\x80" },
        { "emoji \xF0\x9F\x8E\xA8", "emoji \xF0\x9F\x8E\xA8", "emoji \\xF0\\x9F\\x8E\\xA8" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KivShownName(c.text), c.name) << c.text;
        EXPECT_EQ(KivEscapedText(c.text, false), c.word) << c.text;
    }
}

TEST(CorrectionFile, RoundTripThroughAFile)
{
    KivPoints points;
    KivPoint* black = points.FindPair(0);
    black->SourceR = black->SourceG = black->SourceB = 12;
    black->DestR = black->DestG = black->DestB = 3;
    black->TwoColors = true;
    KivPoint* green = points.FindPair(2);
    green->SourceG = green->DestG = 240;
    KivPoint* user = points.AddPair();
    user->SourceR = 200, user->SourceG = 120, user->SourceB = 80;
    user->DestR = 210, user->DestG = 125; // blue destination not set
    KivPoint* flat = points.AddPair();
    flat->SourceR = flat->DestR = 60, flat->SourceG = flat->DestG = 70, flat->SourceB = flat->DestB = 80;
    flat->TwoColors = false;
    points.AddPair(); // nothing set yet

    const long double gammas[3] = { 1.0L, 1.3L, 0.8L / 3 };
    const auto directory = std::filesystem::temp_directory_path() / ("kiv-correction-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::string fileName = (directory / "look.kiv").string();
    {
        std::ofstream old(fileName);
        old << "an older file that is replaced";
    }
    KivWriteCorrectionFile(KivCorrection::FromPoints(points, gammas[0], gammas[1], gammas[2]), fileName);

    // Written and read with two decimals, as both programs keep a gamma.
    const KivCorrection read = KivReadCorrectionFile(fileName);
    const long double kept[3] = { 1.0L, 1.3L, 0.27L };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read.Gammas[i], kept[i]) << i;
    KivPoints again;
    read.ApplyTo(again);
    EXPECT_EQ(FieldsOf(again), FieldsOf(points));

    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
        ++files;
    EXPECT_EQ(files, 1); // no temporary left behind
    std::filesystem::remove_all(directory);
}

TEST(CorrectionFile, UnreadableFilesAndShortListsChangeNothing)
{
    try {
        KivReadCorrectionFile("/nonexistent/look.kiv");
        ADD_FAILURE() << "no error";
    } catch (const KivError& error) {
        EXPECT_EQ(std::string(error.what()), "/nonexistent/look.kiv: cannot open: No such file or directory");
    }
    EXPECT_THROW(KivReadCorrectionFile("/"), KivError);
    EXPECT_THROW(KivWriteCorrectionFile(KivCorrection(), "/nonexistent/look.kiv"), KivError);

    KivPoints points;
    points.AddPair()->SourceR = 5;
    KivCorrection shortList;
    shortList.Pairs.resize(4);
    EXPECT_THROW(shortList.ApplyTo(points), KivError);
    EXPECT_EQ(points.Count, 6);
    EXPECT_EQ(points.FindPair(5)->SourceR, 5);
}

// A two-color pair with any one of its six components unset is left out of the render:
// through the file it must arrive unset, and the picture stays as the anchors alone leave it.
TEST(CorrectionFile, APairWithAnyComponentUnsetIsNotRendered)
{
    const int source[3] = { 200, 100, 52 }, dest[3] = { 20, 240, 230 };
    KivPicture picture(2, 1);
    for (int x = 0; x < 2; ++x)
        for (int c = 0; c < 3; ++c)
            picture.Row(0)[3 * x + c] = static_cast<std::uint8_t>(x == 0 ? source[2 - c] : 90); // blue first
    for (int unset = 0; unset < 6; ++unset) {
        SCOPED_TRACE("component " + std::to_string(unset));
        int fields[6] = { source[0], source[1], source[2], dest[0], dest[1], dest[2] };
        fields[unset] = -1;
        std::string line = "pair";
        for (const int field : fields)
            line += " " + std::to_string(field);
        const KivCorrection correction = KivParseCorrection(Anchors + line + "\n", "look.kiv");
        KivPoints points;
        correction.ApplyTo(points);
        EXPECT_EQ(KivUsablePairCount(points), 5);
        KivMatrix pixels(picture);
        const auto result = KivRenderPicture(*KivFit(correction), pixels, 8);
        ASSERT_NE(result, nullptr);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(result->Row(0)[i], picture.Row(0)[i]) << i;
    }
}

} // namespace
