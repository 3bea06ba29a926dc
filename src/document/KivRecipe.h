#pragma once
#include <string>

#include "engine/KivCorrection.h"
#include "picture/KivPictureMeta.h"

// The recipe of a result: the correction that made it, carried in the XMP of the saved file
// under the program's own namespace (the correction file's text, the cube bits, the program's
// version) beside an xmpMM:History entry, so that the result tells how it was made.
extern const char* const KivRecipeNamespace;

// Once at start-up, before threads save results.
void KivRecipeInitialize();

struct KivRecipe {
    KivCorrection Correction;
    int CubeBits = 8; // of the render that made the result
    std::string Version; // of the program that made it; empty for a correction file
    bool FromPicture = false; // read from a picture's metadata, not from a correction file
};

// meta with the recipe of a result made by correction with a color cube of cubeBits: its XMP
// gets the recipe (replacing an earlier one) and a history entry (earlier entries stay). Throws KivError.
KivPictureMeta KivMetaWithRecipe(const KivPictureMeta& meta, const KivCorrection& correction, int cubeBits);

// The recipe in meta; false when it holds none. fileName names the picture in the messages of a
// recipe that does not parse (KivError).
bool KivRecipeOf(const KivPictureMeta& meta, const std::string& fileName, KivRecipe& recipe);

// Whether a file name is a picture's (by its extension), whose recipe is read rather than a correction file.
bool KivIsPictureName(const std::string& fileName);

// The recipe of a picture file; throws KivError "NAME: holds no correction ..." for one without.
KivRecipe KivReadRecipe(const std::string& pictureFile);

// A correction file, or the recipe of a picture given as one (told by its first bytes, so a
// correction file under any name stays one): what kivcolor-render's -c, Open correction and
// the batch window take. Throws KivError with the reason.
KivRecipe KivReadCorrectionSource(const std::string& fileName);

// Writes a recipe as a correction file (its cube bits and version as a comment); throws KivError.
void KivWriteRecipeFile(const KivRecipe& recipe, const std::string& from, const std::string& fileName);
