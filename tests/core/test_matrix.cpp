/*
 * Tests KivVector and KivMatrix. It covers element sizes per type code, resizing that keeps
 * capacity when shrinking, deep copy and move, and matrices that borrow a KivPicture's rows and
 * switch to owned storage when copied or grown. It also covers products and transpose with sums
 * kept in extended precision, BlockToVector's clamping of ranges, and the exact error texts for
 * mismatched sizes or types. MakeMatrix and MakeVector build operands from value lists; ErrorText
 * yields the text a run throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "picture/KivPicture.h"
#include "base/KivError.h"
#include "base/KivMatrix.h"
#include "NumericTestUtil.h"

namespace {

using kivtest::ErrorText;
using kivtest::MakeMatrix;
using kivtest::MakeVector;

// A picture whose pixel (r, c) is (b, g, r) = (r, c, r + c).
KivPicture MakePicture(int width, int height)
{
    // Values pass through the uint8_t cast, so r + c above 255 would wrap; the tests use small
    // sizes, where nothing wraps.
    KivPicture picture(width, height);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            picture.Row(r)[3 * c] = static_cast<std::uint8_t>(r);
            picture.Row(r)[3 * c + 1] = static_cast<std::uint8_t>(c);
            picture.Row(r)[3 * c + 2] = static_cast<std::uint8_t>(r + c);
        }
    return picture;
}

} // namespace

TEST(Vector, ExtendedElementsArePackedInTenBytes)
{
    // Byte sizes for type codes 0 to 6; code 0, the default extended type, takes 10 bytes.
    const int sizes[7] = { 10, 4, 32, 4, 4, 4, 3 };
    for (int t = 0; t < 7; ++t)
        EXPECT_EQ(KivElementSize[t], sizes[t]) << "code " << t;

    KivVector v(3);
    // Consecutive elements sit 10 bytes apart, with no padding up to a larger alignment.
    EXPECT_EQ(v.RawElement(1) - v.RawElement(0), 10);
    // Values that need the full 64-bit mantissa survive the packing.
    const long double x = 1.0L + std::ldexp(1.0L, -63);
    v.Set(0, x);
    // -0.1L has no exact binary form, so reading back an equal value shows every stored bit
    // survived.
    v.Set(1, -0.1L);
    v.Set(2, 3);
    EXPECT_EQ(v.Get(0), x);
    EXPECT_EQ(v.Get(1), -0.1L);
    EXPECT_EQ(v.Get(2), 3);

    // A single-precision vector rounds on Set: reading back gives 0.1f widened, not 0.1L.
    KivVector f(KivTypeSingle, 1);
    f.Set(0, 0.1L);
    EXPECT_EQ(f.Get(0), static_cast<long double>(0.1f));
}

TEST(Vector, ConstructionAndCount)
{
    // Zero and negative counts both give an empty vector with no storage.
    for (int n : { 0, -3 }) {
        KivVector v(n);
        EXPECT_EQ(v.Count(), 0);
        EXPECT_EQ(v.Capacity(), 0);
    }
    KivVector p(KivTypePixel, 4);
    EXPECT_EQ(p.Type(), KivTypePixel);
    EXPECT_EQ(p.Count(), 4);

    KivVector v = MakeVector({ 1, 2, 3 });
    // Growing past capacity reallocates to exactly the new count and keeps the old elements.
    v.SetCount(10);
    EXPECT_EQ(v.Count(), 10);
    EXPECT_EQ(v.Capacity(), 10);
    EXPECT_EQ(v.Get(0), 1);
    EXPECT_EQ(v.Get(2), 3);

    // Shrinking and growing within the capacity keeps the block and the data.
    const std::uint8_t* block = v.RawElement(0);
    v.SetCount(2);
    EXPECT_EQ(v.Capacity(), 10);
    v.SetCount(3);
    EXPECT_EQ(v.RawElement(0), block);
    EXPECT_EQ(v.Get(2), 3);

    // Unlike shrinking to 2, a count of 0 frees the storage, and capacity drops to 0.
    v.SetCount(0);
    EXPECT_EQ(v.Count(), 0);
    EXPECT_EQ(v.Capacity(), 0);

    KivVector z(3);
    // A new vector's content is not assumed to be zero; ZeroFill sets it.
    z.ZeroFill();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(z.Get(i), 0);
}

TEST(Vector, AssignmentIsDeep)
{
    KivVector a = MakeVector({ 1, 2, 3 }, KivTypeSingle);
    KivVector b(7);
    // Assignment takes the source's type, and a capacity equal to its count rather than b's former
    // 7.
    b = a;
    EXPECT_EQ(b.Type(), KivTypeSingle);
    EXPECT_EQ(b.Count(), 3);
    EXPECT_EQ(b.Capacity(), 3);
    b.Set(0, 9);
    EXPECT_EQ(a.Get(0), 1);

    // Self-assignment through a reference must not free the data before copying it.
    KivVector& self = a;
    a = self;
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Get(2), 3);

    // The moved-from vector is left empty.
    KivVector moved = std::move(b);
    EXPECT_EQ(moved.Get(0), 9);
    EXPECT_EQ(b.Count(), 0);
}

TEST(Matrix, ConstructionAndResize)
{
    // A zero or negative count in either dimension gives 0 x 0 with no row table.
    for (auto [r, c] : { std::pair { 0, 3 }, { 3, 0 }, { -1, 2 } }) {
        KivMatrix m(r, c);
        EXPECT_EQ(m.Rows(), 0);
        EXPECT_EQ(m.Columns(), 0);
        EXPECT_FALSE(m.HasRowTable());
    }

    KivMatrix m = MakeMatrix(2, 2, { 1, 2, 3, 4 });
    m.SetColumns(5); // grows every row and keeps the old columns
    m.SetRows(3);
    EXPECT_EQ(m.Rows(), 3);
    EXPECT_EQ(m.Columns(), 5);
    EXPECT_EQ(m.Get(0, 1), 2);
    EXPECT_EQ(m.Get(1, 0), 3);
    m.Set(2, 4, 7); // the new row and columns are real storage

    // Shrinking keeps the row and column capacities. Growing back reuses the same rows, and values
    // beyond the shrunken counts, such as (2, 4) = 7, are still there.
    const std::uint8_t* row = m.RawRow(0);
    m.SetColumns(1);
    m.SetRows(1);
    EXPECT_EQ(m.ColumnCapacity(), 5);
    EXPECT_EQ(m.RowCapacity(), 3);
    m.SetColumns(5);
    m.SetRows(3);
    EXPECT_EQ(m.RawRow(0), row);
    EXPECT_EQ(m.Get(2, 4), 7);

    // Zero rows drops the row table and resets the columns and their capacity as well.
    m.SetRows(0);
    EXPECT_FALSE(m.HasRowTable());
    EXPECT_EQ(m.Columns(), 0);
    EXPECT_EQ(m.ColumnCapacity(), 0);

    // Sizes given before there is anything to allocate are remembered.
    KivMatrix late;
    // With no columns there is nothing to allocate; the table is built once SetColumns supplies
    // the second count.
    late.SetRows(2);
    EXPECT_FALSE(late.HasRowTable());
    late.SetColumns(3);
    ASSERT_TRUE(late.HasRowTable());
    late.Set(1, 2, 5);
    EXPECT_EQ(late.Get(1, 2), 5);
}

TEST(Matrix, AssignmentIsDeep)
{
    KivMatrix a = MakeMatrix(2, 3, { 1, 2, 3, 4, 5, 6 }, KivTypeSingle);
    KivMatrix b(5, 5);
    // Assignment replaces b's 5 x 5 shape and type, and later writes to b leave a untouched.
    b = a;
    EXPECT_EQ(b.Type(), KivTypeSingle);
    EXPECT_EQ(b.Rows(), 2);
    EXPECT_EQ(b.Columns(), 3);
    b.Set(1, 2, 0);
    EXPECT_EQ(a.Get(1, 2), 6);

    KivMatrix& self = a;
    a = self;
    EXPECT_EQ(a.Get(1, 1), 5);
}

TEST(PictureMatrix, BorrowsThePictureRows)
{
    KivPicture picture = MakePicture(5, 3);
    {
        // A matrix made from a picture is a view: its type is Pixel, and each raw row is the
        // picture's own row pointer.
        KivMatrix m(picture);
        EXPECT_EQ(m.Type(), KivTypePixel);
        EXPECT_EQ(m.Rows(), 3);
        EXPECT_EQ(m.Columns(), 5);
        EXPECT_FALSE(m.OwnsRows());
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(m.RawRow(r), picture.Row(r));
        // Offset 3 * 4 + 2 = 14 is the third byte of pixel 4, read back below as Row(2)[14].
        m.RawRow(2)[3 * 4 + 2] = 200; // red of the last pixel
    }
    EXPECT_EQ(picture.Row(2)[14], 200); // written through, and still there after the matrix went

    KivPicture empty;
    // An empty picture gives no rows and no row table.
    KivMatrix none(empty);
    EXPECT_EQ(none.Rows(), 0);
    EXPECT_FALSE(none.HasRowTable());
}

TEST(PictureMatrix, CopiesAreIndependent)
{
    KivPicture picture = MakePicture(4, 3);
    const KivPicture original = picture;
    KivMatrix view(picture);

    KivMatrix assigned(2, 2);
    // Both assignment and copy construction from a view allocate owned rows and copy the bytes; 12
    // bytes are 4 pixels of 3.
    assigned = view;
    const KivMatrix constructed(view);
    for (const KivMatrix* copy : std::initializer_list<const KivMatrix*> { &assigned, &constructed }) {
        EXPECT_EQ(copy->Type(), KivTypePixel);
        EXPECT_TRUE(copy->OwnsRows());
        EXPECT_EQ(copy->Rows(), 3);
        EXPECT_EQ(copy->Columns(), 4);
        EXPECT_NE(copy->RawRow(0), picture.Row(0));
        EXPECT_EQ(std::memcmp(copy->RawRow(1), picture.Row(1), 12), 0);
    }
    assigned.RawRow(1)[0] = 99;
    // The write into the copy leaves the picture byte-identical to the original.
    EXPECT_EQ(std::memcmp(picture.Data(), original.Data(), picture.ByteCount()), 0);
}

TEST(PictureMatrix, GrowingCopiesInsteadOfLeavingRowsWithoutMemory)
{
    KivPicture picture = MakePicture(3, 2);
    const KivPicture original = picture;
    KivMatrix view(picture);
    // Rows beyond the picture's cannot live in borrowed memory, so the view first copies
    // everything into owned rows. The memsets then touch only the copy, as the final memcmp shows
    // for both matrices.
    view.SetRows(4);
    EXPECT_TRUE(view.OwnsRows());
    EXPECT_EQ(std::memcmp(view.RawRow(1), picture.Row(1), 9), 0);
    std::memset(view.RawRow(3), 1, 9);
    std::memset(view.RawRow(0), 1, 9);

    KivMatrix wide(picture);
    // Six pixel columns need 18 bytes per row, more than the picture's 9.
    wide.SetColumns(6);
    EXPECT_TRUE(wide.OwnsRows());
    EXPECT_EQ(std::memcmp(wide.RawRow(1), picture.Row(1), 9), 0);
    std::memset(wide.RawRow(1), 1, 18);
    EXPECT_EQ(std::memcmp(picture.Data(), original.Data(), picture.ByteCount()), 0);
}

TEST(Arithmetic, ProductAndMatrixTimesVector)
{
    // Against (1, 2, 3, 4): row 0 gives 1 + 4 + 9 + 16 = 30, row 1 gives 2 + 4 = 6, and row 2
    // gives -1 + 6 + 2 = 7.
    const KivMatrix a = MakeMatrix(3, 4, { 1, 2, 3, 4, 0, 1, 0, 1, -1, 0, 2, 0.5L });
    const KivMatrix b = MakeMatrix(4, 1, { 1, 2, 3, 4 });
    const KivMatrix p = a * b;
    EXPECT_EQ(p.Rows(), 3);
    EXPECT_EQ(p.Columns(), 1);
    EXPECT_EQ(p.Get(0, 0), 30);
    EXPECT_EQ(p.Get(1, 0), 6);
    EXPECT_EQ(p.Get(2, 0), 7);

    // Multiplying by a vector gives a vector equal to the product's only column.
    const KivVector v = a * MakeVector({ 1, 2, 3, 4 });
    ASSERT_EQ(v.Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v.Get(i), p.Get(i, 0));

    const KivMatrix t = Transpose(a);
    EXPECT_EQ(t.Rows(), 4);
    EXPECT_EQ(t.Columns(), 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(t.Get(j, i), a.Get(i, j));

    const KivVector d = MakeVector({ 5, 1 }) - MakeVector({ 2, 3 });
    EXPECT_EQ(d.Get(0), 3);
    EXPECT_EQ(d.Get(1), -2);
}

TEST(Arithmetic, SumsAreExtendedInIncreasingOrder)
{
    // 2^-60 is below a double's resolution next to 1 (2^-52 steps) but within extended's 2^-63.
    const long double tiny = std::ldexp(1.0L, -60);
    struct Case {
        std::initializer_list<long double> row;
        long double sum;
    };
    // Cancelling first keeps the 1; a double accumulator would lose the 2^-60.
    for (const Case& c : { Case { { 1e20L, -1e20L, 1 }, 1 }, Case { { 1, tiny, -1 }, tiny } }) {
        const KivMatrix a = MakeMatrix(1, 3, c.row);
        EXPECT_EQ((a * MakeMatrix(3, 1, { 1, 1, 1 })).Get(0, 0), c.sum);
        EXPECT_EQ((a * MakeVector({ 1, 1, 1 })).Get(0), c.sum);
    }

    // Single precision: products and sum in extended, rounded once at the store.
    const KivMatrix fa = MakeMatrix(1, 3, { 1e8L, 1, -1e8L }, KivTypeSingle);
    const KivMatrix fb = MakeMatrix(3, 1, { 1, 1, 1 }, KivTypeSingle);
    const KivMatrix fp = fa * fb;
    EXPECT_EQ(fp.Type(), KivTypeSingle);
    EXPECT_EQ(fp.Get(0, 0), 1.0L);
    const KivMatrix fc = MakeMatrix(1, 2, { 0.1L, 0.2L }, KivTypeSingle);
    const KivMatrix fd = MakeMatrix(2, 1, { 0.3L, 0.7L }, KivTypeSingle);
    // The reference widens the float operands, multiplies and adds in extended precision, then
    // rounds once to float, as the product must.
    const long double exact = static_cast<long double>(0.1f) * 0.3f + static_cast<long double>(0.2f) * 0.7f;
    EXPECT_EQ((fc * fd).Get(0, 0), static_cast<float>(exact));
}

TEST(Arithmetic, EmptyResultsKeepTheirCounts)
{
    KivMatrix tall; // 3 x 0: counts without a row table
    tall.SetRows(3);
    // The transpose of 3 x 0 keeps its counts as 0 x 3 and still has no table.
    const KivMatrix t = Transpose(tall);
    EXPECT_EQ(t.Rows(), 0);
    EXPECT_EQ(t.Columns(), 3);
    EXPECT_FALSE(t.HasRowTable());

    KivMatrix flat; // 0 x 2
    flat.SetColumns(2);
    const KivMatrix zero = tall * flat; // an empty inner dimension sums nothing
    // Yet the product has real storage, a 3 x 2 of zeros.
    ASSERT_TRUE(zero.HasRowTable());
    EXPECT_EQ(zero.Rows(), 3);
    EXPECT_EQ(zero.Columns(), 2);
    EXPECT_EQ(zero.Get(2, 1), 0);
}

TEST(Arithmetic, ErrorTexts)
{
    KivPicture picture(2, 2);
    // A matrix of pixels, whose type supports no arithmetic.
    const KivMatrix pixels(picture);
    const KivMatrix m34 = MakeMatrix(3, 4, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 });
    const KivMatrix m31 = MakeMatrix(3, 1, { 1, 2, 3 });
    const KivMatrix f41 = MakeMatrix(4, 1, { 1, 2, 3, 4 }, KivTypeSingle);
    const KivVector pv2(KivTypePixel, 2);
    const KivVector pv3(KivTypePixel, 3);

    struct Case {
        const char* what;
        std::function<void()> run;
        const char* text;
    };
    // Where both size and type are wrong (pixels * pv3, pv2 - pv3), the size text is expected, so
    // sizes are checked before types. Extended against single gets the plain mismatch text;
    // "Unknown type" appears only when both sides are pixels.
    const Case cases[] = {
        { "3x4 * 3x1", [&] { (void)(m34 * m31); }, "Matrix/Multiply matrix" },
        { "extended * single", [&] { (void)(m34 * f41); }, "Matrix/Multiply matrix" },
        { "pixels * pixels", [&] { (void)(pixels * pixels); }, "Matrix/Multiply matrix/Unknown type" },
        { "pixels * vector of 3, size first", [&] { (void)(pixels * pv3); }, "Matrix/Multiply vector" },
        { "3x4 * vector of 3",
            [&] {
                (void)(m34 * MakeVector({ 1, 2, 3 }));
            },
            "Matrix/Multiply vector" },
        { "3x4 * single vector",
            [&] {
                (void)(m34 * MakeVector({ 1, 2, 3, 4 }, KivTypeSingle));
            },
            "Matrix/Multiply vector" },
        { "pixels * pixel vector", [&] { (void)(pixels * pv2); }, "Matrix/Multiply vector/Unknown type" },
        { "5 - 4", [&] { (void)(KivVector(5) - KivVector(4)); }, "Vector/Minus" },
        { "pixel 2 - pixel 3, size first", [&] { (void)(pv2 - pv3); }, "Vector/Minus" },
        { "extended - single", [&] { (void)(KivVector(2) - KivVector(KivTypeSingle, 2)); }, "Vector/Minus" },
        { "pixel - pixel", [&] { (void)(pv2 - pv2); }, "Vector/Minus/Unknown type" },
        { "transpose pixels", [&] { (void)Transpose(pixels); }, "Trans/Unknown type" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorText(c.run), c.text) << c.what;
}

TEST(BlockToVector, SelectsAndClamps)
{
    const KivMatrix column = MakeMatrix(4, 1, { 1, 2, 3, 4 });
    // A one-column block over rows 0 to 3 gives all 4 elements.
    const KivVector v = BlockToVector(column, 0, 3, 0, 0);
    ASSERT_EQ(v.Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(v.Get(i), i + 1);

    const KivMatrix m = MakeMatrix(3, 3, { 1, 2, 3, 4, 5, 6, 7, 8, 9 });
    struct Case {
        int r0, r1, c0, c1;
        std::vector<long double> expected;
    };
    // Ranges are inclusive and read row by row: rows 1..2 and columns 1..2 pick 5, 6, 8 and 9.
    const Case cases[] = {
        { 1, 2, 1, 2, { 5, 6, 8, 9 } },
        { -5, 0, -1, 1, { 1, 2 } }, // negative starts become 0
        { 2, 99, 0, 99, { 7, 8, 9 } }, // ends beyond the matrix become its last
        { 1, 0, 2, 1, { 6, 9 } }, // ends below the start become the last
        { 5, 9, 5, 9, {} }, // a start beyond the matrix selects nothing
        { 1, 1, 7, 9, {} },
    };
    for (const Case& c : cases) {
        const KivVector b = BlockToVector(m, c.r0, c.r1, c.c0, c.c1);
        ASSERT_EQ(b.Count(), static_cast<int>(c.expected.size())) << c.r0 << " " << c.r1 << " " << c.c0;
        for (int i = 0; i < b.Count(); ++i)
            EXPECT_EQ(b.Get(i), c.expected[i]);
    }

    // An empty single-precision matrix gives an empty vector of the same type.
    const KivVector none = BlockToVector(KivMatrix(KivTypeSingle, 0, 0), 0, 3, 0, 3);
    EXPECT_EQ(none.Count(), 0);
    EXPECT_EQ(none.Type(), KivTypeSingle);

    KivPicture picture = MakePicture(3, 2);
    // Row 1, columns 1..2: the 6 bytes starting at byte 3 of the picture's row 1.
    const KivVector pixels = BlockToVector(KivMatrix(picture), 1, 1, 1, 2);
    ASSERT_EQ(pixels.Type(), KivTypePixel);
    ASSERT_EQ(pixels.Count(), 2);
    EXPECT_EQ(std::memcmp(pixels.RawElement(0), picture.Row(1) + 3, 6), 0);
}
