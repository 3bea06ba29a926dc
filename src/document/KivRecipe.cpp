/*
 * Stores the correction that made a rendered picture in that picture's XMP metadata and reads it
 * back. KivMetaWithRecipe stamps the correction text, cube bits and program version under the
 * recipe namespace with an edit action; KivRecipeOf finds those properties and parses the text
 * with the correction file reader. KivReadRecipe gets a picture file's metadata,
 * KivReadCorrectionSource chooses between a picture and a correction file by content and name, and
 * KivWriteRecipeFile saves a recipe as a correction file with a comment naming its source.
 */
#include "document/KivRecipe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "base/KivError.h"
#include "base/KivText.h"
#include "document/KivCorrectionFile.h"
#include "engine/KivGamma.h"
#include "picture/KivFileSafety.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureIo.h"

const char* const KivRecipeNamespace = "http://ns.kivcolor.org/recipe/1.0/";

namespace {

const char* const Prefix = "kivcolor";
const char* const CorrectionProperty = "Correction"; // the text of a correction file
const char* const CubeBitsProperty = "CubeBits";
const char* const VersionProperty = "Version";

// When a result was made. SOURCE_DATE_EPOCH (seconds, the reproducible-builds convention) stands
// in for the clock, so that a render can be repeated byte for byte (tests, several machines).
std::string NowUtc()
{
    std::time_t now = std::time(nullptr);
    // An unset or empty variable leaves the clock in use.
    if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH"); fixed && *fixed) {
        char* end = nullptr;
        errno = 0;
        const long long seconds = std::strtoll(fixed, &end, 10);
        // The whole text must be a base-ten number read without overflow; trailing text, an error
        // or a negative value keeps the clock.
        if (*end == '\0' && errno == 0 && seconds >= 0 && seconds < 253402300800LL) // before the year 10000
            now = static_cast<std::time_t>(seconds);
    }
    std::tm utc {};
    // gmtime_r gives UTC, so the trailing Z holds whatever the local zone.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

void KivRecipeInitialize() { KivRegisterXmpNamespace(KivRecipeNamespace, Prefix); }

KivPictureMeta KivMetaWithRecipe(const KivPictureMeta& meta, const KivCorrection& correction, int cubeBits)
{
    KivXmpStamp stamp;
    stamp.NamespaceUri = KivRecipeNamespace;
    stamp.Prefix = Prefix;
    stamp.Properties = { { CorrectionProperty, KivFormatCorrection(correction) },
        { CubeBitsProperty, std::to_string(cubeBits) }, { VersionProperty, KivProgramVersion() } };
    stamp.Action = "edited";
    stamp.SoftwareAgent = KivSoftwareName();
    stamp.When = NowUtc();
    // These parameters are only readable text; the recipe is read back from the Correction
    // property alone.
    stamp.Parameters = "color correction of " + std::to_string(correction.Pairs.size()) + " pairs, gamma "
        + KivFormatGamma(correction.Gammas[0]) + " " + KivFormatGamma(correction.Gammas[1]) + " "
        + KivFormatGamma(correction.Gammas[2]);
    return KivStampXmp(meta, stamp);
}

bool KivRecipeOf(const KivPictureMeta& meta, const std::string& fileName, KivRecipe& recipe)
{
    const auto properties = KivXmpProperties(meta, KivRecipeNamespace);
    const std::string* text = nullptr;
    KivRecipe found;
    // A repeated property replaces the earlier one; unknown names are skipped.
    for (const auto& [name, value] : properties) {
        if (name == CorrectionProperty)
            text = &value;
        else if (name == VersionProperty)
            found.Version = value;
        else if (name == CubeBitsProperty) {
            // The rejected value is cut to twenty characters and escaped before it is quoted.
            if (value != "8" && value != "6")
                throw KivError(KivShownName(fileName) + ": its correction names a color cube of '"
                    + KivEscapedText(value.substr(0, 20), false) + "' bits (8 or 6)");
            found.CubeBits = value[0] - '0';
        }
    }
    // Version or cube bits without correction text make no recipe, and `recipe` is left untouched.
    if (!text)
        return false;
    // The correction file's own reader, with its messages: "NAME (its correction):7: ...".
    found.Correction = KivParseCorrection(*text, fileName + " (its correction)");
    found.FromPicture = true;
    recipe = std::move(found);
    return true;
}

bool KivIsPictureName(const std::string& fileName) { return KivPictureFormatOf(fileName) != nullptr; }

KivRecipe KivReadRecipe(const std::string& pictureFile)
{
    const KivPictureFormat format = KivPictureFormatOf(pictureFile);
    if (!format)
        throw KivError(KivShownName(pictureFile) + ": " + KivNotAPictureFileName());
    // Missing or unreadable is said as such, not as a picture without a correction.
    const int fd = ::open(pictureFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw KivError(KivSystemError(pictureFile, "cannot open", errno));
    ::close(fd);
    KivPictureMeta meta;
    // Formats whose metadata can be read apart from the pixels skip decoding; the rest load the
    // whole picture.
    if (format->Metadata && !format->OwnMetadata) {
        meta = KivReadPictureMeta(pictureFile);
    } else {
        // Metadata the codec itself reads comes with the picture.
        KivLoadedPicture loaded;
        const int code = LoadPicture(loaded, pictureFile);
        if (code != KivLoadOk || loaded.Picture.Empty())
            throw KivError(KivShownName(pictureFile) + ": cannot read the picture"
                + (loaded.Reason.empty() ? std::string() : " (" + loaded.Reason + ")"));
        meta = std::move(loaded.Meta);
    }
    KivRecipe recipe;
    recipe.FromPicture = true;
    // KivRecipeOf throws on bad cube bits or correction text, so only a picture without the
    // property reaches this message.
    if (!KivRecipeOf(meta, pictureFile, recipe))
        throw KivError(KivShownName(pictureFile)
            + ": holds no correction (only pictures saved by Kiv Color with their metadata carry the one that made them)");
    return recipe;
}

KivRecipe KivReadCorrectionSource(const std::string& fileName)
{
    unsigned char head[16] = {};
    std::size_t got = 0;
    // Up to sixteen bytes are read to recognise the format; a file that cannot be opened gives
    // none and goes to the correction reader.
    if (const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); fd >= 0) {
        const ssize_t n = ::read(fd, head, sizeof head);
        got = n > 0 ? static_cast<std::size_t>(n) : 0;
        ::close(fd);
    }
    // Content and name must both say picture; a correction file named like a picture, or a picture
    // under another extension, is read as a correction file.
    if (KivPictureFormatOfContent(head, got) && KivIsPictureName(fileName))
        return KivReadRecipe(fileName);
    KivRecipe recipe;
    recipe.Correction = KivReadCorrectionFile(fileName);
    return recipe;
}

void KivWriteRecipeFile(const KivRecipe& recipe, const std::string& from, const std::string& fileName)
{
    // The version is cut to forty characters and escaped before it goes into the comment.
    std::string comment = "# the correction that made " + KivShownName(from) + " (color cube of "
        + std::to_string(recipe.CubeBits) + " bits";
    if (!recipe.Version.empty())
        comment += ", Kiv Color " + KivEscapedText(recipe.Version.substr(0, 40), false);
    KivWriteCorrectionFile(recipe.Correction, fileName, comment + ")\n");
}
