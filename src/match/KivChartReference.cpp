/*
 * Builds chart references, grids of patches that each carry an id, a name, L*a*b* and RGB values,
 * either from the built-in 24-patch table or from a measurement text file. KivReadCgatsFile loads
 * the whole file and passes the text to KivParseCgats. The parser walks the text line by line
 * through the states header, data format, second header, data and end. SplitWords, ParseNumber,
 * ParseId and ParseSerial read each line, and every rule it breaks ends in Fail, which throws a
 * KivError naming the file and line. The parsed rows are then placed in a row-major grid, and the
 * color space the file lacks is filled in through the KivLabConverter.
 */
#include "match/KivChartReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "base/KivError.h"
#include "base/KivText.h"
#include "match/KivMatchLab.h"

namespace {

// One patch of the built-in table: its name and its L*, a*, b*.
struct CheckerPatch {
    const char* Name;
    double L, a, b;
};

// X-Rite, ColorChecker Classic: CIE L*a*b* (D50, 2°) of charts made after November 2014,
// as published by X-Rite with the chart's new formulation. Row by row from dark skin.
constexpr CheckerPatch Checker24[24] = {
    { "dark skin", 37.54, 14.37, 14.92 },
    { "light skin", 64.66, 19.27, 17.50 },
    { "blue sky", 49.32, -3.82, -22.54 },
    { "foliage", 43.46, -12.74, 22.72 },
    { "blue flower", 54.94, 9.61, -24.79 },
    { "bluish green", 70.48, -32.26, -0.37 },
    { "orange", 62.73, 35.83, 56.50 },
    { "purplish blue", 39.43, 10.75, -45.17 },
    { "moderate red", 50.57, 48.64, 16.67 },
    { "purple", 30.10, 22.54, -20.87 },
    { "yellow green", 71.77, -24.13, 58.19 },
    { "orange yellow", 71.51, 18.24, 67.37 },
    { "blue", 28.37, 15.42, -49.80 },
    { "green", 54.38, -39.72, 32.27 },
    { "red", 42.43, 51.05, 28.62 },
    { "yellow", 81.80, 2.67, 80.41 },
    { "magenta", 50.63, 51.28, -14.12 },
    { "cyan", 49.57, -29.71, -28.32 },
    { "white 9.5", 95.19, -1.03, 2.93 },
    { "neutral 8", 81.29, -0.57, 0.44 },
    { "neutral 6.5", 66.89, -0.75, -0.06 },
    { "neutral 5", 50.76, -0.13, 0.14 },
    { "neutral 3.5", 35.63, -0.46, -0.48 },
    { "black 2", 20.64, 0.07, -0.46 },
};

// Row 0 column 0 gives "A1" and row 2 column 5 gives "C6"; the letter is 'A' plus the row.
std::string PatchId(int row, int column) { return std::string(1, static_cast<char>('A' + row)) + std::to_string(column + 1); }

// Throws and never returns, so a caller's checks need no else branch; the message reads
// "name:line: what".
[[noreturn]] void Fail(const std::string& fileName, int line, const std::string& what)
{
    // The name and the words quoted from the file, escaped: a control character would split the line.
    throw KivError(KivShownName(fileName) + ":" + std::to_string(line) + ": " + KivShownName(what));
}

// Words of a line; a quoted word keeps its spaces and loses its quotes.
bool SplitWords(std::string_view line, std::vector<std::string>& words)
{
    // Cleared first because the parser reuses one vector for every line.
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        // A carriage return counts as a blank, so lines ending in CR LF split the same way as
        // those ending in LF alone.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        // A '#' starts a comment only where a word would begin; inside an unquoted word the loop
        // below keeps it as a character.
        if (line[i] == '#')
            break;
        std::string word;
        if (line[i] == '"') {
            // A quoted word ends at the next quote on the same line; without one the line fails,
            // and "" gives an empty word.
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string_view::npos)
                return false;
            word = std::string(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
        }
        words.push_back(word);
    }
    return true;
}

// Takes the word by value because it may rewrite a comma in place.
bool ParseNumber(std::string word, double& value)
{
    if (word.empty())
        return false;
    // X-Rite writes its values with the decimal comma of the measuring machine's language.
    if (word.find('.') == std::string::npos && std::count(word.begin(), word.end(), ',') == 1)
        word[word.find(',')] = '.';
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    // The whole word must be consumed and the value finite, so "12abc", "inf" and "nan" all fail.
    return end == word.c_str() + word.size() && std::isfinite(value);
}

// "A1", "B03": a letter and a number from 1, both counted from 0.
bool ParseId(const std::string& id, int& letter, int& number)
{
    // Two to four characters allow up to three digits after one capital letter; a lowercase letter
    // fails.
    if (id.size() < 2 || id.size() > 4 || id[0] < 'A' || id[0] > 'Z')
        return false;
    letter = id[0] - 'A';
    number = 0;
    for (std::size_t i = 1; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9')
            return false;
        // For "B03" the letter is 1 and the number 3, returned as 2 after the decrement; "A0"
        // fails below.
        number = number * 10 + (id[i] - '0');
    }
    if (number < 1)
        return false;
    --number;
    return true;
}

// A sample's number 1 .. 100000.
bool ParseSerial(const std::string& id, int& serial)
{
    // Digits only and at most six of them, so atoi cannot overflow an int; "0" fails the check
    // below.
    if (id.empty() || id.size() > 6 || id.find_first_not_of("0123456789") != std::string::npos)
        return false;
    serial = std::atoi(id.c_str());
    return serial >= 1;
}

// Converts ASCII letters only, without regard to locale; field names are compared through it.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

// Builds a 4 x 6 chart: entry i goes to row i / 6 and column i % 6, so i = 7 gets id "B2". Its RGB
// comes from the converter.
KivChartReference KivColorChecker24(const KivLabConverter& lab)
{
    KivChartReference chart;
    chart.Title = "ColorChecker Classic 24";
    chart.Rows = 4;
    chart.Columns = 6;
    for (int i = 0; i < 24; ++i) {
        KivChartPatch patch;
        patch.Id = PatchId(i / 6, i % 6);
        patch.Name = Checker24[i].Name;
        patch.Lab[0] = Checker24[i].L, patch.Lab[1] = Checker24[i].a, patch.Lab[2] = Checker24[i].b;
        lab.ToRgb({ Checker24[i].L, Checker24[i].a, Checker24[i].b }, patch.Rgb);
        chart.Patches.push_back(patch);
    }
    return chart;
}

KivChartReference KivParseCgats(std::string_view text, const std::string& fileName, const KivLabConverter& lab)
{
    enum class Part { Header, Format, Header2, Data, End } part = Part::Header;
    std::vector<std::string> fields;
    // -1 means the keyword was not given. rowLength 0 means LGOROWLENGTH was absent, and sample
    // numbers are then not accepted as ids.
    int declaredFields = -1, declaredSets = -1, declaredSetsLine = 0, formatEndLine = 0, rowLength = 0;
    int idField = -1, nameField = -1, labField[3] = { -1, -1, -1 }, rgbField[3] = { -1, -1, -1 };
    bool useLab = false;
    struct Row {
        // Letter and Number are 0-based; for a numbered sample they are derived from Serial and
        // rowLength.
        int Letter, Number, Serial, Line; // Serial: a numbered sample's number, else -1
        double Values[3];
    };
    std::vector<Row> rows;
    std::vector<std::string> words;

    int lineNumber = 0;
    std::size_t start = 0;
    // The condition allows start to equal the size, so a last line without a newline is still
    // read; the loop leaves through the end == text.size() checks.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!SplitWords(line, words))
            Fail(fileName, lineNumber, "a quoted text does not end on its line");
        // Blank and comment-only lines are skipped, unless they are the last one.
        if (words.empty()) {
            if (end == text.size())
                break;
            continue;
        }
        const std::string& key = words[0];
        // Some character other than a space or tab is sure to exist here, because words is not
        // empty.
        const bool quoted = line.substr(line.find_first_not_of(" \t")).front() == '"';
        switch (part) {
        case Part::Header:
        case Part::Header2:
            // Only one data format is allowed; Header2 is the header part that follows it.
            if (key == "BEGIN_DATA_FORMAT") {
                if (part == Part::Header2)
                    Fail(fileName, lineNumber, "a second BEGIN_DATA_FORMAT");
                if (words.size() > 1)
                    Fail(fileName, lineNumber, "BEGIN_DATA_FORMAT stands alone on its line");
                part = Part::Format;
            } else if (key == "BEGIN_DATA") {
                if (part != Part::Header2)
                    Fail(fileName, lineNumber, "BEGIN_DATA before the data format (BEGIN_DATA_FORMAT)");
                part = Part::Data;
            } else if (key == "NUMBER_OF_FIELDS" || key == "NUMBER_OF_SETS") {
                double value = 0;
                // Allows a whole number from 1 to 100000, so "12,0" passes through the
                // decimal-comma rule.
                if (words.size() != 2 || !ParseNumber(words[1], value) || value < 1 || value > 100000
                    || value != std::floor(value))
                    Fail(fileName, lineNumber, key + " needs one whole number");
                (key == "NUMBER_OF_FIELDS" ? declaredFields : declaredSets) = static_cast<int>(value);
                if (key == "NUMBER_OF_SETS")
                    declaredSetsLine = lineNumber;
            } else if (key == "LGOROWLENGTH") {
                double value = 0;
                if (words.size() != 2 || !ParseNumber(words[1], value) || value < 1 || value > 10000
                    || value != std::floor(value))
                    Fail(fileName, lineNumber, key + " needs one whole number");
                // Enables sample numbers as ids: with 6, sample 8 becomes letter 1, number 1,
                // which is "B2".
                rowLength = static_cast<int>(value);
            } else if (key == "END_DATA" || key == "END_DATA_FORMAT") {
                Fail(fileName, lineNumber, key + " without its BEGIN");
            } else if (quoted || ((std::isupper(static_cast<unsigned char>(key[0])) || std::isdigit(static_cast<unsigned char>(key[0])))
                           && key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:-") == std::string::npos)) {
                // The file's identifier ("IT8.7/2"), a measuring date, quoted notes and the other
                // header keywords carry nothing a match needs.
            } else {
                Fail(fileName, lineNumber, "unexpected '" + key + "' in the header");
            }
            break;
        case Part::Format:
            // Field names may span several lines, up to END_DATA_FORMAT.
            for (const std::string& word : words) {
                if (word == "END_DATA_FORMAT") {
                    part = Part::Header2;
                    formatEndLine = lineNumber;
                    break;
                }
                fields.push_back(word);
            }
            if (part == Part::Header2) {
                // END_DATA_FORMAT must be the last word on its line.
                if (words.back() != "END_DATA_FORMAT")
                    Fail(fileName, lineNumber, "text after END_DATA_FORMAT");
                if (declaredFields >= 0 && declaredFields != static_cast<int>(fields.size()))
                    Fail(fileName, lineNumber,
                        "NUMBER_OF_FIELDS says " + std::to_string(declaredFields) + ", the format lists "
                            + std::to_string(fields.size()));
                const char* const labNames[3] = { "LAB_L", "LAB_A", "LAB_B" };
                const char* const rgbNames[3] = { "RGB_R", "RGB_G", "RGB_B" };
                for (int f = 0; f < static_cast<int>(fields.size()); ++f) {
                    // The duplicate check compares names exactly, while the roles below are
                    // matched after Upper.
                    for (int f2 = 0; f2 < f; ++f2)
                        if (fields[f2] == fields[f])
                            Fail(fileName, lineNumber, "field " + fields[f] + " listed twice");
                    const std::string name = Upper(fields[f]);
                    if (name == "SAMPLE_ID")
                        idField = f;
                    if (name == "SAMPLE_NAME")
                        nameField = f;
                    for (int c = 0; c < 3; ++c) {
                        if (name == labNames[c])
                            labField[c] = f;
                        if (name == rgbNames[c])
                            rgbField[c] = f;
                    }
                }
                // SAMPLE_NAME stands in as the id field when SAMPLE_ID is absent.
                if (idField < 0)
                    idField = nameField;
                if (idField < 0)
                    Fail(fileName, lineNumber, "missing field SAMPLE_ID");
                const bool anyLab = labField[0] >= 0 || labField[1] >= 0 || labField[2] >= 0;
                // Lab wins when any Lab field exists, or when there is no RGB field at all; a file
                // without color fields therefore reports LAB_L missing, with the hint.
                useLab = anyLab || (rgbField[0] < 0 && rgbField[1] < 0 && rgbField[2] < 0);
                for (int c = 0; c < 3; ++c)
                    if ((useLab ? labField : rgbField)[c] < 0)
                        Fail(fileName, lineNumber,
                            std::string("missing field ") + (useLab ? labNames : rgbNames)[c]
                                + (anyLab ? "" : " (the colors need LAB_L LAB_A LAB_B or RGB_R RGB_G RGB_B)"));
            }
            break;
        case Part::Data: {
            if (key == "END_DATA") {
                if (words.size() > 1)
                    Fail(fileName, lineNumber, "text after END_DATA");
                part = Part::End;
                break;
            }
            // A quoted value with spaces counts as one word.
            if (words.size() != fields.size())
                Fail(fileName, lineNumber,
                    "expected " + std::to_string(fields.size()) + " values, got " + std::to_string(words.size()));
            Row row { 0, 0, -1, lineNumber, {} };
            // A numbered sample goes by its name where that gives its place.
            const bool named = nameField >= 0 && ParseId(words[nameField], row.Letter, row.Number);
            if (!named && !ParseId(words[idField], row.Letter, row.Number)) {
                if (rowLength == 0 || !ParseSerial(words[idField], row.Serial))
                    Fail(fileName, lineNumber,
                        fields[idField] + " '" + words[idField] + "' is not a row letter and a column number (A1)"
                            + (rowLength ? " nor a sample number" : ""));
                row.Letter = (row.Serial - 1) / rowLength;
                row.Number = (row.Serial - 1) % rowLength;
            }
            // Every row must follow the first row's id scheme, letters with numbers or numbers
            // alone.
            if (!rows.empty() && (row.Serial < 0) != (rows.front().Serial < 0))
                Fail(fileName, lineNumber, "samples named by a letter and a number and by a number alone");
            for (int c = 0; c < 3; ++c) {
                const int f = (useLab ? labField : rgbField)[c];
                if (!ParseNumber(words[f], row.Values[c]))
                    Fail(fileName, lineNumber, fields[f] + " '" + words[f] + "' is not a number");
                // L* must lie in 0 to 100, a* and b* in -200 to 200, and RGB values in 0 to 255.
                const bool inRange = useLab ? (c == 0 ? row.Values[c] >= 0 && row.Values[c] <= 100
                                                      : std::fabs(row.Values[c]) <= 200)
                                            : row.Values[c] >= 0 && row.Values[c] <= 255;
                if (!inRange)
                    Fail(fileName, lineNumber,
                        fields[f] + " " + words[f] + " is out of range ("
                            + (useLab ? (c == 0 ? "0 to 100" : "-200 to 200") : "0 to 255") + ")");
            }
            // Duplicates are found by grid position, so "A1" and "A01" clash.
            for (const Row& other : rows)
                if (other.Letter == row.Letter && other.Number == row.Number)
                    Fail(fileName, lineNumber,
                        "sample " + words[idField] + " given twice (first on line " + std::to_string(other.Line) + ")");
            rows.push_back(row);
            break;
        }
        case Part::End:
            Fail(fileName, lineNumber, "text after END_DATA");
        }
        if (end == text.size())
            break;
    }
    // Reaching the end of the text in any state but End means END_DATA never came.
    if (part != Part::End)
        Fail(fileName, lineNumber, part == Part::Data ? "END_DATA missing" : "no data (BEGIN_DATA_FORMAT ... END_DATA)");
    if (rows.empty())
        Fail(fileName, lineNumber, "no samples between BEGIN_DATA and END_DATA");
    // Reported at the NUMBER_OF_SETS line, not at the end.
    if (declaredSets >= 0 && declaredSets != static_cast<int>(rows.size()))
        Fail(fileName, declaredSetsLine,
            "NUMBER_OF_SETS says " + std::to_string(declaredSets) + ", the data hold " + std::to_string(rows.size()));

    KivChartReference chart;
    chart.Title = fileName;
    // The grid spans the largest letter and number used.
    int letters = 0, numbers = 0;
    for (const Row& row : rows) {
        letters = std::max(letters, row.Letter + 1);
        numbers = std::max(numbers, row.Number + 1);
    }
    // Charts lie landscape: the longer run are the columns.
    const bool lettersAreColumns = rows.front().Serial < 0 && letters > numbers;
    chart.Rows = lettersAreColumns ? numbers : letters;
    chart.Columns = lettersAreColumns ? letters : numbers;
    // Row-major index: with letters as columns in that 4 x 6 grid, "C2" (letter 2, number 1) goes
    // to 1 * 6 + 2 = 8.
    auto place = [&](const Row& row) { return lettersAreColumns ? row.Number * chart.Columns + row.Letter : row.Letter * chart.Columns + row.Number; };
    if (chart.Rows < 2 || chart.Columns < 2)
        Fail(fileName, formatEndLine, "the samples form no grid: at least 2 rows (A, B) and 2 columns (1, 2) are needed");
    // Positions are distinct and lie inside the grid, so any count below Rows * Columns leaves a
    // gap, and the scan below is sure to stop at the first one.
    if (static_cast<int>(rows.size()) != chart.Rows * chart.Columns) {
        std::vector<bool> seen(static_cast<std::size_t>(chart.Rows) * chart.Columns);
        for (const Row& row : rows)
            seen[place(row)] = true;
        int first = 0;
        while (seen[first])
            ++first;
        const int r = first / chart.Columns, c = first % chart.Columns;
        Fail(fileName, lineNumber,
            "sample " + (rows.front().Serial >= 0 ? std::to_string(first + 1) : lettersAreColumns ? PatchId(c, r) : PatchId(r, c))
                + " missing from the "
                + std::to_string(chart.Rows) + " x " + std::to_string(chart.Columns) + " grid");
    }
    // The row count now equals Rows * Columns, so each place indexes within Patches.
    chart.Patches.resize(rows.size());
    for (const Row& row : rows) {
        KivChartPatch& patch = chart.Patches[place(row)];
        // Ids as the file writes them, so that the table names the patches as its maker does.
        patch.Id = row.Serial >= 0 ? std::to_string(row.Serial) : PatchId(row.Letter, row.Number);
        patch.Name = patch.Id;
        if (useLab) {
            std::copy(row.Values, row.Values + 3, patch.Lab);
            // The file gave Lab; the converter supplies the RGB values.
            lab.ToRgb({ row.Values[0], row.Values[1], row.Values[2] }, patch.Rgb);
        } else {
            std::copy(row.Values, row.Values + 3, patch.Rgb);
            // The file gave RGB; the converter supplies the Lab values.
            const KivLab l = lab.ToLab(patch.Rgb);
            patch.Lab[0] = l.L, patch.Lab[1] = l.a, patch.Lab[2] = l.b;
        }
    }
    return chart;
}

KivChartReference KivReadCgatsFile(const std::string& fileName, const KivLabConverter& lab)
{
    // Opened in binary so the text is unchanged; SplitWords then drops any CR.
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw KivError(KivShownName(fileName) + ": cannot read the file");
    std::ostringstream text;
    text << in.rdbuf();
    // bad() flags a read failure, which the earlier open check does not cover.
    if (in.bad())
        throw KivError(KivShownName(fileName) + ": cannot read the file");
    return KivParseCgats(text.str(), fileName, lab);
}
