/*
 * Reads the two strip flags from command-line arguments and applies them to a picture's metadata
 * through KivPictureMeta::Stripped.
 */
#include "batch/KivRenderMeta.h"

#include "picture/KivPictureMeta.h"

const char* const KivRenderMetaHelp = R"(  --strip-metadata
                 write results without the picture's EXIF, XMP, IPTC,
                 thumbnail, a JPEG's other segments and the recipe (kept by
                 default)
  --strip-profile
                 write results without the picture's ICC color profile (kept
                 by default)
)";

bool KivRenderMetaOptions::Parse(const std::string& arg)
{
    // A flag only ever turns on, so repeating it changes nothing; any other argument returns
    // false, leaving it to other parsers.
    if (arg == "--strip-metadata")
        stripMetadata = true;
    else if (arg == "--strip-profile")
        stripProfile = true;
    else
        return false;
    return true;
}

KivPictureMeta KivRenderMetaOptions::Apply(const KivPictureMeta& meta) const
{
    return meta.Stripped(stripMetadata, stripProfile);
}
