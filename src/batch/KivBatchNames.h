#pragma once
#include <string>
#include <vector>

#include "picture/KivPictureFormat.h"

// Which pictures a batch reads and under which names it writes their results.

// The picture files of a folder (not its sub-folders), by the extensions the loader knows,
// sorted by name. Throws KivError when the folder cannot be read.
std::vector<std::string> KivPicturesInFolder(const std::string& folder);

// Why a name pattern cannot name results, or empty. "{name}" stands for the picture's file
// name without its extension, "{n}" for its number in the list (from 1).
std::string KivNamePatternProblem(const std::string& pattern);

// The result of each picture: folder, the pattern filled in, and the format's extension.
// Two pictures may get one name; the plan refuses the second.
std::vector<std::string> KivBatchOutputNames(const std::vector<std::string>& inputs, const std::string& folder,
    const std::string& pattern, KivPictureFormat format);
