#pragma once
#include <string>

struct KivPictureMeta;

// What kivcolor-render keeps of a picture's metadata and profile in its result.
struct KivRenderMetaOptions {
    bool stripMetadata = false;
    bool stripProfile = false;

    // Takes --strip-metadata and --strip-profile; false for any other argument.
    bool Parse(const std::string& arg);
    KivPictureMeta Apply(const KivPictureMeta& meta) const;
};

// The options' lines of the help text.
extern const char* const KivRenderMetaHelp;
