#pragma once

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
