#pragma once
// The GoogleTest check that a saved file kept a camera file's metadata.
#include <gtest/gtest.h>

#include "MetaTestUtil.h"

namespace kivtest {

// Saved from a loaded camera JPEG: the tags that follow the new pixels changed, every
// other tag and the profile as they were.
inline void ExpectKeptTags(const std::string& original, const std::string& saved, int width, int height)
{
    const FileTags before = ReadTags(original);
    const FileTags after = ReadTags(saved);
    ASSERT_GT(before.tags.size(), 30u);
    for (const auto& [key, value] : before.tags) {
        const auto found = after.tags.find(key);
        if (key.rfind("Exif.Thumbnail.", 0) == 0) {
            EXPECT_EQ(found, after.tags.end()) << key << " (the stale thumbnail)";
            continue;
        }
        if (IsOffsetTag(key))
            continue;
        ASSERT_NE(found, after.tags.end()) << key;
        if (key == "Exif.Image.Orientation")
            EXPECT_EQ(found->second, "Short: 1");
        else if (key == "Exif.Photo.PixelXDimension")
            EXPECT_EQ(found->second, "Long: " + std::to_string(width));
        else if (key == "Exif.Photo.PixelYDimension")
            EXPECT_EQ(found->second, "Long: " + std::to_string(height));
        else if (key == "Exif.Image.Software")
            EXPECT_EQ(found->second.rfind("Ascii: Kiv Color ", 0), 0u) << found->second;
        else
            EXPECT_EQ(found->second, value) << key;
    }
    // Nothing added but the recipe of a result and its history entry (checked where results are).
    for (const auto& [key, value] : after.tags)
        EXPECT_TRUE(before.tags.count(key) || IsOffsetTag(key) || key.rfind("Xmp.kivcolor.", 0) == 0
            || key.rfind("Xmp.xmpMM.History", 0) == 0)
            << "added: " << key << " = " << value;
    EXPECT_EQ(after.icc, before.icc);
    EXPECT_EQ(before.byteOrder, Exiv2::bigEndian);
    EXPECT_EQ(after.byteOrder, before.byteOrder);
}

} // namespace kivtest
