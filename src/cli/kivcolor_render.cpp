// kivcolor-render: applies a correction file to pictures without the window program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "batch/KivRenderPlan.h"
#include "batch/KivRenderMeta.h"
#include "document/KivCorrectionFile.h"
#include "document/KivLutExport.h"
#include "document/KivRecipe.h"
#include "picture/KivFileSafety.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMeta.h"
#include "base/KivError.h"
#include "base/KivText.h"
#include "base/KivProgress.h"
#include "batch/KivBatch.h"
#include "batch/KivBatchPicture.h"
#include "engine/KivFit.h"
#include "engine/KivRenderMaster.h"
#include "engine/KivRenderPipeline.h"
#include "batch/KivCliPicture.h"
#include "KivMatchCommand.h"

namespace {

// Name that starts every message line and fills the usage text.
const char* const Program = "kivcolor-render";
// Words of a paragraph in lines of at most 79 characters, the first after lead, the
// others indented as far.
std::string Wrapped(const std::string& lead, const std::string& text)
{
    // Greedy wrapping: a word stays on the current line unless the space and the word would take
    // it past 79 characters. The first word always follows lead, even when it is longer than the
    // width.
    constexpr std::size_t Width = 79;
    const std::string indent(lead.size(), ' ');
    std::string out = lead, line = lead;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        // line counts the indent too, so with a 16-character lead each later line holds at most 63
        // characters of text.
        if (!first && line.size() + 1 + word.size() > Width) {
            out += "\n" + indent;
            line = indent;
        } else if (!first) {
            out += ' ';
            line += ' ';
        }
        out += word;
        line += word;
        first = false;
    }
    // Only spaces split words, so a word joined with \x01 such as ".jpg,\x01.jpeg" is never
    // broken, and the marker becomes a real space only after wrapping.
    std::replace(out.begin(), out.end(), '\x01', ' ');
    return out + "\n";
}

// The parts of the help that name formats come from the table of formats.
std::string Help()
{
    // Builds the help from the format tables, so a format added to a table also shows up in the
    // usage text.
    const auto& byName = KivPictureFormatsByName();
    std::string read;
    const auto& all = KivPictureFormats();
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string extensions;
        for (const std::string& extension : all[i]->ExtensionList())
            extensions += (extensions.empty() ? "." : ",\x01.") + extension; // \x01: a space never broken
        // Joins the formats as "A ...; B ...; and C ...": the first has no separator, the last
        // gets "; and ", and the others get "; ".
        read += std::string(i == 0 ? "" : i + 1 == all.size() ? "; and " : "; ") + all[i]->Name + " (" + extensions
            + ") files of " + all[i]->Opens;
    }
    const KivPictureFormat hald = KivHaldPictureFormat();
    std::string quality;
    for (KivPictureFormat format : KivFormatsWithQuality())
        quality += (quality.empty() ? "" : "/") + std::string(format->Name);
    const std::string lut = "[--cube OUT.cube [--cube-size N]] [--hald OUT" + hald->Suffix() + "]";
    // The article comes from the first letter of the first format's name, and only upper-case
    // vowels give "an".
    return "Usage: kivcolor-render -c CORRECTION [-b 8|6] [-q QUALITY] [--depth 8|16] -o OUTPUT INPUT\n"
           "       kivcolor-render -c CORRECTION [-b 8|6] [-q QUALITY] [--depth 8|16] -o FOLDER INPUT...\n"
           "       kivcolor-render -c CORRECTION "
        + lut
        + "\n"
          "                       [-o OUTPUT INPUT...]\n"
          "       kivcolor-render --extract-correction RESULT OUT.kiv\n\n"
        + Wrapped("",
            "Corrects pictures with a Kiv Color correction, the same render as the Render command of the window "
            "program, and writes each result as "
                + std::string(std::strchr("AEIOU", byName.front()->Name[0]) ? "an " : "a ") + KivFormatNames(byName)
                + " file. Pictures are " + read
                + ". Other kinds are refused with the reason. 16-bit pictures are corrected at 16 bits, each color "
                  "exactly; alpha passes unchanged.")
        + "\nOptions:\n"
          "  -c CORRECTION  the correction file (.kiv), described below, or a result\n"
          "                 picture saved by Kiv Color, whose correction is used (with\n"
          "                 its color cube bits unless -b is given)\n"
        + Wrapped("  -o OUTPUT      ",
            "the result file; its extension (" + KivFormatExtensions(byName) + ", in any case) chooses the format")
        + "  -o FOLDER      an existing folder: each result goes there under the file name\n"
          "                 of its picture (needed for several pictures)\n"
          "  -b 8|6         bits per channel of the color cube for 8-bit pictures: 8\n"
          "                 (default) computes every color exactly, 6 is faster and\n"
          "                 quantizes to steps of 4\n"
        + Wrapped("  --depth 8|16   ",
            "bits per channel of the result: by default those of the picture. "
                + KivFormatNames(KivFormatsKeeping16Bits(true), "and") + " (Deflate) hold 8 or 16; "
                + KivFormatNames(KivFormatsKeeping16Bits(false), "and")
                + " only 8, so a 16-bit picture goes to them only with --depth 8, and a picture with alpha not at all")
        + Wrapped("  -q QUALITY     ", quality + " quality from 0 (low) to 100 (maximum), default 90")
        + Wrapped("  --raw-space srgb|adobe  ",
            "the working space camera raw pictures are developed into: sRGB (default) or Adobe RGB, whose "
            "profile the result carries")
        + "  --cube FILE    also export the correction as a 3D LUT in the .cube format\n"
          "                 (ffmpeg's lut3d, darktable, video and photo editors)\n"
          "  --cube-size N  points per axis of the .cube: 17, 33 (default) or 65\n"
        + Wrapped("  --hald FILE    ",
            "also export the correction as a Hald CLUT picture: level 8, 512 x 512 pixels, 16-bit "
                + std::string(hald->Name)
                + " (ImageMagick's -hald-clut, ffmpeg's haldclut, film simulation modules)")
        + "  --extract-correction RESULT OUT.kiv\n"
          "                 write the correction that made a result picture to a\n"
          "                 correction file, and nothing else\n";
}

// Passed to printf, so its one %s in the example is filled with the suffix of
// KivFirstFormat(true), and any literal percent sign added here would have to be written %%.
const char* const HelpRest = R"(  -h, --help     show this help and exit

The LUTs hold the correction as the render fits it: each grid color's output
before rounding to bytes, in 0 to 1. With --cube or --hald, pictures are
optional. A correction the render cannot fit writes no LUT.

No output replaces an input (a picture or the correction file) or another
output: all are compared as files before anything is written, and of two
outputs that are one file only the first is written. An existing output is
replaced whole, never left half written; a read-only one, or one that is not
a regular file (FIFO, device, folder), is refused; a symbolic link is written
through to its file. Interrupted, the program removes what it was writing.

A picture is turned upright by its EXIF orientation; a result keeps the
picture's EXIF, XMP, IPTC, ICC profile and (in a JPEG) every other segment
as it is, with the new size, orientation top-left, Kiv Color as software and
no thumbnail. EXIF that cannot be parsed is kept as it is (JPEG, HEIC, AVIF
and JPEG XL results), and said so. Every result carries its recipe in XMP:
the correction file's text, the color cube bits and the program's version,
with an xmpMM:History entry (earlier entries stay); -c RESULT uses it, and
--extract-correction writes it out. --strip-metadata leaves it out too.

Correction file: one statement per line, words separated by spaces or tabs,
'#' starts a comment that runs to the end of the line, blank lines are ignored.
  gamma R G B               gammas of red, green and blue (decimal point),
                            each kept with two decimals (1.234 is 1.23) and
                            strictly between 0.01 and 10 as kept; default 1 1 1
  pair SR SG SB DR DG DB    the source color SR SG SB becomes DR DG DB
  flat R G B                the color R G B stays as it is
Components are whole numbers 0 to 255, or -1 for "not set" (a pair with a
component not set is not used). The pairs in order are the pair list: the first
five are the anchors black, red, green, blue and white (in a fresh list each is
a flat pair of its own color), so a file holds at least five pairs, and at most
500 usable ones.

Exit status: 0 when every picture and LUT was written; 1 when the correction
file cannot be used or any picture or LUT failed (one line per failure on standard error;
the other pictures are still processed, and after several a closing line counts them);
2 for wrong usage; 128 + the signal when interrupted.

Example:
  kivcolor-render -c warm.kiv -q 95 -o corrected photos/*%s
with warm.kiv:
  gamma 1 1 1.1
  flat 0 0 0
  flat 255 0 0
  flat 0 255 0
  flat 0 0 255
  flat 255 255 255
  pair 180 140 120  200 145 110   # warmer skin
)";

// The parsed command line. bitsGiven lets the correction's own cube bits replace the default 8,
// and depth 0 keeps the picture's own depth.
struct Options {
    std::string correction;
    std::string output;
    int bits = 8;
    bool bitsGiven = false;
    int quality = 90;
    std::vector<std::string> inputs;
    std::string cube;
    int cubeSize = KivCubeDefaultSize;
    // Tracked on its own so that --cube-size without --cube is refused.
    bool cubeSizeGiven = false;
    std::string hald;
    int depth = 0; // 0: the picture's own
    bool rawSpaceGiven = false;
    KivRenderMetaOptions meta;
};

// Prints the problem with a short usage and ends the program with status 2, the status the help
// gives for wrong usage.
[[noreturn]] void UsageError(const std::string& problem)
{
    std::fprintf(stderr,
        "%s: %s\n"
        "Usage: %s -c CORRECTION [-b 8|6] [-q QUALITY] [--depth 8|16] -o OUTPUT INPUT...\n"
        "       %s -c CORRECTION [--cube OUT.cube [--cube-size N]] [--hald OUT%s]\n"
        "       %s --extract-correction RESULT OUT.kiv\n"
        "Try '%s --help' for more information.\n",
        Program, KivShownName(problem).c_str(), Program, Program, KivHaldPictureFormat()->Suffix().c_str(), Program,
        Program);
    std::exit(2);
}

// Accepts only plain digits, at most nine of them, so the value cannot overflow an int. A sign,
// another character or an empty text fail, and value may be partly written when they do. "101"
// passes here and is refused by the caller's range check.
bool ParseInt(const std::string& text, int& value)
{
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// --cube FILE, --cube-size N and --hald FILE; the value may also follow an '='.
void ParseLutOption(const std::string& arg, int argc, char** argv, int& i, Options& options)
{
    // "--cube=a.cube" takes its value after the '=', and "--cube a.cube" takes the next word. An
    // empty value is refused either way, so "--cube=" fails.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name != "--cube" && name != "--cube-size" && name != "--hald" && name != "--depth" && name != "--raw-space")
        UsageError("unknown option '" + arg + "'");
    std::string value;
    if (equals != std::string::npos)
        value = arg.substr(equals + 1);
    else if (i + 1 < argc)
        value = argv[++i];
    else
        UsageError("option " + name + " needs a value");
    if (value.empty())
        UsageError("option " + name + " needs a value");
    if (name == "--depth") {
        // depth stays 0 until it is set, so any nonzero value means the option was already given.
        if (options.depth)
            UsageError("option --depth given twice");
        if (value != "8" && value != "16")
            UsageError("--depth takes 8 or 16, not '" + value + "'");
        options.depth = std::stoi(value);
        return;
    }
    if (name == "--raw-space") {
        if (options.rawSpaceGiven)
            UsageError("option --raw-space given twice");
        options.rawSpaceGiven = true;
        if (value != "srgb" && value != "adobe")
            UsageError("--raw-space takes srgb or adobe, not '" + value + "'");
        // The raw working space is set at once for the whole program instead of being kept in
        // Options.
        KivSetRawSpace(value == "adobe" ? KivRawSpace::AdobeRgb : KivRawSpace::Srgb);
        return;
    }
    if (name == "--cube-size") {
        if (options.cubeSizeGiven)
            UsageError("option --cube-size given twice");
        options.cubeSizeGiven = true;
        if (value != "17" && value != "33" && value != "65")
            UsageError("--cube-size takes 17, 33 or 65, not '" + value + "'");
        options.cubeSize = std::stoi(value);
        return;
    }
    // Only --cube and --hald reach this point, and an empty name means the option has not been
    // given yet.
    std::string& file = name == "--cube" ? options.cube : options.hald;
    if (!file.empty())
        UsageError("option " + name + " given twice");
    file = value;
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    // Indexed by the option letter, and only c, b, o and q ever reach it.
    bool seen[128] = {};
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--", and for any word that does not start with '-' (a lone "-" included), the
        // word is an input picture.
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        // Help is printed and the program exits as soon as -h is seen, whatever the other words
        // are. The status is 1 when standard output cannot be flushed.
        if (arg == "-h" || arg == "--help") {
            std::fputs(Help().c_str(), stdout);
            std::fputs(KivRenderMetaHelp, stdout);
            std::printf(HelpRest, KivFirstFormat(true)->Suffix().c_str());
            std::fputs(KivMatchHelp, stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        }
        // The metadata options are tried first, so a long option they accept never reaches
        // ParseLutOption.
        if (options.meta.Parse(arg))
            continue;
        if (arg.rfind("--", 0) == 0) {
            ParseLutOption(arg, argc, argv, i, options);
            continue;
        }
        // Long options were handled above, so arg[1] is the letter of a short option: "-q95" gives
        // 'q' with value "95".
        const char option = arg[1];
        if (std::strchr("cboq", option) == nullptr)
            UsageError("unknown option '" + arg + "'");
        // The value may be attached (-q95) or the next word (-q 95).
        std::string value;
        if (arg.size() > 2)
            value = arg.substr(2);
        else if (i + 1 < argc)
            value = argv[++i];
        else
            UsageError(std::string("option -") + option + " needs a value");
        // Checked after the value is read, so "-c a -c b" is refused as a repeat and not read as
        // an input.
        if (seen[static_cast<unsigned char>(option)])
            UsageError(std::string("option -") + option + " given twice");
        seen[static_cast<unsigned char>(option)] = true;

        switch (option) {
        case 'c':
            options.correction = value;
            break;
        case 'o':
            options.output = value;
            break;
        case 'b':
            if (value != "8" && value != "6")
                UsageError("-b takes 8 or 6, not '" + value + "'");
            // value is "8" or "6" at this point, so its first digit is the number of bits.
            options.bits = value[0] - '0';
            options.bitsGiven = true;
            break;
        case 'q':
            if (!ParseInt(value, options.quality) || options.quality > 100)
                UsageError("-q takes a quality from 0 to 100, not '" + value + "'");
            break;
        }
    }
    if (options.correction.empty())
        UsageError("no correction file (-c)");
    if (options.cubeSizeGiven && options.cube.empty())
        UsageError("--cube-size needs --cube");
    const bool lut = !options.cube.empty() || !options.hald.empty();
    // Compared as files, so two names for one file are refused here and not only by the plan.
    if (!options.cube.empty() && !options.hald.empty()
        && KivIdentifyFile(options.cube) == KivIdentifyFile(options.hald))
        UsageError("--cube and --hald name the same file");
    // With a LUT to export, pictures are optional; -o without pictures is a mistake.
    if (options.output.empty() && (!lut || !options.inputs.empty()))
        UsageError("no output (-o)");
    if (options.inputs.empty() && (!lut || !options.output.empty()))
        UsageError("no input picture");
    return options;
}

using Format = KivPictureFormat;

// Gives no format when the name's extension is not one that can be written, which the check in
// main tests with !.
Format FormatOf(const std::string& fileName) { return KivWritableFormatOf(fileName); }

bool IsFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder, and a path that does
    // not exist is not one.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Caption and percentage on one line of the terminal.
class TerminalProgress final : public KivProgressDisplay {
public:
    // Redraws only when the whole percentage changes. It remembers the longest line printed so
    // that Hide can blank it.
    void SetLabel(const std::string& label) { label_ = KivShownName(label); }
    void Start(int maximum, const std::string& caption) override
    {
        maximum_ = maximum;
        caption_ = caption;
        percent_ = -1;
        SetPosition(0);
    }
    void SetPosition(int position) override
    {
        // 100LL keeps 100 * position from overflowing an int, and a maximum of 0 shows 0%. For
        // example, position 50 of 200 shows 25%.
        const long long percent = maximum_ > 0 ? 100LL * position / maximum_ : 0;
        const int shown = static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
        if (shown == percent_)
            return;
        percent_ = shown;
        const int length = std::fprintf(stderr, "\r%s: %s %3d%%", label_.c_str(), caption_.c_str(), shown);
        // The count includes the leading '\r', which takes no column.
        if (length > 0)
            width_ = std::max(width_, length - 1);
        std::fflush(stderr);
    }
    int Maximum() const override { return maximum_; }
    void Hide() override
    {
        if (width_ > 0)
            std::fprintf(stderr, "\r%*s\r", width_, "");
        width_ = 0;
        std::fflush(stderr);
    }

private:
    std::string label_;
    std::string caption_;
    int maximum_ = 100;
    int percent_ = -1;
    int width_ = 0;
};

// One message line: program, shown name, text.
void Report(const std::string& name, const std::string& what)
{
    std::fprintf(stderr, "%s: %s: %s\n", Program, KivShownName(name).c_str(), what.c_str());
}

// Loads, renders and writes one picture; false (after its messages) when it failed.
bool Correct(const std::string& input, const std::string& output, KivSharedFit& correction, const Options& options,
    long long& pixels)
{
    // The run's options are copied into the batch options. Any outcome other than Written counts
    // as a failure, and the messages go to standard error through the callback.
    KivBatchOptions batch;
    batch.bits = options.bits;
    batch.quality = options.quality;
    batch.depth = options.depth;
    batch.meta = options.meta;
    return KivCorrectBatchPicture(input, output, correction, batch, pixels,
               [](const std::string& line) { std::fprintf(stderr, "%s: %s\n", Program, line.c_str()); })
        == KivPictureOutcome::Written;
}

// Writes one LUT; false (after a message) when the fit or the file failed.
bool ExportLut(const std::string& fileName, bool hald, KivSharedFit& correction, const Options& options)
{
    // A Hald LUT always has KivHaldSize points; a .cube has the size given by --cube-size. The
    // first try catches a failed fit, which is reported as two lines (the message and its cause),
    // and the second catches a failed write.
    KivLut lut;
    try {
        lut = KivComputeLut(correction.Get(), hald ? KivHaldSize : options.cubeSize);
    } catch (const KivRenderFitError& error) {
        Report(fileName, KivRenderFailedMessage);
        Report(fileName, error.Cause());
        return false;
    } catch (const std::exception& error) {
        Report(fileName, std::string(KivRenderFailedMessage) + " (" + error.what() + ")");
        return false;
    }
    try {
        if (hald) {
            KivWriteHaldFile(lut, fileName);
        } else {
            // The .cube title is the correction's file name without its last extension:
            // "dir/warm.kiv" gives "warm". A leading dot such as ".kiv" is kept whole, because dot
            // must be past position 0.
            std::string title = BaseName(options.correction);
            if (const std::size_t dot = title.find_last_of('.'); dot != std::string::npos && dot > 0)
                title.resize(dot);
            KivWriteCubeFile(lut, title, fileName);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", Program, error.what());
        return false;
    }
    return true;
}

// kivcolor-render --extract-correction RESULT OUT.kiv: the recipe of a result as a correction
// file. -1 when the arguments ask for something else.
int ExtractCorrection(int argc, char** argv)
{
    // Scans up to "--" and remembers the last --extract-correction it finds. The option must be
    // argv[1] and be followed by exactly two words, or the run is wrong usage.
    int at = 0;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--extract-correction") == 0)
            at = i;
    if (at == 0)
        return -1;
    if (argc != 4 || at != 1)
        UsageError("--extract-correction takes a result picture and a correction file, and nothing else");
    const std::string picture = argv[2];
    const std::string out = argv[3];
    // Names given the wrong way round would write a correction over the picture.
    if (KivIsPictureName(out))
        UsageError("the correction goes to a .kiv file, not to the picture name '" + out + "'");
    // Compared only when the picture exists, so two missing files are never taken to be one file.
    if (KivIdentifyFile(picture).Exists && KivIdentifyFile(picture) == KivIdentifyFile(out))
        UsageError("'" + out + "' is the picture itself");
    // Metadata support is set up before the recipe is read from the picture.
    KivPictureMetaInitialize();
    try {
        KivWriteRecipeFile(KivReadRecipe(picture), picture, out);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", Program, error.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // A match writes its correction first; with -o the ordinary render then applies it.
    std::vector<std::string> renderArgs;
    // -1 means there was no match command, so the run goes on. A failed match returns its status.
    // A successful match without -o returns 0, and one with -o goes on to render with renderArgs.
    if (const int status = KivRunMatchCommand(argc, argv, renderArgs); status >= 0 && (status || renderArgs.empty()))
        return status;
    // The pointers point into renderArgs, which lives until main returns, so the replaced argv
    // stays valid for the rest of the run.
    std::vector<char*> renderArgv;
    for (std::string& arg : renderArgs)
        renderArgv.push_back(arg.data());
    if (!renderArgv.empty()) {
        argc = static_cast<int>(renderArgv.size());
        argv = renderArgv.data();
    }
    if (const int status = ExtractCorrection(argc, argv); status >= 0)
        return status;
    Options options = ParseOptions(argc, argv);
    KivPictureMetaInitialize();
    KivRecipeInitialize();

    // One picture may go to a file or a folder; several need a folder.
    const bool toFolder = IsFolder(options.output);
    if (!toFolder && options.inputs.size() > 1)
        UsageError("with several pictures, -o must name an existing folder");
    // With no pictures (LUT export only), the -o extension is not checked.
    if (!options.inputs.empty() && !toFolder && !FormatOf(options.output))
        UsageError("the output '" + KivShownName(options.output) + "' must end in "
            + KivFormatExtensions(KivPictureFormatsByName()));

    // Refused before any fit: past the pair limit a fit's time and memory grow far beyond a picture's.
    // A correction file, or the recipe of a result picture with its cube bits.
    KivBatchCorrection correction = KivCorrectionFromFile(options.correction);
    // A correction that cannot be used stops the run with status 1 before any output is planned or
    // written.
    if (!correction.Problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", Program, correction.Problem.c_str());
        return 1;
    }
    // Without -b, the cube bits come from the correction itself, which for a result picture are
    // the bits saved in its recipe.
    if (!options.bitsGiven)
        options.bits = correction.CubeBits;

    // Every output against every input and every other output, before anything is written.
    const KivRenderPlan plan = KivPlanOutputs(
        options.correction, options.cube, options.hald, options.inputs, options.output, toFolder);

    // A single shared fit serves every LUT and every picture.
    KivSharedFit fit(std::move(correction.Correction));
    TerminalProgress progress;
    // The progress line is shown only when standard error is a terminal, so a redirected log gets
    // no carriage-return redraws.
    if (::isatty(STDERR_FILENO))
        KivSetProgressDisplay(&progress);

    std::vector<std::string> failed; // per output, as its lines name it
    for (const KivPlannedOutput& lut : plan.Luts) {
        progress.SetLabel(lut.File);
        // A refused LUT is reported and counted as failed, and the short-circuit skips its export.
        if (!lut.Refused.empty())
            Report(lut.File, lut.Refused);
        if (!lut.Refused.empty() || !ExportLut(lut.File, lut.Hald, fit, options))
            failed.push_back(lut.File);
    }
    std::vector<KivBatchItem> items;
    // Refused pictures are reported in plan order, and only the others are rendered.
    for (const KivPlannedOutput& job : plan.Pictures) {
        if (!job.Refused.empty()) {
            Report(job.Input, job.Refused);
            failed.push_back(job.Input);
        } else {
            items.push_back({ job.Input, job.File });
        }
    }
    // One picture is rendered directly with the progress line; several go to KivRunBatch with the
    // progress display turned off.
    if (items.size() == 1) {
        progress.SetLabel(items[0].input);
        long long pixels = 0;
        if (!Correct(items[0].input, items[0].output, fit, options, pixels))
            failed.push_back(items[0].input);
    } else if (!items.empty()) {
        // Several pictures at once, one per core; a progress line per picture would mix.
        KivSetProgressDisplay(nullptr);
        // Guards failedHere, which the worker callbacks share.
        std::mutex failedLock;
        std::vector<std::string> failedHere;
        // The second callback reports a picture whose result was already written for another input
        // and counts that picture as failed.
        const KivBatchResult batch = KivRunBatch(
            items, 0,
            [&](const KivBatchItem& item, long long& pixels) {
                if (Correct(item.input, item.output, fit, options, pixels))
                    return true;
                std::lock_guard lock(failedLock);
                failedHere.push_back(item.input);
                return false;
            },
            [&](const KivBatchItem& item, const std::string& claimedBy) {
                Report(item.input,
                    "its result '" + KivShownName(item.output) + "' was already written for '" + KivShownName(claimedBy) + "'");
                std::lock_guard lock(failedLock);
                failedHere.push_back(item.input);
            },
            [&](int done) {
                if (::isatty(STDERR_FILENO))
                    std::fprintf(stderr, "\r%d of %zu pictures", done, items.size());
            });
        // Blanks the "N of M pictures" counter line before the final messages.
        if (::isatty(STDERR_FILENO))
            std::fprintf(stderr, "\r%*s\r", 40, "");
        // In the order given, not the order the workers finished.
        for (const KivBatchItem& item : items)
            if (std::find(failedHere.begin(), failedHere.end(), item.input) != failedHere.end())
                failed.push_back(item.input);
        // The throughput line goes to standard output, unlike the messages.
        std::printf("%s: %s\n", Program, KivThroughputLine(batch).c_str());
    }
    KivSetProgressDisplay(nullptr);

    // After several outputs, one line that says how the run went.
    const std::size_t total = plan.Luts.size() + plan.Pictures.size();
    if (total > 1) {
        std::string line = std::to_string(total - failed.size()) + " of " + std::to_string(total) + " written";
        for (std::size_t i = 0; i < failed.size(); ++i)
            line += (i == 0 ? "; failed: " : ", ") + KivShownName(failed[i]);
        std::fprintf(stderr, "%s: %s\n", Program, line.c_str());
    }
    // Any failed or refused output makes the status 1, as the help states.
    return failed.empty() ? 0 : 1;
}
