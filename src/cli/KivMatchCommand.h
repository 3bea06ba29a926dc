#pragma once
#include <string>
#include <vector>

// kivcolor-render's match commands:
//   --match-chart PHOTO --corners X1,Y1,...,X4,Y4 [--chart-ref FILE] [--size S] --save-correction OUT.kiv
//   --match SOURCE REFERENCE [--pairs N] --save-correction OUT.kiv
// each optionally with -o OUTPUT [-q QUALITY] [-b 8|6] to render the picture with the result.
// Returns -1 when the arguments hold no match command. Otherwise runs it and returns its exit
// status; when it succeeded and -o was given, renderArgs receives the arguments of the
// ordinary render that applies the saved correction (program name first).
int KivRunMatchCommand(int argc, char** argv, std::vector<std::string>& renderArgs);

// The lines of --help about the match commands.
extern const char* const KivMatchHelp;
