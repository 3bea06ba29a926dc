/*
 * Plans every file one run will write, the LUTs first and then one result per picture, and decides
 * for each whether it may be written before any writing starts. KivPlanOutputs fills the plan and
 * identifies the correction file and each input once. It then walks the LUTs and then the pictures
 * in order, passing each output to Refusal together with every output planned before it. Refusal
 * tries the correction file, then the inputs, then the earlier outputs, then
 * KivCheckReplaceTarget, and returns only the first reason it finds, so in any clash the earlier
 * output keeps its file.
 */
#include "cli/KivRenderPlan.h"

#include "picture/KivFileSafety.h"

namespace {

// Text after the last '/', or the whole path when it has none: "photos/a.jpg" gives "a.jpg".
std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first reason an output may not be written, or empty.
std::string Refusal(const KivPlannedOutput& out, const KivFileIdentity& identity,
    const std::vector<const KivPlannedOutput*>& earlier, const std::vector<KivFileIdentity>& earlierIdentities,
    const std::string& correction, const KivFileIdentity& correctionIdentity, const std::vector<std::string>& inputs,
    const std::vector<KivFileIdentity>& inputIdentities)
{
    const bool lut = out.Input.empty();
    const std::string what = lut ? "the LUT" : "its result '" + out.File + "'";
    if (identity == correctionIdentity)
        return what + " would replace the correction file '" + correction + "'; choose another "
            + (lut ? "name" : "output");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (identity != inputIdentities[i])
            continue;
        // Only a picture result can be its own picture; another input that is the same file gets
        // the general message naming that picture.
        if (!lut && inputs[i] == out.Input)
            return "the result would replace the picture itself; choose another output";
        return what + " would replace the picture '" + inputs[i] + "'; choose another " + (lut ? "name" : "output");
    }
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        if (identity != earlierIdentities[i])
            continue;
        const KivPlannedOutput& other = *earlier[i];
        if (other.Input.empty())
            return what + " is the file of " + (other.Hald ? "--hald '" : "--cube '") + other.File
                + "'; choose another " + (lut ? "name" : "output");
        // The later picture result is refused and the earlier one keeps the file, as the message
        // says.
        return what + " is also the result of '" + other.Input + "'; only the first is written";
    }
    const KivReplaceTarget target = KivCheckReplaceTarget(out.File);
    if (!target.Problem.empty())
        return "Cannot save \"" + out.File + "\": " + target.Problem;
    return {};
}

} // namespace

KivRenderPlan KivPlanOutputs(const std::string& correction, const std::string& cube, const std::string& hald,
    const std::vector<std::string>& inputs, const std::string& output, bool toFolder)
{
    KivRenderPlan plan;
    if (!cube.empty())
        plan.Luts.push_back({ cube, {}, false, {} });
    if (!hald.empty())
        plan.Luts.push_back({ hald, {}, true, {} });
    for (const std::string& input : inputs)
        plan.Pictures.push_back({ toFolder ? output + "/" + BaseName(input) : output, input, false, {} });

    const KivFileIdentity correctionIdentity = KivIdentifyFile(correction);
    std::vector<KivFileIdentity> inputIdentities;
    for (const std::string& input : inputs)
        inputIdentities.push_back(KivIdentifyFile(input));

    std::vector<const KivPlannedOutput*> earlier;
    std::vector<KivFileIdentity> earlierIdentities;
    // LUTs are placed in earlier before any picture, so a picture result that is also a LUT's file
    // is the one refused.
    for (auto* list : { &plan.Luts, &plan.Pictures })
        for (KivPlannedOutput& out : *list) {
            const KivFileIdentity identity = KivIdentifyFile(out.File);
            out.Refused = Refusal(
                out, identity, earlier, earlierIdentities, correction, correctionIdentity, inputs, inputIdentities);
            // Neither vector is resized inside the loop, so these pointers stay valid for as long
            // as earlier is used.
            earlier.push_back(&out);
            earlierIdentities.push_back(identity);
        }
    return plan;
}
