/*
 * Tests KivReadLevelPairs and KivWriteLevelPairs, which move per-channel level settings (input Min
 * and Max, output OutMin and OutMax) to and from the five anchor pairs at the head of a KivPoints
 * list. Pairs are compared as text: the source, followed by the destination only when the pair has
 * two colors. Writing is checked row by row through a parameterised suite and reading field by
 * field, and a write followed by a read must give the settings back.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "engine/KivPoints.h"
#include "levels/KivLevelPairs.h"

namespace {

struct Pair {
    std::array<int, 3> Source;
    std::array<int, 3> Dest;
    bool TwoColors;
};

Pair Read(const KivPoints& pairs, int index)
{
    const KivPoint* p = pairs.FindPair(index);
    return { { p->SourceR, p->SourceG, p->SourceB }, { p->DestR, p->DestG, p->DestB }, p->TwoColors };
}

std::string Text(const Pair& p)
{
    auto triple = [](const std::array<int, 3>& c) {
        return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
    };
    // A plain pair prints only its source, so its destination fields play no part in the
    // comparison.
    return triple(p.Source) + (p.TwoColors ? " -> " + triple(p.Dest) : " plain");
}

// A plain pair shows only its source.
Pair Plain(int r, int g, int b) { return { { r, g, b }, { r, g, b }, false }; }
Pair Two(std::array<int, 3> source, std::array<int, 3> dest) { return { source, dest, true }; }

// The anchors that identity settings produce: black, red, green, blue and white, each plain.
const Pair Corners[5]
    = { Plain(0, 0, 0), Plain(255, 0, 0), Plain(0, 255, 0), Plain(0, 0, 255), Plain(255, 255, 255) };

void ExpectAnchors(const KivPoints& pairs, const Pair (&expected)[5])
{
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Text(Read(pairs, i)), Text(expected[i])) << "pair " << i;
}

} // namespace

TEST(LevelPairs, FreshListReadsIdentityAndWritesItBackAsCorners)
{
    KivPoints pairs;
    const KivLevelSettings s = KivReadLevelPairs(pairs);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(s.Min[c], 0);
        EXPECT_EQ(s.Max[c], 255);
        EXPECT_EQ(s.OutMin[c], 0);
        EXPECT_EQ(s.OutMax[c], 255);
    }
    KivWriteLevelPairs(pairs, s);
    ExpectAnchors(pairs, Corners);
}

struct WriteCase {
    const char* Name;
    KivLevelSettings Settings;
    Pair Expected[5];
};

class LevelPairsWrite : public ::testing::TestWithParam<int> { };

// In every row, pair 0 carries Min and OutMin, pairs 1 to 3 carry their own channel's Max and
// OutMax, and pair 4 carries all three Max and OutMax. A pair becomes two-colored only when an
// input differs from its output; red Max 200 with OutMax 200 stays plain.
const WriteCase WriteCases[] = {
    { "red OutMax 200",
        { { 0, 0, 0 }, { 255, 255, 255 }, { 0, 0, 0 }, { 200, 255, 255 } },
        { Plain(0, 0, 0), Two({ 255, 0, 0 }, { 200, 0, 0 }), Plain(0, 255, 0), Plain(0, 0, 255),
            Two({ 255, 255, 255 }, { 200, 255, 255 }) } },
    { "Min 10 everywhere",
        { { 10, 10, 10 }, { 255, 255, 255 }, { 0, 0, 0 }, { 255, 255, 255 } },
        { Two({ 10, 10, 10 }, { 0, 0, 0 }), Plain(255, 0, 0), Plain(0, 255, 0), Plain(0, 0, 255),
            Plain(255, 255, 255) } },
    { "red Max 200 with OutMax 200 stays plain",
        { { 0, 0, 0 }, { 200, 255, 255 }, { 0, 0, 0 }, { 200, 255, 255 } },
        { Plain(0, 0, 0), Plain(200, 0, 0), Plain(0, 255, 0), Plain(0, 0, 255), Plain(200, 255, 255) } },
    { "blue only, ranges both ways",
        { { 0, 0, 20 }, { 255, 255, 230 }, { 0, 0, 5 }, { 255, 255, 250 } },
        { Two({ 0, 0, 20 }, { 0, 0, 5 }), Plain(255, 0, 0), Plain(0, 255, 0), Two({ 0, 0, 230 }, { 0, 0, 250 }),
            Two({ 255, 255, 230 }, { 255, 255, 250 }) } },
    // Values accepted outside 0..255 are limited when written; the comparison is made before limiting.
    { "out of range limited, compared before",
        { { 300, -4, 0 }, { 255, 255, 255 }, { 255, 0, 0 }, { 255, 999, 255 } },
        { Two({ 255, 0, 0 }, { 255, 0, 0 }), Plain(255, 0, 0), Two({ 0, 255, 0 }, { 0, 255, 0 }), Plain(0, 0, 255),
            Two({ 255, 255, 255 }, { 255, 255, 255 }) } },
};

TEST_P(LevelPairsWrite, WritesTheFiveLevelPairs)
{
    // Each parameter indexes one WriteCases row, and SCOPED_TRACE names that row in any failure.
    const WriteCase& c = WriteCases[GetParam()];
    SCOPED_TRACE(c.Name);
    KivPoints pairs;
    KivWriteLevelPairs(pairs, c.Settings);
    ExpectAnchors(pairs, c.Expected);
}

// Creates one test instance per row of WriteCases.
INSTANTIATE_TEST_SUITE_P(Cases, LevelPairsWrite, ::testing::Range(0, static_cast<int>(std::size(WriteCases))));

TEST(LevelPairs, WriteResetsEarlierAnchorsAndLeavesUserPairs)
{
    KivPoints pairs;
    KivPoint* black = pairs.FindPair(0);
    black->TwoColors = true;
    black->DestR = black->DestG = black->DestB = 40;
    KivPoint* user = pairs.AddPair();
    user->SourceR = 1, user->SourceG = 2, user->SourceB = 3;
    user->DestR = 4, user->DestG = 5, user->DestB = 6;
    user->TwoColors = true;

    // Writing default settings restores every anchor to its plain corner, including the
    // two-colored black, while user pair 5 keeps its values and the count stays 6.
    KivWriteLevelPairs(pairs, KivLevelSettings {});
    ExpectAnchors(pairs, Corners);
    EXPECT_EQ(Text(Read(pairs, 5)), Text(Two({ 1, 2, 3 }, { 4, 5, 6 })));
    EXPECT_EQ(pairs.Count, 6);
}

TEST(LevelPairs, ReadTakesEachValueFromItsOwnPair)
{
    KivPoints pairs;
    auto set = [&pairs](int index, std::array<int, 3> source, std::array<int, 3> dest, bool two) {
        KivPoint* p = pairs.FindPair(index);
        p->SourceR = source[0], p->SourceG = source[1], p->SourceB = source[2];
        p->DestR = dest[0], p->DestG = dest[1], p->DestB = dest[2];
        p->TwoColors = two;
    };
    set(0, { 11, 12, 13 }, { 1, 2, 3 }, true);
    set(1, { 201, 77, 77 }, { 190, 77, 77 }, true);
    set(2, { 88, 202, 88 }, { 88, 99, 88 }, false); // plain: the destination is the source
    set(3, { 66, 66, 203 }, { 66, 66, 180 }, true);
    set(4, { 1, 1, 1 }, { 2, 2, 2 }, true); // the white pair is not read

    // Min and OutMin come from pair 0's source and destination, and each Max and OutMax from its
    // own channel of pairs 1 to 3. Green's OutMax is 202 because pair 2 is plain.
    const KivLevelSettings s = KivReadLevelPairs(pairs);
    EXPECT_EQ(std::to_array(s.Min), (std::array<int, 3> { 11, 12, 13 }));
    EXPECT_EQ(std::to_array(s.OutMin), (std::array<int, 3> { 1, 2, 3 }));
    EXPECT_EQ(std::to_array(s.Max), (std::array<int, 3> { 201, 202, 203 }));
    EXPECT_EQ(std::to_array(s.OutMax), (std::array<int, 3> { 190, 202, 180 }));
}

TEST(LevelPairs, WrittenSettingsReadBack)
{
    // Min 10 in all channels reads back as Min 10 and OutMin 0; red OutMax 200 as written.
    KivLevelSettings s;
    s.Min[0] = s.Min[1] = s.Min[2] = 10;
    s.OutMax[0] = 200;
    s.Max[2] = 240;
    KivPoints pairs;
    KivWriteLevelPairs(pairs, s);
    // Every field, including the defaults left untouched, must survive the write and read
    // unchanged.
    const KivLevelSettings back = KivReadLevelPairs(pairs);
    EXPECT_EQ(std::to_array(back.Min), std::to_array(s.Min));
    EXPECT_EQ(std::to_array(back.Max), std::to_array(s.Max));
    EXPECT_EQ(std::to_array(back.OutMin), std::to_array(s.OutMin));
    EXPECT_EQ(std::to_array(back.OutMax), std::to_array(s.OutMax));
}
