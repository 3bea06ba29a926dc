#pragma once
#include <memory>

#include "picture/KivPicture.h"
#include "picture/KivPictureMaster.h"
#include "engine/KivRenderPipeline.h"

// Renders a 16-bit master: each distinct 48-bit color is corrected once, channel value c
// at the coordinate q(c / 257) and each output sample floor(257 O + 0.5), decided in
// extended precision (no cube, no interpolation). Alpha passes unchanged. Errors as
// KivRenderPicture; stats.Cells counts the distinct colors.
std::unique_ptr<KivPictureMaster> KivRenderMaster(
    const KivFitted& fitted, const KivPictureMaster& master, KivRenderStats* stats = nullptr);


// The render of a picture as the document and kivcolor-render hold it: the 8-bit picture
// and, when there is one, its master. A 16-bit master renders at 16 bits and the result's
// picture is its 8-bit rendition; an 8-bit picture renders through the cube of `bits`
// and keeps the master's alpha (if any) in a master of depth 8.
struct KivRenderedPicture {
    std::unique_ptr<KivPicture> Picture;
    std::unique_ptr<KivPictureMaster> Master;
};
KivRenderedPicture KivRenderPictureAndMaster(const KivFitted& fitted, KivPicture& picture,
    const KivPictureMaster* master, int bits, KivRenderStats* stats = nullptr);
