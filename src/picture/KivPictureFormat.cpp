/*
 * Holds the table of picture formats. Each row gives a codec's signature test, its reader and,
 * when the format is written, its writer, along with flags the savers and dialogs read.
 * KivPictureFormat values are pointers into this table, so every lookup (by extension, by content
 * or by name) and every list hands out the same rows. The helpers turn those rows into file-dialog
 * filters and into readable lists of names and extensions for messages. Two orders are used: the
 * table's own, for opening and for the first format of a kind, and the writable formats sorted by
 * name.
 */
#include "picture/KivPictureFormat.h"

#include <algorithm>

// The codecs, one file each (KivJpeg.cpp, ...): signature, reader and writer.
#define KIV_CODEC(Codec)                                                                                            \
    bool KivIs##Codec(const unsigned char* head, std::size_t size);                                                 \
    int KivRead##Codec##File(                                                                                       \
        std::FILE* file, long long fileSize, KivLoadedPicture& loaded, const KivPercentCallback& percent);          \
    void KivWrite##Codec##File(std::FILE* file, const KivPicture& picture, const KivPictureMaster* master,          \
        int depth, int quality, const KivPictureMeta* meta);
// Each line declares the three functions of one codec, which the table's rows then point at.
KIV_CODEC(Jpeg)
KIV_CODEC(Bmp)
KIV_CODEC(Png)
KIV_CODEC(Tiff)
KIV_CODEC(Webp)
KIV_CODEC(Heic)
KIV_CODEC(Avif)
KIV_CODEC(Jxl)
KIV_CODEC(Raw)
#undef KIV_CODEC

namespace {

// Fills the signature, reader and writer fields of a row. The read-only form leaves the writer
// null, and that null is what marks a format as never written in every writable test below.
#define KIV_ROW(Codec) KivIs##Codec, KivRead##Codec##File, KivWrite##Codec##File
#define KIV_READ_ONLY_ROW(Codec) KivIs##Codec, KivRead##Codec##File, nullptr

// One row a format, in the order the Open dialog lists them.
// Name, extensions, codec, bits per channel, alpha, metadata, quality, what opens, own metadata, embeds
// metadata.
const KivFileFormat Table[] = {
    { "JPEG", "jpg jpeg", KIV_ROW(Jpeg), 8, false, true, true, "8 bits per channel, gray or color", false, true },
    { "BMP", "bmp", KIV_ROW(Bmp), 8, false, false, false, "24 bits per pixel", false, false },
    { "PNG", "png", KIV_ROW(Png), 16, true, true, false,
        "black and white, or 8 or 16 bits per channel, gray, color or palette, with or without alpha", false, false },
    { "TIFF", "tif tiff", KIV_ROW(Tiff), 16, true, true, false,
        "black and white, or 8 or 16 bits per channel, gray or color, with or without alpha", false, false },
    { "WebP", "webp", KIV_ROW(Webp), 8, true, true, true,
        "lossy or lossless, with or without alpha (of an animation, the first frame)", false, false },
    { "HEIC", "heic heif", KIV_ROW(Heic), 16, true, true, true,
        "8, 10 or 12 bits per channel, with or without alpha (of several pictures, the primary one)", true, true },
    { "AVIF", "avif", KIV_ROW(Avif), 8, true, true, true,
        "8, 10 or 12 bits per channel, with or without alpha (of several pictures, the primary one)", true, true },
    { "JPEG XL", "jxl", KIV_ROW(Jxl), 16, true, true, true,
        "8 to 16 bits per channel, gray or color, with or without alpha (of an animation, the first frame)", true, true },
    { "Camera raw", "dng cr2 cr3 nef nrw arw srf sr2 raf orf rw2 pef srw", KIV_READ_ONLY_ROW(Raw), 16, false, true,
        false, "a camera's raw data, developed at 16 bits per channel with its white balance", false, false },
};
#undef KIV_ROW
#undef KIV_READ_ONLY_ROW

// Folds ASCII letters only. Other bytes pass unchanged, whatever the locale.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The extension without its dot, lower case; only the last path component counts.
std::string LowerExtension(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    // A dot before the last slash lies in a folder name, so "a.b/c" has no extension. "photo."
    // gives an empty extension, and ".png" gives "png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = fileName.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// With {"A", "B", "C"} and "or", gives "A, B or C". A single word stands alone, and an empty list
// gives "".
std::string Joined(const std::vector<std::string>& words, const char* last)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            text += i + 1 == words.size() ? std::string(" ") + last + " " : std::string(", ");
        text += words[i];
    }
    return text;
}

// The dialog pattern of the extensions: upper case first, then lower case.
std::string Patterns(const std::vector<KivPictureFormat>& formats)
{
    // Lower case first: a file dialog gives a name the first pattern's extension when its type changes.
    std::string lower, upper;
    // For JPEG, gives "*.jpg *.jpeg *.JPG *.JPEG".
    for (KivPictureFormat format : formats)
        for (const std::string& extension : format->ExtensionList()) {
            lower += (lower.empty() ? "*." : " *.") + extension;
            upper += " *." + Upper(extension);
        }
    return lower + upper;
}

} // namespace

// Splits on spaces. Repeated spaces yield no empty words, and the terminating zero ends the last
// word.
std::vector<std::string> KivFileFormat::ExtensionList() const
{
    std::vector<std::string> list;
    std::string word;
    for (const char* c = Extensions;; ++c) {
        if (*c == ' ' || *c == 0) {
            if (!word.empty())
                list.push_back(word);
            word.clear();
            if (*c == 0)
                return list;
        } else {
            word += *c;
        }
    }
}

// The first listed extension, e.g. ".jpg". This relies on each row listing at least one extension,
// as every row of the table does.
std::string KivFileFormat::Suffix() const { return "." + ExtensionList().front(); }

// E.g. "PNG file (*.png *.PNG)".
std::string KivFileFormat::Filter() const { return std::string(Name) + " file (" + Patterns({ this }) + ")"; }

const std::vector<KivPictureFormat>& KivPictureFormats()
{
    // Built once, on the first call. The pointers stay valid because Table has static storage.
    static const std::vector<KivPictureFormat> formats = [] {
        std::vector<KivPictureFormat> list;
        for (const KivFileFormat& format : Table)
            list.push_back(&format);
        return list;
    }();
    return formats;
}

const std::vector<KivPictureFormat>& KivPictureFormatsByName()
{
    // Only writable formats, so camera raw is left out. Comparing as std::string orders them AVIF,
    // BMP, HEIC, JPEG, JPEG XL, PNG, TIFF, WebP; "JPEG" sorts before "JPEG XL" as its prefix.
    static const std::vector<KivPictureFormat> formats = [] {
        std::vector<KivPictureFormat> list;
        for (KivPictureFormat format : KivPictureFormats())
            if (format->Write)
                list.push_back(format);
        std::sort(list.begin(), list.end(),
            [](KivPictureFormat a, KivPictureFormat b) { return std::string(a->Name) < b->Name; });
        return list;
    }();
    return formats;
}

KivPictureFormat KivPictureFormatOf(const std::string& fileName)
{
    // The folded extension must equal one word of a row exactly. Rows are tried in table order,
    // and the first match wins.
    const std::string extension = LowerExtension(fileName);
    if (extension.empty())
        return nullptr;
    for (KivPictureFormat format : KivPictureFormats()) {
        const std::vector<std::string> extensions = format->ExtensionList();
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end())
            return format;
    }
    return nullptr;
}

// Null both for an unknown extension and for a read-only format such as camera raw.
KivPictureFormat KivWritableFormatOf(const std::string& fileName)
{
    const KivPictureFormat format = KivPictureFormatOf(fileName);
    return format && format->Write ? format : nullptr;
}

KivPictureFormat KivPictureFormatOfContent(const unsigned char* head, std::size_t size)
{
    // The first row, in table order, whose signature test accepts the bytes. A signature two rows
    // share therefore goes to the earlier row.
    for (KivPictureFormat format : KivPictureFormats())
        if (format->Signature(head, size))
            return format;
    return nullptr;
}

KivPictureFormat KivPictureFormatNamed(const std::string& name)
{
    // The whole name is compared without case, so "jpeg xl" finds JPEG XL, while "JPEG" finds only
    // JPEG.
    for (KivPictureFormat format : KivPictureFormats())
        if (Upper(format->Name) == Upper(name))
            return format;
    return nullptr;
}

KivPictureFormat KivHaldPictureFormat()
{
    // The first, by name, that keeps 16 bits without asking for a quality.
    for (KivPictureFormat format : KivPictureFormatsByName())
        if (format->MaxDepth >= 16 && !format->Quality)
            return format;
    return nullptr;
}

std::string KivFormatNames(const std::vector<KivPictureFormat>& formats, const char* last)
{
    std::vector<std::string> names;
    for (KivPictureFormat format : formats)
        names.push_back(format->Name);
    return Joined(names, last);
}

std::string KivFormatExtensions(const std::vector<KivPictureFormat>& formats, const char* last)
{
    // JPEG contributes ".jpg" and ".jpeg", each as its own word.
    std::vector<std::string> extensions;
    for (KivPictureFormat format : formats)
        for (const std::string& extension : format->ExtensionList())
            extensions.push_back("." + extension);
    return Joined(extensions, last);
}

std::vector<KivPictureFormat> KivFormatsKeeping16Bits(bool keep)
{
    std::vector<KivPictureFormat> list;
    // The list keeps the by-name order of the writable formats.
    for (KivPictureFormat format : KivPictureFormatsByName())
        if (KivFormatKeeps16Bits(format) == keep)
            list.push_back(format);
    return list;
}

std::vector<KivPictureFormat> KivFormatsWithQuality()
{
    // With this table: AVIF, HEIC, JPEG, JPEG XL and WebP.
    std::vector<KivPictureFormat> list;
    for (KivPictureFormat format : KivPictureFormatsByName())
        if (format->Quality)
            list.push_back(format);
    return list;
}

KivPictureFormat KivFirstFormat(bool quality)
{
    // Goes by table order, not by name: true gives JPEG and false gives BMP.
    for (KivPictureFormat format : KivPictureFormats())
        if (format->Write && format->Quality == quality)
            return format;
    return nullptr;
}

// Includes the read-only camera raw extensions, since every one of these can be opened.
std::string KivAnyPictureFilter() { return "Any picture (" + Patterns(KivPictureFormats()) + ")"; }

// Names every format, including those only read.
std::string KivNotAPictureFile() { return "not a " + KivFormatNames(KivPictureFormats()) + " file"; }

std::string KivNotAPictureFileName()
{
    // The names a result may have: those of the formats that are written.
    std::vector<KivPictureFormat> written;
    // Camera raw is left out, so only extensions a saved file can take are listed.
    for (KivPictureFormat format : KivPictureFormats())
        if (format->Write)
            written.push_back(format);
    return "not a picture file name (" + KivFormatExtensions(written) + ")";
}
