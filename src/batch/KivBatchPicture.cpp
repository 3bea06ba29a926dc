/*
 * Corrects one picture of a batch. It checks that the output name has a writable format, loads the
 * picture, settles the output depth, renders it with the shared fitted correction, and writes the
 * result with the kept metadata and the correction's recipe. KivSharedFit fits the correction once
 * for all pictures and hands each caller the same fit or the same failure. KivCorrectionFromFile
 * and KivBatchCorrectionProblem vet a correction before any picture runs. Each refusal goes to the
 * report callback, prefixed by the picture's shown name, and cancellation is checked between the
 * stages up to the save.
 */
#include "batch/KivBatchPicture.h"

#include "document/KivRecipe.h"

#include <exception>

#include "base/KivError.h"
#include "base/KivText.h"
#include "batch/KivCliPicture.h"
#include "document/KivCorrectionFile.h"
#include "engine/KivFit.h"
#include "engine/KivRenderMaster.h"
#include "engine/KivRenderPipeline.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureIo.h"
#include "picture/KivPictureMeta.h"

const char* const KivRenderFailedMessage = "Error during rendering. Try to change some colors";

// std::call_once lets one caller run KivFit while the others wait for it. The exception is caught
// inside the lambda so that the call still counts as done. If it escaped call_once, the flag would
// stay unset and the next picture would run the fit again. Every later call instead rethrows the
// same stored error.
const KivFitted& KivSharedFit::Get()
{
    std::call_once(once_, [this] {
        try {
            fitted_ = KivFit(correction_);
        } catch (...) {
            error_ = std::current_exception();
        }
    });
    if (error_)
        std::rethrow_exception(error_);
    return *fitted_;
}

KivBatchCorrection KivCorrectionFromFile(const std::string& fileName)
{
    // An empty Problem means the correction may run. On a read failure, Problem is the exception's
    // message, Correction stays default and the pair check is skipped.
    KivBatchCorrection result;
    try {
        const KivRecipe recipe = KivReadCorrectionSource(fileName);
        result.Correction = recipe.Correction;
        result.CubeBits = recipe.CubeBits;
    } catch (const std::exception& error) {
        result.Problem = error.what();
        return result;
    }
    result.Problem = KivBatchCorrectionProblem(result.Correction, fileName);
    return result;
}

std::string KivBatchCorrectionProblem(const KivCorrection& correction, const std::string& name)
{
    // The limit itself is allowed: a count equal to KivMaxUsablePairs returns empty, and one more
    // gives the message.
    const int usable = KivUsablePairCount(correction);
    if (usable <= KivMaxUsablePairs)
        return {};
    return KivShownName(name) + ": " + std::to_string(usable) + " usable pairs, more than the "
        + std::to_string(KivMaxUsablePairs) + " a correction may have";
}

KivPictureOutcome KivCorrectBatchPicture(const std::string& input, const std::string& output, KivSharedFit& fit,
    const KivBatchOptions& options, long long& pixels, const KivBatchReport& report, const std::atomic<bool>* cancel)
{
    auto say = [&](const std::string& what) { report(KivShownName(input) + ": " + what); };
    // cancel may be null, which means never cancelled; a relaxed load is enough since only the
    // flag itself is read.
    auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    // The format comes from the output name and is checked first, so a name no writer takes costs
    // no load.
    const KivPictureFormat format = KivWritableFormatOf(output);
    if (!format) {
        say(KivNotAPictureFileName());
        return KivPictureOutcome::Failed;
    }
    if (cancelled())
        return KivPictureOutcome::Cancelled;
    KivLoadedPicture loaded;
    const int code = LoadPicture(loaded, input);
    if (code != KivLoadOk) {
        say(KivCliLoadFailure(code, loaded.Reason));
        return KivPictureOutcome::Failed;
    }
    if (loaded.Picture.Empty()) {
        say(KivNotAPictureFileName());
        return KivPictureOutcome::Failed;
    }
    if (!loaded.Notice.empty())
        say(loaded.Notice);
    std::string refusal;
    // Depth is settled before rendering: 0 means the result could not hold what the picture holds,
    // so the picture is not rendered at all.
    const int depth = KivCliOutputDepth(format, &loaded.Master, options.depth, refusal);
    if (depth == 0) {
        say(refusal);
        return KivPictureOutcome::Failed;
    }
    if (cancelled())
        return KivPictureOutcome::Cancelled;

    KivRenderedPicture result;
    try {
        const KivFitted& fitted = fit.Get();
        // Without a master the render overwrites loaded.Picture; with one it fills result with a
        // new picture and master. The check below tests whichever of the two the chosen path
        // wrote.
        if (loaded.Master.Empty()) {
            // The source is not needed afterwards: the result takes its place.
            KivRenderPictureInPlace(fitted, loaded.Picture, options.bits);
        } else {
            result = KivRenderPictureAndMaster(fitted, loaded.Picture, &loaded.Master, options.bits);
        }
        if (loaded.Master.Empty() ? loaded.Picture.Empty() : !result.Picture)
            throw KivError("Render/No picture");
    } catch (const KivRenderFitError& error) {
        say(KivRenderFailedMessage);
        say(error.Cause());
        return KivPictureOutcome::Failed;
    } catch (const std::exception& error) {
        say(std::string(KivRenderFailedMessage) + " (" + error.what() + ")");
        return KivPictureOutcome::Failed;
    }
    if (cancelled())
        return KivPictureOutcome::Cancelled;

    // This is read before loaded is reset below. The cast makes the product 64-bit: 60000 × 60000
    // = 3,600,000,000 would overflow an int.
    pixels = static_cast<long long>(loaded.Picture.Width()) * loaded.Picture.Height();
    try {
        KivPictureMeta kept = options.meta.Apply(loaded.Meta);
        // The recipe goes with the metadata, and where the metadata is left out, so is it.
        if (!options.meta.stripMetadata && KivFormatKeepsMetadata(format))
            kept = KivMetaWithRecipe(kept, fit.Correction(), options.bits);
        // The profile check applies only where the format keeps metadata, and it only reports a
        // profile that is left out.
        if (KivFormatKeepsMetadata(format)) {
            const std::string unfit = KivProfileUnfit(kept.Icc);
            if (!unfit.empty())
                say("its color profile is left out of the result: " + unfit);
        }
        // result.Picture is set only on the master path; the in-place path writes loaded.Picture
        // with no master.
        if (result.Picture) {
            loaded = KivLoadedPicture(); // the source is no longer needed while the result is encoded
            KivCliSave(*result.Picture, result.Master.get(), output, format, depth, options.quality, &kept);
        } else {
            KivCliSave(loaded.Picture, nullptr, output, format, depth, options.quality, &kept);
        }
    } catch (const std::exception& error) {
        // Save errors are reported without the picture's name prefix that say adds.
        report(error.what());
        return KivPictureOutcome::Failed;
    }
    return KivPictureOutcome::Written;
}
