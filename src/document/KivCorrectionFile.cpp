/*
 * Reads, writes and checks the line-based correction file. KivReadCorrectionFile opens the file
 * and reads it whole within a size limit. KivParseCorrection then hands the text to a one-shot
 * Parser, which walks it line by line, splits each line into blank-separated words and turns
 * 'gamma', 'pair' and 'flat' lines into a KivCorrection. Parser keeps the current line number, so
 * each refusal names the file and the line, and it stops at the first fault by throwing.
 * KivFormatCorrection produces text in the same grammar, and KivWriteCorrectionFile writes it
 * through a helper that replaces the whole file.
 */
#include "document/KivCorrectionFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/KivGamma.h"
#include "picture/KivFileSafety.h"
#include "picture/KivPictureIo.h"
#include "engine/KivFit.h"
#include "base/KivError.h"
#include "base/KivText.h"

namespace {

// Far above any real correction; keeps a picture passed by mistake out of memory.
constexpr long long MaxFileSize = 16LL << 20;

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// A word as it may appear in a message: escaped (base/KivText.h), every byte from 0x80 on too
// (a word of a correction file is ASCII), and not too long.
std::string Shown(std::string_view word)
{
    // Only the first 40 bytes are escaped and kept, and a longer word gets "..." appended, so one
    // huge word cannot make a huge message.
    std::string shown = KivEscapedText(word.substr(0, 40), false);
    if (word.size() > 40)
        shown += "...";
    return shown;
}

// One object serves one parse: line_ starts at zero and is never reset, so reusing a Parser on a
// second text would carry on the line numbers.
class Parser {
public:
    explicit Parser(const std::string& fileName)
        : fileName_(KivShownName(fileName))
    { }

    KivCorrection Parse(std::string_view text)
    {
        KivCorrection correction;
        int gammaLine = 0;
        const bool markFirst = text.substr(0, 3) == ByteOrderMark; // from some editors
        if (markFirst)
            text.remove_prefix(3);
        int usable = 0;
        while (!text.empty() || line_ == 0) {
            ++line_;
            // A line ends in LF, CR LF or a lone CR (old Mac editors).
            const std::size_t end = text.find_first_of("\r\n");
            std::string_view content = text.substr(0, end);
            std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
            if (end != std::string_view::npos && text[end] == '\r' && next < text.size() && text[next] == '\n')
                ++next;
            // When no line end remains, next is the whole rest, so the last line needs no
            // terminator and the loop ends after it.
            text.remove_prefix(next);
            // Everything from the first '#' on is dropped, so '#' can never be part of a word.
            if (const std::size_t hash = content.find('#'); hash != std::string_view::npos)
                content = content.substr(0, hash);

            const std::vector<std::string_view> words = Split(content);
            if (words.empty())
                continue;
            const std::string_view keyword = words[0];
            // A mark glued to the front of a word is refused: either a second mark at the start of
            // the file or one anywhere later.
            if (keyword.substr(0, 3) == ByteOrderMark)
                Fail(std::string(line_ == 1 && markFirst ? "a second byte order mark" : "a byte order mark")
                    + " (bytes EF BB BF) before '" + Shown(keyword.substr(3)) + "'");
            if (keyword == "gamma") {
                // Only one gamma line is allowed, and gammaLine keeps the line of the first one so
                // the message can point to it.
                if (gammaLine != 0)
                    Fail("'gamma' given twice (first on line " + std::to_string(gammaLine) + ")");
                gammaLine = line_;
                ExpectCount(words, 3);
                for (int i = 0; i < 3; ++i)
                    correction.Gammas[i] = Gamma(words[i + 1]);
            } else if (keyword == "pair") {
                ExpectCount(words, 6);
                KivCorrectionPair pair;
                for (int i = 0; i < 3; ++i) {
                    // Source comes from words 1 to 3 and destination from words 4 to 6, so "pair
                    // 10 20 30 40 50 60" gives source (10, 20, 30) and destination (40, 50, 60).
                    pair.Source[i] = Component(words[i + 1]);
                    pair.Dest[i] = Component(words[i + 4]);
                }
                AddPair(correction, pair, usable);
            } else if (keyword == "flat") {
                ExpectCount(words, 3);
                KivCorrectionPair pair;
                // A flat line has TwoColors false and copies its three components into both source
                // and destination.
                pair.TwoColors = false;
                for (int i = 0; i < 3; ++i)
                    pair.Source[i] = pair.Dest[i] = Component(words[i + 1]);
                AddPair(correction, pair, usable);
            } else {
                Fail("unknown word '" + Shown(keyword) + "' (expected 'gamma', 'pair' or 'flat')");
            }
        }
        // This is checked only after the whole text, so the message carries the file name but no
        // line number; an empty file ends here with 0 pairs.
        if (correction.Pairs.size() < KivAnchorCount)
            throw KivError(fileName_ + ": " + std::to_string(correction.Pairs.size())
                + " pairs, but a correction needs at least 5 (the anchors black, red, green, blue, white)");
        return correction;
    }

private:
    // Counted as read, so that a file far past the limit is refused at its first pair too many
    // rather than after all of it was read and fitted.
    void AddPair(KivCorrection& correction, const KivCorrectionPair& pair, int& usable) const
    {
        // Only usable pairs count toward the limit; a pair that fails KivPairUsable is still kept
        // but uses up none of the allowance.
        if (KivPairUsable(pair) && ++usable > KivMaxUsablePairs)
            Fail("more than the " + std::to_string(KivMaxUsablePairs) + " usable pairs a correction may have");
        correction.Pairs.push_back(pair);
    }

    // The line number is the one being parsed when the fault is found, giving a message like
    // "name:7: what".
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw KivError(fileName_ + ":" + std::to_string(line_) + ": " + what);
    }

    // Runs of blanks separate words, and blanks at either end give no empty words, so "  pair\t1
    // 2 " yields three words.
    static std::vector<std::string_view> Split(std::string_view content)
    {
        std::vector<std::string_view> words;
        std::size_t i = 0;
        while (i < content.size()) {
            // Blanks are spaces and tabs; a carriage return of a Windows line end also counts.
            const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
            while (i < content.size() && blank(content[i]))
                ++i;
            const std::size_t start = i;
            while (i < content.size() && !blank(content[i]))
                ++i;
            if (i > start)
                words.push_back(content.substr(start, i - start));
        }
        return words;
    }

    void ExpectCount(const std::vector<std::string_view>& words, std::size_t numbers) const
    {
        // words is never empty here because Parse skips empty lines, so size() - 1 cannot wrap.
        if (words.size() - 1 != numbers)
            Fail("expected " + std::to_string(numbers) + " numbers after '" + std::string(words[0]) + "', got "
                + std::to_string(words.size() - 1));
    }

    int Component(std::string_view word) const
    {
        int value = 0;
        // from_chars accepts an optional minus sign but no plus sign or blanks, and the whole word
        // must be consumed, so "12a" and "+5" fail as not whole numbers.
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // result_out_of_range passes this first test because from_chars still consumes all the
        // digits in that case. So "99999999999" gets the range message below, not the not-a-number
        // one. "256" and "-2" are also refused as out of range, while "-1" is accepted as not set.
        if (end != word.data() + word.size() || (error != std::errc() && error != std::errc::result_out_of_range))
            Fail("'" + Shown(word) + "' is not a whole number");
        if (error == std::errc::result_out_of_range || value < -1 || value > 255)
            Fail("component " + Shown(word) + " out of range (0 to 255, or -1 for not set)");
        return value;
    }

    long double Gamma(std::string_view word) const
    {
        // The program's one gamma rule: two decimals as written, strictly between 0.01 and 10 as kept.
        const KivGammaRead read = KivReadGamma(word);
        if (read.Result == KivGammaResult::NotANumber)
            Fail("'" + Shown(word) + "' is not a number");
        if (read.Result == KivGammaResult::OutOfRange)
            Fail("gamma " + Shown(word) + " out of range (strictly between 0.01 and 10)");
        return read.Value();
    }

    const std::string fileName_; // as messages show it
    // Counts lines from 1 as Parse reads them; it is 0 only before the first line.
    int line_ = 0;
};

} // namespace

KivCorrection KivParseCorrection(std::string_view text, const std::string& fileName)
{
    return Parser(fileName).Parse(text);
}

KivCorrection KivReadCorrectionFile(const std::string& fileName)
{
    // O_NONBLOCK keeps the open from waiting when the name is a FIFO with no writer, and O_CLOEXEC
    // keeps the descriptor out of programs started by exec.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw KivError(KivSystemError(fileName, "cannot open", errno));
    // The size limit and the two refusal messages are handed to KivReadWholeFile along with the
    // descriptor.
    const std::string text = KivReadWholeFile(fd, fileName, MaxFileSize, "not a regular file", "too large for a correction file");
    return KivParseCorrection(text, fileName);
}

std::string KivFormatCorrection(const KivCorrection& correction)
{
    // The first line is a '#' comment, so parsing the output skips it.
    std::string text = "# Kiv Color correction\n";
    // The gammas as they are read: two decimals.
    text += "gamma " + KivFormatGamma(correction.Gammas[0]) + " " + KivFormatGamma(correction.Gammas[1]) + " "
        + KivFormatGamma(correction.Gammas[2]) + "\n";
    // Section comments go before pair 0 and before index KivAnchorCount; with five anchors, pairs
    // 0 to 4 fall under "anchors" and pairs from 5 on under "pairs". An empty pair list writes
    // only the header and the gamma line.
    for (std::size_t i = 0; i < correction.Pairs.size(); ++i) {
        if (i == 0)
            text += "\n# anchors: black, red, green, blue, white\n";
        else if (i == KivAnchorCount)
            text += "\n# pairs\n";
        const KivCorrectionPair& pair = correction.Pairs[i];
        // A flat pair writes only its source; reading it back sets its destination equal to that
        // source.
        text += pair.TwoColors ? "pair" : "flat";
        for (int c = 0; c < 3; ++c)
            text += " " + std::to_string(pair.Source[c]);
        if (pair.TwoColors)
            for (int c = 0; c < 3; ++c)
                text += " " + std::to_string(pair.Dest[c]);
        text += "\n";
    }
    return text;
}

void KivWriteCorrectionFile(const KivCorrection& correction, const std::string& fileName, const std::string& comment)
{
    // comment is prepended unchanged, so it must consist of whole '#' lines ending in line feeds
    // for the written file to parse.
    const std::string text = comment + KivFormatCorrection(correction);
    // The writers' one way of replacing a file: beside it, then renamed over it.
    KivReplaceFile out(fileName);
    // errno is cleared so that a short write that leaves errno unset reports EIO rather than a
    // stale error.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out.File()) != text.size())
        out.Fail(std::strerror(errno ? errno : EIO));
    out.Commit();
}
