#pragma once
#include <string>
#include <string_view>
#include <vector>

class KivLabConverter;

// One patch of a chart's reference: its place, name and color in the picture's encoding
// (sRGB, red, green, blue, 0 .. 255), with the Lab it was given as.
struct KivChartPatch {
    std::string Id;   // "A1": row letter, column number
    std::string Name; // "dark skin"; the Id where the reference names none
    double Rgb[3] = {};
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

// Reads a CGATS reference: SAMPLE_ID (A1, B3, ...: row letter, column number; every place
// of the grid once) with LAB_L LAB_A LAB_B (D50) or RGB_R RGB_G RGB_B (0 .. 255, the
// picture's encoding). Throws KivError "fileName:line: what is wrong" for the first fault.
KivChartReference KivParseCgats(std::string_view text, const std::string& fileName, const KivLabConverter& lab);
KivChartReference KivReadCgatsFile(const std::string& fileName, const KivLabConverter& lab);
