/*
 * Builds the list of outputs a run writes and sets on each one the first reason it may not be
 * written. Outputs are checked in a fixed order: corrections, then LUTs, then pictures. Each is
 * compared by KivIdentifyFile identity against every file read and every earlier output, so of two
 * clashing outputs the later one is refused. A picture result then needs a writable picture
 * format, and every output must pass KivCheckReplaceTarget. The second KivPlanOutputs overload
 * only packs its arguments into KivPlanFiles.
 */
#include "batch/KivRenderPlan.h"

#include "base/KivText.h"
#include "picture/KivFileSafety.h"
#include "picture/KivPictureFile.h"

namespace {

std::string BaseName(const std::string& path)
{
    // Only '/' separates folders here; a path without one is returned whole.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file read, with what it is and who it is, for the refusals.
struct ReadFile {
    KivFileIdentity Identity;
    std::string File;
    std::string What; // "the picture", "the correction file", ...
    bool Picture = false;
};

std::string Quoted(const std::string& file) { return "'" + KivShownName(file) + "'"; }

// The first reason an output may not be written, or empty.
std::string Refusal(const KivPlannedOutput& out, const KivFileIdentity& identity,
    const std::vector<const KivPlannedOutput*>& earlier, const std::vector<KivFileIdentity>& earlierIdentities,
    const std::vector<ReadFile>& read)
{
    // Only picture results have an Input; `what` names the output in every message.
    const bool picture = !out.Input.empty();
    const std::string what = out.Correction ? "the correction" : picture ? "its result " + Quoted(out.File) : "the LUT";
    const std::string choose = std::string("; choose another ") + (picture ? "output" : "name");
    // Files read are checked before earlier outputs, so an output that is read and also clashes
    // reports the read. Matching is by file identity, not by name.
    for (const ReadFile& file : read) {
        if (identity != file.Identity)
            continue;
        // The picture itself is told apart by matching identity plus the same name string; another
        // path to the same file gets the general message.
        if (picture && file.Picture && file.File == out.Input)
            return "the result would replace the picture itself; choose another output";
        return what + " would replace " + file.What + " " + Quoted(file.File) + choose;
    }
    // earlier and earlierIdentities are parallel: index i of one belongs to index i of the other.
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        if (identity != earlierIdentities[i])
            continue;
        const KivPlannedOutput& other = *earlier[i];
        if (other.Correction)
            return what + " is the file of --save-correction " + Quoted(other.File) + choose;
        if (other.Input.empty())
            return what + " is the file of " + (other.Hald ? "--hald " : "--cube ") + Quoted(other.File) + choose;
        // Two picture results on one file: the later one is refused and the first is written.
        return what + " is also the result of " + Quoted(other.Input) + "; only the first is written";
    }
    // In a folder the result takes the picture's own name, which is then what is wrong.
    if (picture && !KivWritableFormatOf(out.File))
        return BaseName(out.File) == BaseName(out.Input) ? KivNotAPictureFileName()
                                                         : what + " is " + KivNotAPictureFileName();
    // Checked last, once the output is known to clash with nothing.
    const KivReplaceTarget target = KivCheckReplaceTarget(out.File);
    if (!target.Problem.empty())
        return "Cannot save \"" + KivShownName(out.File) + "\": " + target.Problem;
    return {};
}

} // namespace

const KivPlannedOutput* KivRenderPlan::FirstRefused() const
{
    // Same order as the checks in KivPlanOutputs, so the refusal returned is the first one met
    // there.
    for (auto* list : { &Corrections, &Luts, &Pictures })
        for (const KivPlannedOutput& out : *list)
            if (!out.Refused.empty())
                return &out;
    return nullptr;
}

KivRenderPlan KivPlanOutputs(const KivPlanFiles& files)
{
    KivRenderPlan plan;
    if (!files.SavedCorrection.empty())
        plan.Corrections.push_back({ files.SavedCorrection, {}, false, true, {} });
    if (!files.Cube.empty())
        plan.Luts.push_back({ files.Cube, {}, false, false, {} });
    if (!files.Hald.empty())
        plan.Luts.push_back({ files.Hald, {}, true, false, {} });
    if (!files.Outputs.empty()) {
        // Explicit Outputs take precedence over Output and pair with Inputs by index up to the
        // shorter list; inputs past it get no result.
        for (std::size_t i = 0; i < files.Inputs.size() && i < files.Outputs.size(); ++i)
            plan.Pictures.push_back({ files.Outputs[i], files.Inputs[i], false, false, {} });
    } else if (!files.Output.empty())
        for (const std::string& input : files.Inputs)
            plan.Pictures.push_back(
                { files.ToFolder ? files.Output + "/" + BaseName(input) : files.Output, input, false, false, {} });

    std::vector<ReadFile> read;
    if (!files.Correction.empty())
        read.push_back({ KivIdentifyFile(files.Correction), files.Correction, "the correction file", false });
    for (const std::string& input : files.Inputs)
        read.push_back({ KivIdentifyFile(input), input, "the picture", true });
    // Read entries with an empty File are skipped.
    for (const KivPlanRead& other : files.Read)
        if (!other.File.empty())
            read.push_back({ KivIdentifyFile(other.File), other.File, other.What, false });

    std::vector<const KivPlannedOutput*> earlier;
    std::vector<KivFileIdentity> earlierIdentities;
    // Each output is pushed to earlier only after its own check, so it is never compared with
    // itself. The plan's vectors are not resized in this loop, so the stored pointers stay valid.
    for (auto* list : { &plan.Corrections, &plan.Luts, &plan.Pictures })
        for (KivPlannedOutput& out : *list) {
            const KivFileIdentity identity = KivIdentifyFile(out.File);
            out.Refused = Refusal(out, identity, earlier, earlierIdentities, read);
            earlier.push_back(&out);
            earlierIdentities.push_back(identity);
        }
    return plan;
}

// Builds KivPlanFiles with no saved correction, no extra reads and no per-input Outputs.
KivRenderPlan KivPlanOutputs(const std::string& correction, const std::string& cube, const std::string& hald,
    const std::vector<std::string>& inputs, const std::string& output, bool toFolder)
{
    KivPlanFiles files;
    files.Correction = correction;
    files.Cube = cube;
    files.Hald = hald;
    files.Inputs = inputs;
    files.Output = output;
    files.ToFolder = toFolder;
    return KivPlanOutputs(files);
}
