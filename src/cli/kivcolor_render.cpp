// kivcolor-render: applies a correction file to pictures without the window program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/KivRenderMeta.h"
#include "document/KivCorrectionFile.h"
#include "document/KivLutExport.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMeta.h"
#include "engine/KivPoints.h"
#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "base/KivProgress.h"
#include "engine/KivRender.h"
#include "engine/KivRenderPipeline.h"

namespace {

const char* const Program = "kivcolor-render";
const char* const RenderFailed = "Error during rendering. Try to change some colors";

const char* const Help = R"(Usage: kivcolor-render -c CORRECTION [-b 8|6] [-q QUALITY] -o OUTPUT INPUT
       kivcolor-render -c CORRECTION [-b 8|6] [-q QUALITY] -o FOLDER INPUT...
       kivcolor-render -c CORRECTION [--cube OUT.cube [--cube-size N]] [--hald OUT.png]
                       [-o OUTPUT INPUT...]

Corrects pictures with a Kiv Color correction, the same render as the Render
command of the window program, and writes each result as a BMP or JPEG file.
Pictures are JPEG (.jpg, .jpeg) or BMP (.bmp) files of 24 bits per pixel.

Options:
  -c CORRECTION  the correction file (.kiv), described below
  -o OUTPUT      the result file; its extension (.bmp, .jpg or .jpeg, in any
                 case) chooses the format
  -o FOLDER      an existing folder: each result goes there under the file name
                 of its picture (needed for several pictures)
  -b 8|6         bits per channel of the color cube: 8 (default) computes every
                 color exactly, 6 is faster and quantizes to steps of 4
  -q QUALITY     JPEG quality from 0 (low) to 100 (maximum), default 90
  --cube FILE    also export the correction as a 3D LUT in the .cube format
                 (ffmpeg's lut3d, darktable, video and photo editors)
  --cube-size N  points per axis of the .cube: 17, 33 (default) or 65
  --hald FILE    also export the correction as a Hald CLUT picture: level 8,
                 512 x 512 pixels, 16-bit PNG (ImageMagick's -hald-clut,
                 ffmpeg's haldclut, film simulation modules)
)";

const char* const HelpRest = R"(  -h, --help     show this help and exit

The LUTs hold the correction as the render fits it: each grid color's output
before rounding to bytes, in 0 to 1. With --cube or --hald, pictures are
optional. A correction the render cannot fit writes no LUT.

A result never replaces its own picture; an existing result file is replaced
whole, never left half written. A picture is turned upright by its EXIF
orientation; a JPEG result keeps the picture's EXIF, XMP, IPTC and ICC profile,
with the new size, orientation top-left, Kiv Color as software and no thumbnail.

Correction file: one statement per line, words separated by spaces or tabs,
'#' starts a comment that runs to the end of the line, blank lines are ignored.
  gamma R G B               gammas of red, green and blue, each strictly
                            between 0.01 and 10 (decimal point); default 1 1 1
  pair SR SG SB DR DG DB    the source color SR SG SB becomes DR DG DB
  flat R G B                the color R G B stays as it is
Components are whole numbers 0 to 255, or -1 for "not set" (a pair with a
component not set is not used). The pairs in order are the pair list: the first
five are the anchors black, red, green, blue and white (in a fresh list each is
a flat pair of its own color), so a file holds at least five pairs.

Exit status: 0 when every picture and LUT was written; 1 when the correction
file cannot be used or any picture or LUT failed (one line per failure on standard error;
the other pictures are still processed); 2 for wrong usage.

Example:
  kivcolor-render -c warm.kiv -q 95 -o corrected photos/*.jpg
with warm.kiv:
  gamma 1 1 1.1
  flat 0 0 0
  flat 255 0 0
  flat 0 255 0
  flat 0 0 255
  flat 255 255 255
  pair 180 140 120  200 145 110   # warmer skin
)";

struct Options {
    std::string correction;
    std::string output;
    int bits = 8;
    int quality = 90;
    std::vector<std::string> inputs;
    std::string cube;
    int cubeSize = KivCubeDefaultSize;
    bool cubeSizeGiven = false;
    std::string hald;
    KivRenderMetaOptions meta;
};

[[noreturn]] void UsageError(const std::string& problem)
{
    std::fprintf(stderr,
        "%s: %s\n"
        "Usage: %s -c CORRECTION [-b 8|6] [-q QUALITY] -o OUTPUT INPUT...\n"
        "       %s -c CORRECTION [--cube OUT.cube [--cube-size N]] [--hald OUT.png]\n"
        "Try '%s --help' for more information.\n",
        Program, problem.c_str(), Program, Program, Program);
    std::exit(2);
}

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
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name != "--cube" && name != "--cube-size" && name != "--hald")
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
    if (name == "--cube-size") {
        if (options.cubeSizeGiven)
            UsageError("option --cube-size given twice");
        options.cubeSizeGiven = true;
        if (value != "17" && value != "33" && value != "65")
            UsageError("--cube-size takes 17, 33 or 65, not '" + value + "'");
        options.cubeSize = std::stoi(value);
        return;
    }
    std::string& file = name == "--cube" ? options.cube : options.hald;
    if (!file.empty())
        UsageError("option " + name + " given twice");
    file = value;
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    bool seen[128] = {};
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::fputs(Help, stdout);
            std::fputs(KivRenderMetaHelp, stdout);
            std::fputs(HelpRest, stdout);
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        }
        if (options.meta.Parse(arg))
            continue;
        if (arg.rfind("--", 0) == 0) {
            ParseLutOption(arg, argc, argv, i, options);
            continue;
        }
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
            options.bits = value[0] - '0';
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
    if (!options.cube.empty() && options.cube == options.hald)
        UsageError("--cube and --hald name the same file");
    // With a LUT to export, pictures are optional; -o without pictures is a mistake.
    if (options.output.empty() && (!lut || !options.inputs.empty()))
        UsageError("no output (-o)");
    if (options.inputs.empty() && (!lut || !options.output.empty()))
        UsageError("no input picture");
    return options;
}

enum class Format { None, Bmp, Jpeg };

Format FormatOf(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return Format::None;
    std::string extension = fileName.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (extension == ".bmp")
        return Format::Bmp;
    if (extension == ".jpg" || extension == ".jpeg")
        return Format::Jpeg;
    return Format::None;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

// Caption and percentage on one line of the terminal.
class TerminalProgress final : public KivProgressDisplay {
public:
    void SetLabel(const std::string& label) { label_ = label; }
    void Start(int maximum, const std::string& caption) override
    {
        maximum_ = maximum;
        caption_ = caption;
        percent_ = -1;
        SetPosition(0);
    }
    void SetPosition(int position) override
    {
        const long long percent = maximum_ > 0 ? 100LL * position / maximum_ : 0;
        const int shown = static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
        if (shown == percent_)
            return;
        percent_ = shown;
        const int length = std::fprintf(stderr, "\r%s: %s %3d%%", label_.c_str(), caption_.c_str(), shown);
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

void Report(const std::string& name, const std::string& what)
{
    std::fprintf(stderr, "%s: %s: %s\n", Program, name.c_str(), what.c_str());
}

// Loads, renders and writes one picture; false (after a message) when it failed.
bool Correct(
    const std::string& input, const std::string& output, const KivCorrection& correction, const Options& options)
{
    const Format format = FormatOf(output);
    if (format == Format::None) {
        Report(input, "not a JPEG or BMP file name (.jpg, .jpeg or .bmp)");
        return false;
    }
    if (SameFile(input, output)) {
        Report(input, "the result would replace the picture itself; choose another output");
        return false;
    }

    KivPicture picture;
    KivPictureMeta meta;
    switch (LoadPicture(picture, input, &meta)) {
    case KivLoadOk:
        break;
    case KivLoadMissing:
        Report(input, "file not found");
        return false;
    case KivLoadNot24Bit:
        Report(input, "not a 24-bit picture");
        return false;
    default:
        Report(input, "cannot read the picture (unreadable or damaged file)");
        return false;
    }
    if (picture.Empty()) {
        Report(input, "not a JPEG or BMP file name (.jpg, .jpeg or .bmp)");
        return false;
    }

    std::unique_ptr<KivPicture> result;
    try {
        KivPoints points;
        correction.ApplyTo(points);
        KivRender engine;
        KivMatrix pixels(picture);
        result = KivRenderPicture(
            engine, pixels, &points, correction.Gammas[0], correction.Gammas[1], correction.Gammas[2], options.bits);
        if (!result)
            throw KivError("Render/No picture");
    } catch (const KivRenderFitError& error) {
        Report(input, RenderFailed);
        Report(input, error.Cause());
        return false;
    } catch (const std::exception& error) {
        Report(input, std::string(RenderFailed) + " (" + error.what() + ")");
        return false;
    }
    picture.Clear(); // the source is no longer needed while the result is encoded

    try {
        const KivPictureMeta kept = options.meta.Apply(meta);
        if (format == Format::Bmp)
            SavePictureBmp(*result, output);
        else
            SavePictureJpeg(*result, output, options.quality, &kept);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", Program, error.what());
        return false;
    }
    return true;
}

// Writes one LUT; false (after a message) when the fit or the file failed.
bool ExportLut(const std::string& fileName, bool hald, const KivCorrection& correction, const Options& options)
{
    for (const std::string& other : options.inputs)
        if (SameFile(fileName, other)) {
            Report(fileName, "the LUT would replace the picture '" + other + "'; choose another name");
            return false;
        }
    if (SameFile(fileName, options.correction)) {
        Report(fileName, "the LUT would replace the correction file; choose another name");
        return false;
    }
    KivLut lut;
    try {
        lut = KivComputeLut(correction, hald ? KivHaldSize : options.cubeSize);
    } catch (const KivRenderFitError& error) {
        Report(fileName, RenderFailed);
        Report(fileName, error.Cause());
        return false;
    } catch (const std::exception& error) {
        Report(fileName, std::string(RenderFailed) + " (" + error.what() + ")");
        return false;
    }
    try {
        if (hald) {
            KivWriteHaldFile(lut, fileName);
        } else {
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

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    KivPictureMetaInitialize();

    // One picture may go to a file or a folder; several need a folder.
    const bool toFolder = IsFolder(options.output);
    if (!toFolder && options.inputs.size() > 1)
        UsageError("with several pictures, -o must name an existing folder");
    if (!options.inputs.empty() && !toFolder && FormatOf(options.output) == Format::None)
        UsageError("the output '" + options.output + "' must end in .bmp, .jpg or .jpeg");

    KivCorrection correction;
    try {
        correction = KivReadCorrectionFile(options.correction);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", Program, error.what());
        return 1;
    }

    TerminalProgress progress;
    if (::isatty(STDERR_FILENO))
        KivSetProgressDisplay(&progress);

    bool allWritten = true;
    for (const auto& [fileName, hald] : { std::pair { options.cube, false }, std::pair { options.hald, true } }) {
        if (fileName.empty())
            continue;
        progress.SetLabel(fileName);
        if (!ExportLut(fileName, hald, correction, options))
            allWritten = false;
    }
    std::map<std::string, std::string> written; // result name -> picture, to catch two pictures of one name
    for (const std::string& input : options.inputs) {
        const std::string output = toFolder ? options.output + "/" + BaseName(input) : options.output;
        if (auto previous = written.find(output); previous != written.end()) {
            Report(input, "its result '" + output + "' was already written for '" + previous->second + "'");
            allWritten = false;
            continue;
        }
        progress.SetLabel(input);
        if (Correct(input, output, correction, options))
            written.emplace(output, input);
        else
            allWritten = false;
    }
    KivSetProgressDisplay(nullptr);
    return allWritten ? 0 : 1;
}
