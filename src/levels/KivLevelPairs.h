#pragma once
#include <memory>

#include "engine/KivCorrection.h"
#include <functional>

class KivPicture;
class KivPoints;

// The level settings of the red, green and blue channels (index 0, 1, 2) as the five
// fixed pairs of a color pair list hold them.
struct KivLevelSettings {
    int Min[3] = { 0, 0, 0 };
    int Max[3] = { 255, 255, 255 };
    int OutMin[3] = { 0, 0, 0 };
    int OutMax[3] = { 255, 255, 255 };
};

// Reads Min and OutMin from the black pair and Max and OutMax of each channel from its
// own corner pair (red, green, blue); a plain pair's destination is its source. The
// white pair is not read. Channels whose pairs are missing keep the identity values.
KivLevelSettings KivReadLevelPairs(const KivPoints& pairs);

// Resets the five fixed pairs, then writes the level pairs into them: sources limited
// to 0..255; a pair whose level source and destination differ (compared before
// limiting) becomes a two-color pair with its destination limited to 0..255, any other
// stays plain. Does not call the list's callbacks.
void KivWriteLevelPairs(KivPoints& pairs, const KivLevelSettings& settings);

// Levels: red in min, red in max, green in min, green in max, blue in min, blue in max,
// then the same six for the outputs; gammas red, green, blue.
struct KivLevelRequest {
    int Levels[12] = { 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255 };
    long double Gammas[3] = { 1, 1, 1 };
    // When set, the whole correction the After picture shows: the document's pairs with these levels
    // written over its anchors, and the gammas; it is fitted in place of the five level pairs alone.
    std::shared_ptr<const KivCorrection> Correction;
};

// Where Level adjust's After picture is computed, off the UI thread; the newest request wins.
class KivLevelPreviewQueue {
public:
    virtual ~KivLevelPreviewQueue() = default;
    // Copies before, so the caller may change or free it at once; throws when nothing was posted.
    virtual void PostLevelPreview(const KivLevelRequest& request, const KivPicture& before) = 0;
    // The handler gets each finished preview in the UI thread; an empty picture means the preview failed.
    virtual void SetOnLevelPreview(std::function<void(const KivPicture&)> handler) = 0;
    // Whether the picture handed over now answers the newest request (none newer pending or running).
    virtual bool LevelPreviewCurrent() const = 0;
};
