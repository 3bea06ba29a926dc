#pragma once
#include <memory>

#include "picture/KivPictureMaster.h"
#include "engine/KivRender.h"
#include "engine/KivRenderPipeline.h"

class KivPoints;

// Renders a 16-bit master: each distinct 48-bit color is corrected once, channel value c
// at the coordinate q(c / 257) and each output sample floor(257 O + 0.5), decided in
// extended precision (no cube, no interpolation). Alpha passes unchanged. Pairs, gammas,
// "Last render" (pairs null) and errors as KivRenderPicture; stats.Cells counts the
// distinct colors.
std::unique_ptr<KivPictureMaster> KivRenderMaster(KivRender& engine, const KivPictureMaster& master,
    const KivPoints* pairs, long double gammaR, long double gammaG, long double gammaB,
    KivRenderStats* stats = nullptr);

