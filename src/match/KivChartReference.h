#pragma once
#include <string>
#include <string_view>
#include <vector>

class KivLabConverter;

// One patch of a chart's reference: its place, name and color in the picture's encoding
// (red, green, blue, 0 .. 255, through the converter's profile), with the Lab it was given as.
struct KivChartPatch {
    std::string Id;   // "A1": row letter, column number
    std::string Name; // "dark skin"; the Id where the reference names none
    double Rgb[3] = {};
    // The published L*a*b* D50 (or the Lab of Rgb where the reference gives only RGB): the
    // color differences are measured against it, not against Rgb clipped to the encoding.
    double Lab[3] = {};
};

// A chart's patches row by row from the top left: Patches[row * Columns + column].
struct KivChartReference {
    std::string Title;
    int Rows = 0;
    int Columns = 0;
    std::vector<KivChartPatch> Patches;
    const KivChartPatch& At(int row, int column) const { return Patches[row * Columns + column]; }
};

// The ColorChecker Classic 24, 4 rows of 6, in sRGB.
KivChartReference KivColorChecker24(const KivLabConverter& lab);

// Reads a CGATS reference: SAMPLE_ID or SAMPLE_NAME (A1, B03, ...: a letter and a number;
// every place of the grid once) with LAB_L LAB_A LAB_B (D50) or RGB_R RGB_G RGB_B (0 .. 255,
// the picture's encoding). The chart lies landscape: the longer of the letters' and the
// numbers' runs are its columns (ColorChecker files number the rows, A1 .. F4), letters are
// rows when both run alike. Numbered samples (1 .. N) take their row length from
// LGOROWLENGTH. Throws KivError "fileName:line: what is wrong" for the first fault.
KivChartReference KivParseCgats(std::string_view text, const std::string& fileName, const KivLabConverter& lab);
KivChartReference KivReadCgatsFile(const std::string& fileName, const KivLabConverter& lab);
