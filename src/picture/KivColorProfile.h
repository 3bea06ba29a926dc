#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KivPicture;
struct KivPictureMeta;

// Converts a picture's colors from its own profile to the display's (sRGB unless the
// display publishes a profile), for showing only: the numbers the program works with
// stay in the file's encoding. Safe to use from several threads at once.
class KivDisplayTransform {
public:
    // Null when there is nothing to convert: no profile, an sRGB profile, or a profile
    // lcms2 cannot use (then the pixels are shown as they are, as before).
    static std::shared_ptr<const KivDisplayTransform> Create(
        const KivPictureMeta& meta, const std::vector<std::uint8_t>& displayProfile = {});
    ~KivDisplayTransform();
    KivDisplayTransform(const KivDisplayTransform&) = delete;
    KivDisplayTransform& operator=(const KivDisplayTransform&) = delete;

    // count pixels of three bytes, blue green red, from source to target (may be the same).
    void Convert(const std::uint8_t* source, std::uint8_t* target, std::size_t count) const;
    void Convert(KivPicture& picture) const;
    // One color, as red, green, blue.
    void ConvertRgb(int& red, int& green, int& blue) const;

private:
    explicit KivDisplayTransform(void* transform)
        : transform_(transform)
    { }
    void* transform_;
};

// The picture's profile by name for the status bar; empty for no profile or sRGB.
std::string KivProfileName(const KivPictureMeta& meta);

// Adobe RGB (1998) as lcms2 builds it: for pictures that declare it only through EXIF.
std::vector<std::uint8_t> KivAdobeRgbProfile();

// Tone curves a color description (a HEIF nclx box, a raw converter's output space) may name.
enum class KivTransfer { Srgb, Bt709, Linear, Gamma22, Gamma28 };
// An RGB matrix profile of the white point and red, green and blue primaries (x, y pairs in
// that order), for pictures that describe their colors without a profile.
std::vector<std::uint8_t> KivRgbProfile(const double xy[8], KivTransfer transfer, const std::string& description);
