#pragma once
#include <memory>

#include "picture/KivPicture.h"
#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "engine/KivFit.h"

// Optional knobs and phase timings of one render, for tests and benchmarks.
struct KivRenderStats {
    int Threads = 0; // in: threads to use, 0 for one per core
    // out: milliseconds of the phases, the cells evaluated and the threads used
    double CubeMs = 0;
    double MarkMs = 0;
    double EvaluateMs = 0;
    double MapMs = 0;
    long long Cells = 0;
    int ThreadsUsed = 0;
};

// The maximum of the progress of a render.
constexpr int KivRenderProgressMaximum = 384;

// Renders the picture under the pixel-matrix view through a fitted correction with a
// color cube of 2^bits cells per channel. Returns the new picture. Throws KivError when
// the render fails. Any number of renders may read one fit at once.
std::unique_ptr<KivPicture> KivRenderPicture(
    const KivFitted& fitted, KivMatrix& picture, int bits, KivRenderStats* stats = nullptr);

// As KivRenderPicture, with the result written over the picture's own bytes: for callers
// that no longer need the source, saving a second picture's memory.
void KivRenderPictureInPlace(const KivFitted& fitted, KivPicture& picture, int bits, KivRenderStats* stats = nullptr);
