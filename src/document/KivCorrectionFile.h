#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/KivCorrection.h"

// A correction as a .kiv file holds it (the type itself, engine/KivCorrection.h):
//
//   # comment to the end of the line
//   gamma R G B                  decimal point; kept with two decimals (1.234 is 1.23), strictly
//                                between 0.01 and 10 as kept (engine/KivGamma.h)
//   pair SR SG SB DR DG DB       a two-color pair; components 0 to 255, or -1 for not set
//   flat R G B                   a color the render keeps unchanged

// Parses the text of a correction file; fileName only names the file in messages.
// Throws KivError "fileName:line: what is wrong" for the first fault.
KivCorrection KivParseCorrection(std::string_view text, const std::string& fileName);
// Reads and parses a file; throws KivError when it cannot be read or is malformed.
KivCorrection KivReadCorrectionFile(const std::string& fileName);

// The text of a correction file; parsing it gives the same correction back.
std::string KivFormatCorrection(const KivCorrection& correction);
// Writes a correction file (after comment lines, when given); an existing file is only ever
// replaced whole. Throws KivError.
void KivWriteCorrectionFile(const KivCorrection& correction, const std::string& fileName, const std::string& comment = {});
