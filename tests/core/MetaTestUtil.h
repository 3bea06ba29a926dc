#pragma once
// Camera-style metadata written with exiv2 itself, and a tag-by-tag comparison of two files
// as exiv2 reads them back.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <lcms2.h>

namespace kivtest {

inline std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A profile lcms2 built, as the bytes a file embeds; closes the profile.
inline std::vector<std::uint8_t> ProfileBytes(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Adobe RGB (1998) from its published primaries, white and gamma, saved by lcms2.
inline std::vector<std::uint8_t> AdobeRgbIcc()
{
    const cmsCIExyY white = { 0.3127, 0.3290, 1.0 };
    const cmsCIExyYTRIPLE primaries = { { 0.64, 0.33, 1.0 }, { 0.21, 0.71, 1.0 }, { 0.15, 0.06, 1.0 } };
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.19921875);
    cmsToneCurve* curves[3] = { gamma, gamma, gamma };
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return ProfileBytes(profile);
}

inline std::vector<std::uint8_t> SrgbIcc()
{
    return ProfileBytes(cmsCreate_sRGBProfile());
}

// Adds to a JPEG what a camera and a photo manager write: camera, exposure, date, GPS,
// copyright, XMP rating and creator, IPTC, a thumbnail, the orientation and a profile.
inline void WriteCameraTags(const std::string& path, int orientation, int width, int height,
    const std::vector<std::uint8_t>& icc, const std::vector<std::uint8_t>& thumbnail)
{
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "KivTest Optics";
    exif["Exif.Image.Model"] = "KT-100";
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    exif["Exif.Image.Software"] = "KT-100 Firmware 1.02";
    exif["Exif.Image.Artist"] = "Test Photographer";
    exif["Exif.Image.Copyright"] = "(c) 2026 Test Photographer";
    exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.ResolutionUnit"] = static_cast<std::uint16_t>(2);
    exif["Exif.Photo.DateTimeOriginal"] = "2026:05:06 07:08:09";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = static_cast<std::uint16_t>(200);
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(35, 1);
    exif["Exif.Photo.ColorSpace"] = static_cast<std::uint16_t>(1);
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
    exif["Exif.Photo.UserComment"] = "charset=Ascii kept as written";
    exif["Exif.GPSInfo.GPSVersionID"] = "2 3 0 0";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2964/100";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    exif["Exif.GPSInfo.GPSLongitude"] = "2/1 17/1 4020/100";
    exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(35, 1);
    if (!thumbnail.empty())
        Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
    Exiv2::XmpData xmp;
    xmp["Xmp.xmp.Rating"] = 4;
    xmp["Xmp.dc.creator"] = "Test Photographer";
    xmp["Xmp.dc.rights"] = "lang=x-default (c) 2026 Test Photographer";
    xmp["Xmp.photoshop.City"] = "Paris";
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Copyright"] = "(c) 2026 Test Photographer";
    iptc["Iptc.Application2.City"] = "Paris";
    iptc["Iptc.Application2.Byline"] = "Test Photographer";
    image->setExifData(exif);
    image->setXmpData(xmp);
    image->setIptcData(iptc);
    if (!icc.empty()) {
        Exiv2::DataBuf profile(icc.data(), static_cast<long>(icc.size()));
        image->setIccProfile(profile);
    }
    image->setByteOrder(Exiv2::bigEndian); // as many cameras write it; exiv2 itself would not
    image->writeMetadata();
}

// Every EXIF, XMP and IPTC entry of a file as exiv2 reads it: key -> type and value.
// Repeated keys get a counter. The profile bytes go to icc.
struct FileTags {
    std::map<std::string, std::string> tags;
    std::vector<std::uint8_t> icc;
    Exiv2::ByteOrder byteOrder = Exiv2::invalidByteOrder;
};

inline FileTags ReadTags(const std::string& path)
{
    FileTags result;
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    std::map<std::string, int> seen;
    auto add = [&](const std::string& key, const char* type, const std::string& value) {
        const int n = seen[key]++;
        result.tags[n == 0 ? key : key + "#" + std::to_string(n)] = std::string(type) + ": " + value;
    };
    for (const auto& datum : image->exifData())
        add(datum.key(), datum.typeName() ? datum.typeName() : "?", datum.toString());
    for (const auto& datum : image->xmpData())
        add(datum.key(), datum.typeName() ? datum.typeName() : "?", datum.toString());
    for (const auto& datum : image->iptcData())
        add(datum.key(), datum.typeName() ? datum.typeName() : "?", datum.toString());
    result.byteOrder = image->byteOrder();
    if (image->iccProfileDefined())
        result.icc.assign(image->iccProfile()->pData_, image->iccProfile()->pData_ + image->iccProfile()->size_);
    return result;
}

// Tags whose values are file offsets, different in any rewritten file.
inline bool IsOffsetTag(const std::string& key)
{
    return key == "Exif.Image.ExifTag" || key == "Exif.Image.GPSTag" || key == "Exif.Photo.InteroperabilityTag";
}

} // namespace kivtest
