/*
 * Runs the two match commands of the render program: it derives a correction from a photo of a
 * color chart or from a source and reference picture of one scene, and writes it to a correction
 * file. KivRunMatchCommand returns -1 when no match option is given, so the caller renders as
 * usual; otherwise it parses the options, checks the planned outputs, loads the pictures, finds
 * the pairs and writes the file. Usage mistakes exit with status 2, other failures print a message
 * and return 1. With -o it fills renderArgs so that a normal render of the picture with the new
 * correction file can follow.
 */
#include "KivMatchCommand.h"
#include "batch/KivCliPicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "base/KivError.h"
#include "base/KivText.h"
#include "batch/KivRenderPlan.h"
#include "document/KivCorrectionFile.h"
#include "match/KivChartReference.h"
#include "match/KivFindChart.h"
#include "match/KivMatchChart.h"
#include "match/KivMatchLab.h"
#include "match/KivMatchPicture.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureIo.h"

const char* const KivMatchHelp = R"(
Pairs from a color chart or from another picture of the same scene:
  kivcolor-render --match-chart PHOTO [--corners X1,Y1,X2,Y2,X3,Y3,X4,Y4]
                  [--chart-ref FILE] [--size S] --save-correction OUT.kiv
                  [-o OUTPUT [-q QUALITY] [-b 8|6]]
  kivcolor-render --match SOURCE REFERENCE [--pairs N] --save-correction OUT.kiv
                  [-o OUTPUT [-q QUALITY] [-b 8|6]]

  --match-chart PHOTO  a photo of a ColorChecker Classic 24 (or of the chart
                       --chart-ref describes), found in the photo; --corners gives
                       the centres of its corner patches in picture pixels instead,
                       in the order dark skin, bluish green, black, white (clockwise
                       on the upright chart); an order the colors contradict is
                       corrected or refused. The corners used are printed as
                       "corners X1,Y1,...", the --corners form
  --chart-ref FILE     a CGATS reference: SAMPLE_ID (A1 ... row letter, column
                       number) with LAB_L LAB_A LAB_B (D50) or RGB_R RGB_G RGB_B
                       (0 to 255, sRGB); without it the chart's published values
  --size S             sampling square per patch, 0.1 to 0.8 of the patch
                       distance (default 0.4)
  --match SOURCE REFERENCE
                       pairs that carry SOURCE's colors to REFERENCE's at the
                       same places (same scene, same size)
  --pairs N            pairs to derive, 1 to 64 (default 24)
  --save-correction F  the correction file to write: the five fixed pairs as
                       the data set them, then the pairs found
  -o OUTPUT            also render the photo or SOURCE with it
The chart prints a table of dE2000 per patch against the published L*a*b*
(before; after and for a 3 x 3 matrix by leave-one-out, patches left out of the
fit by the fit of the others), read through the photo's own color profile, and
last "chart: N patches, U used; mean dE2000 before B, leave-one-out L, 3x3
matrix M"; the picture match prints mean and 95th-percentile
dE2000 against the reference.
)";

namespace {

const char* const Program = "kivcolor-render";

// Every option stays raw text until KivRunMatchCommand checks it; an empty string means not given,
// which take relies on to refuse an option given twice.
struct MatchOptions {
    std::string chart, corners, chartRef, size;
    std::string source, reference, pairs;
    std::string save, output, quality, bits;
};

// Exits with status 2, apart from the status 1 that Fail returns, so usage mistakes and failed
// runs can be told apart.
[[noreturn]] void UsageError(const std::string& problem)
{
    std::fprintf(stderr,
        "%s: %s\n"
        "Usage: %s --match-chart PHOTO [--corners X1,Y1,...,X4,Y4] [--chart-ref FILE] --save-correction OUT.kiv\n"
        "       %s --match SOURCE REFERENCE [--pairs N] --save-correction OUT.kiv\n"
        "Try '%s --help' for more information.\n",
        Program, KivShownName(problem).c_str(), Program, Program, Program);
    std::exit(2);
}

// Returns 1 so a caller can end with return Fail(...).
int Fail(const std::string& name, const std::string& what)
{
    std::fprintf(stderr, "%s: %s: %s\n", Program, KivShownName(name).c_str(), what.c_str());
    return 1;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The profile bytes are handed back only when KivProfileUnfit finds nothing wrong with them;
// otherwise icc is left untouched.
bool Load(KivPicture& picture, const std::string& fileName, std::vector<std::uint8_t>* icc = nullptr)
{
    KivLoadedPicture loaded;
    const int code = LoadPicture(loaded, fileName);
    if (code != KivLoadOk) {
        // The loader's reason, as rendering gives it.
        Fail(fileName, KivCliLoadFailure(code, loaded.Reason));
        return false;
    }
    if (loaded.Picture.Empty()) {
        Fail(fileName, KivNotAPictureFileName());
        return false;
    }
    picture = std::move(loaded.Picture);
    if (icc && KivProfileUnfit(loaded.Meta.Icc).empty())
        *icc = std::move(loaded.Meta.Icc);
    return true;
}

// Accepts exactly eight finite numbers joined by single commas, with nothing after:
// "10,20,110,20,110,90,10,90" gives the corners (10,20), (110,20), (110,90), (10,90). strtod skips
// leading blanks, but a blank before a comma or at the end refuses the text.
bool ParseCorners(const std::string& text, KivPointD corners[4])
{
    double values[8];
    const char* p = text.c_str();
    for (int i = 0; i < 8; ++i) {
        char* end = nullptr;
        values[i] = std::strtod(p, &end);
        if (end == p || !std::isfinite(values[i]))
            return false;
        p = end;
        if (i < 7) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    if (*p != '\0')
        return false;
    for (int i = 0; i < 4; ++i)
        corners[i] = { values[2 * i], values[2 * i + 1] };
    return true;
}

MatchOptions Parse(int argc, char** argv)
{
    MatchOptions o;
    // A value comes from "--name=value" for long options, from the rest of a short one ("-q90"
    // gives 90), or else from the next argument; an empty value, as from "--size=" or an option at
    // the end, is a usage error.
    auto take = [&](int& i, const std::string& arg, std::string& into) {
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        std::string value;
        if (equals != std::string::npos && arg.rfind("--", 0) == 0)
            value = arg.substr(equals + 1);
        else if (arg.size() > 2 && arg[1] != '-')
            value = arg.substr(2);
        else if (i + 1 < argc)
            value = argv[++i];
        if (value.empty())
            UsageError("option " + name + " needs a value");
        if (!into.empty())
            UsageError("option " + name + " given twice");
        into = value;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Matching on the part before '=' lets "--size=0.4" reach the same branch as "--size 0.4".
        const std::string name = arg.substr(0, arg.find('='));
        if (name == "--match-chart")
            take(i, arg, o.chart);
        else if (name == "--corners")
            take(i, arg, o.corners);
        else if (name == "--chart-ref")
            take(i, arg, o.chartRef);
        else if (name == "--size")
            take(i, arg, o.size);
        else if (name == "--match") {
            // SOURCE is read like any option value, so "--match=a.png" works too; REFERENCE must
            // be the next argument and must not start with '-'.
            take(i, arg, o.source);
            if (i + 1 >= argc || argv[i + 1][0] == '-')
                UsageError("--match needs two pictures: SOURCE REFERENCE");
            o.reference = argv[++i];
        } else if (name == "--pairs")
            take(i, arg, o.pairs);
        else if (name == "--save-correction")
            take(i, arg, o.save);
        else if (arg.rfind("-o", 0) == 0)
            take(i, arg, o.output);
        else if (arg.rfind("-q", 0) == 0)
            take(i, arg, o.quality);
        else if (arg.rfind("-b", 0) == 0)
            take(i, arg, o.bits);
        else
            UsageError("unexpected '" + arg + "' with a match command");
    }
    // The checks run after the whole command line is read, so the order of options does not
    // matter.
    const bool chart = !o.chart.empty(), picture = !o.source.empty();
    if (chart && picture)
        UsageError("--match-chart and --match are separate commands");
    if (!chart && (!o.corners.empty() || !o.chartRef.empty() || !o.size.empty()))
        UsageError("--corners, --chart-ref and --size belong to --match-chart");
    if (!picture && !o.pairs.empty())
        UsageError("--pairs belongs to --match");
    if (o.save.empty())
        UsageError("no correction file to write (--save-correction)");
    if (o.output.empty() && (!o.quality.empty() || !o.bits.empty()))
        UsageError("-q and -b need -o");
    return o;
}

// Stops at "--", so names after it are never taken for match options; the first --match-chart or
// --match decides.
bool IsMatchCommand(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            return false;
        const std::string name = arg.substr(0, arg.find('='));
        if (name == "--match-chart" || name == "--match")
            return true;
    }
    return false;
}

} // namespace

int KivRunMatchCommand(int argc, char** argv, std::vector<std::string>& renderArgs)
{
    if (!IsMatchCommand(argc, argv))
        return -1;
    const MatchOptions o = Parse(argc, argv);
    const bool chart = !o.chart.empty();
    const std::string& picture = chart ? o.chart : o.source;

    KivPointD corners[4];
    if (chart && !o.corners.empty() && !ParseCorners(o.corners, corners))
        UsageError("--corners takes eight numbers X1,Y1,X2,Y2,X3,Y3,X4,Y4, not '" + o.corners + "'");
    double size = KivChartSizeDefault;
    if (!o.size.empty()) {
        char* end = nullptr;
        size = std::strtod(o.size.c_str(), &end);
        // The *end test refuses trailing text, and the negated range test also refuses NaN, which
        // fails both comparisons.
        if (*end != '\0' || !(size >= KivChartSizeMin && size <= KivChartSizeMax))
            UsageError("--size takes 0.1 to 0.8, not '" + o.size + "'");
    }
    int pairs = KivMatchPairsDefault;
    if (!o.pairs.empty()) {
        char* end = nullptr;
        // strtol clamps numbers too large to a long, and the range test still refuses them.
        const long value = std::strtol(o.pairs.c_str(), &end, 10);
        if (*end != '\0' || value < 1 || value > KivMatchPairsMax)
            UsageError("--pairs takes 1 to " + std::to_string(KivMatchPairsMax) + ", not '" + o.pairs + "'");
        pairs = static_cast<int>(value);
    }
    // The correction and the result against the files read and each other, before anything is
    // written: the render that follows writes the result, too late to spare the correction.
    KivPlanFiles files;
    files.SavedCorrection = o.save;
    files.Inputs = { picture };
    files.Read = { { o.reference, "the reference picture" }, { o.chartRef, "the chart reference" } };
    files.Output = o.output;
    // The output counts as a folder only when it already exists as a directory.
    files.ToFolder = !o.output.empty() && IsFolder(o.output);
    const KivRenderPlan plan = KivPlanOutputs(files);
    // A refusal is reported against the correction file when it concerns the correction, otherwise
    // against the picture.
    if (const KivPlannedOutput* refused = plan.FirstRefused())
        return Fail(refused->Correction ? o.save : picture, refused->Refused);

    KivCorrection correction;
    try {
        // The default converter serves only the picture match; the chart match uses one built from
        // the photo's own profile.
        const KivLabConverter lab;
        KivPicture photo;
        if (chart) {
            // The photo's colors go to Lab through its own profile, and the reference comes back
            // into its encoding: the result keeps that profile.
            std::vector<std::uint8_t> icc;
            if (!Load(photo, picture, &icc))
                return 1;
            const KivLabConverter own(icc);
            const KivChartReference reference
                = o.chartRef.empty() ? KivColorChecker24(own) : KivReadCgatsFile(o.chartRef, own);
            KivChartMatch match;
            try {
                // Without --corners the chart is searched for in the photo, and a failed search
                // reports the finder's own problem.
                if (o.corners.empty()) {
                    const KivChartFound found = KivFindChart(photo, reference);
                    if (!found.Found)
                        return Fail(picture, found.Problem);
                    std::copy(found.Corners, found.Corners + 4, corners);
                } else {
                    // Corners that make no chart at all are refused as they are.
                    KivChartGeometry(corners, reference.Rows, reference.Columns, photo.Width(), photo.Height());
                }
                // Orientation may put the corners into another order; a problem means the colors
                // fit no order and the photo is refused.
                const KivChartOrientation orientation = KivOrientChart(photo, corners, reference, size);
                if (!orientation.Problem.empty())
                    return Fail(picture, orientation.Problem);
                // The warning is printed only for corners the user gave, and it shows the order
                // that was taken in the --corners form.
                if (orientation.Reordered && !o.corners.empty())
                    std::fprintf(stderr, "%s: %s: the corners were given in another order than the chart's colors show; "
                                         "taken in the order %s\n",
                        Program, KivShownName(picture).c_str(), KivFormatCorners(orientation.Corners).c_str());
                std::copy(orientation.Corners, orientation.Corners + 4, corners);
                // The geometry is rebuilt from the oriented corners, since the corners checked
                // above may have been reordered.
                const KivChartGeometry geometry(corners, reference.Rows, reference.Columns, photo.Width(), photo.Height());
                match = KivMatchChart(photo, geometry, reference, size, own);
            } catch (const KivError& error) {
                return Fail(picture, error.what());
            }
            // The per-patch table is printed before match.Problem is checked, so the figures still
            // show when the match is refused.
            std::printf("%s (%d x %d patches)\ncorners %s\n%s", reference.Title.c_str(), reference.Rows,
                reference.Columns, KivFormatCorners(corners).c_str(), KivFormatChartTable(match).c_str());
            if (!match.Problem.empty())
                return Fail(picture, match.Problem);
            std::printf("%s\n", KivFormatChartSummary(match).c_str());
            correction = match.Correction;
        } else {
            if (!Load(photo, picture))
                return 1;
            KivPicture target;
            if (!Load(target, o.reference))
                return 1;
            KivPictureMatch match;
            try {
                match = KivMatchPicture(photo, target, pairs, lab);
            } catch (const KivError& error) {
                return Fail(picture, error.what());
            }
            std::printf("%s", KivFormatPictureMatch(match).c_str());
            correction = match.Correction;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", Program, error.what());
        return 1;
    }
    // A failed write returns 1 before renderArgs is filled, so no render follows.
    try {
        KivWriteCorrectionFile(correction, o.save);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", Program, error.what());
        return 1;
    }
    // Flushing puts the match report out before any output of the render that follows.
    std::fflush(stdout);
    if (!o.output.empty()) {
        // For "--match a.png b.png --save-correction c.kiv -o out.jpg -q 90" this gives {program,
        // -c, c.kiv, -o, out.jpg, -q, 90, --, a.png}; the "--" keeps a picture name that starts
        // with '-' from being read as an option.
        renderArgs = { argv[0], "-c", o.save, "-o", o.output };
        if (!o.quality.empty())
            renderArgs.insert(renderArgs.end(), { "-q", o.quality });
        if (!o.bits.empty())
            renderArgs.insert(renderArgs.end(), { "-b", o.bits });
        renderArgs.insert(renderArgs.end(), { "--", picture });
    }
    return 0;
}
