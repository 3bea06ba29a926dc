#pragma once
#include <memory>

#include "document/KivPicture.h"
#include "engine/KivMatrix.h"
#include "engine/KivRender.h"

class KivPoints;

// Renders the picture under the pixel-matrix view through the pairs (or, with no
// pairs, the splines and gammas of the last completed render) with a color cube of
// 2^bits cells per channel. Returns the new picture, or null for "Last render"
// before any completed render. Throws KivError when the render fails.
std::unique_ptr<KivPicture> KivRenderPicture(KivRender& engine, KivMatrix& picture, const KivPoints* pairs,
                                             long double gammaR, long double gammaG, long double gammaB, int bits);
