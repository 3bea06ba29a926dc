/*
 * Provides a vector and a row-table matrix of typed elements stored as raw bytes, with size per
 * element taken from KivElementSize by type code. A matrix keeps a table of row pointers and
 * separate counts and capacities, so shrinking only lowers counts and growing reallocates rows or
 * the table. It may borrow pixel rows it does not own; TakeOwnership copies them before any
 * growth. The arithmetic accepts only the two real type codes, requires matching types and sizes,
 * sums in long double, and reports failures as KivError paths.
 */
#include "base/KivMatrix.h"

#include <utility>

#include "base/KivError.h"

// Bytes per element, indexed by type code; every allocation and copy here multiplies a count by
// one of these.
const int KivElementSize[7] = { 10, 4, 32, 4, 4, 4, 3 };

namespace {

std::size_t Bytes(std::int8_t type, int count)
{
    // The product is computed in size_t, so large counts do not overflow int.
    return static_cast<std::size_t>(count) * static_cast<std::size_t>(KivElementSize[type]);
}

std::uint8_t* NewBlock(std::int8_t type, int count) { return new std::uint8_t[Bytes(type, count)]; }

bool IsReal(std::int8_t type) { return type == KivTypeExtended || type == KivTypeSingle; }

} // namespace

// ---- KivVector ----

KivVector::KivVector() = default;

KivVector::KivVector(int count)
    : KivVector(KivTypeExtended, count)
{ }

KivVector::KivVector(std::int8_t type, int count)
    : type_(type)
{
    // A count of zero or less leaves the vector empty with no block.
    if (count <= 0)
        return;
    data_ = NewBlock(type, count);
    capacity_ = count_ = count;
}

KivVector::KivVector(const KivVector& other)
    : type_(other.type_)
{
    if (other.count_ <= 0)
        return;
    data_ = NewBlock(type_, other.count_);
    std::memcpy(data_, other.data_, Bytes(type_, other.count_));
    capacity_ = count_ = other.count_;
}

KivVector& KivVector::operator=(const KivVector& other)
{
    if (this != &other) {
        // Copies first, then move-assigns, so a failed allocation leaves this vector unchanged.
        KivVector copy(other);
        *this = std::move(copy);
    }
    return *this;
}

KivVector::KivVector(KivVector&& other) noexcept
    : type_(other.type_)
    , capacity_(other.capacity_)
    , count_(other.count_)
    , data_(other.data_)
{
    other.capacity_ = other.count_ = 0;
    other.data_ = nullptr;
}

KivVector& KivVector::operator=(KivVector&& other) noexcept
{
    if (this != &other) {
        // Swapping hands the old block to other, which frees it when destroyed.
        std::swap(type_, other.type_);
        std::swap(capacity_, other.capacity_);
        std::swap(count_, other.count_);
        std::swap(data_, other.data_);
    }
    return *this;
}

KivVector::~KivVector() { delete[] data_; }

void KivVector::SetCount(int count)
{
    if (count <= 0) {
        delete[] data_;
        data_ = nullptr;
        capacity_ = count_ = 0;
        return;
    }
    // Growth allocates exactly count elements and keeps the first count_ ones; shrinking keeps the
    // block and capacity.
    if (count > capacity_) {
        std::uint8_t* block = NewBlock(type_, count);
        if (count_ > 0)
            std::memcpy(block, data_, Bytes(type_, count_));
        delete[] data_;
        data_ = block;
        capacity_ = count;
    }
    count_ = count;
}

void KivVector::ZeroFill()
{
    // All-zero bytes are +0 for both real codes as well.
    if (count_ > 0)
        std::memset(data_, 0, Bytes(type_, count_));
}

// ---- KivMatrix ----

KivMatrix::KivMatrix() = default;

KivMatrix::KivMatrix(int rows, int columns)
    : KivMatrix(KivTypeExtended, rows, columns)
{ }

KivMatrix::KivMatrix(std::int8_t type, int rows, int columns)
    : type_(type)
{
    // Either size zero or less gives an empty matrix with all counts zero.
    if (rows <= 0 || columns <= 0)
        return;
    // With no rows yet, SetColumns only records the width; SetRows then allocates every row at
    // that width.
    SetColumns(columns);
    SetRows(rows);
}

KivMatrix::KivMatrix(KivPixelRows pixels)
    : type_(KivTypePixel)
    , ownsRows_(false)
{
    // Rows are borrowed, not copied: row r starts r strides after First, and the product is
    // computed in long. FreeStorage never deletes them.
    if (pixels.First == nullptr || pixels.Width <= 0 || pixels.Height <= 0)
        return;
    const int height = pixels.Height;
    rowTable_ = new std::uint8_t*[height];
    for (int r = 0; r < height; ++r)
        rowTable_[r] = pixels.First + static_cast<long>(r) * pixels.Stride;
    columnCapacity_ = columnCount_ = pixels.Width;
    rowCapacity_ = rowCount_ = height;
}

KivMatrix::KivMatrix(const KivMatrix& other)
    : type_(other.type_)
{
    // A matrix with rows but no columns copies as counts only: SetColumns(0) frees, SetRows
    // records the rows, and no table exists to copy.
    SetColumns(other.columnCount_);
    SetRows(other.rowCount_);
    if (rowTable_ == nullptr)
        return;
    const std::size_t bytes = Bytes(type_, columnCount_);
    // Only the used columns of each row are copied; unused capacity in other is not.
    for (int r = 0; r < rowCount_; ++r)
        std::memcpy(rowTable_[r], other.rowTable_[r], bytes);
}

KivMatrix& KivMatrix::operator=(const KivMatrix& other)
{
    if (this != &other) {
        KivMatrix copy(other);
        Swap(copy);
    }
    return *this;
}

KivMatrix::KivMatrix(KivMatrix&& other) noexcept { Swap(other); }

KivMatrix& KivMatrix::operator=(KivMatrix&& other) noexcept
{
    if (this != &other) {
        // Moving into a temporary first makes other empty and lets the temporary free this
        // matrix's old storage.
        KivMatrix taken(std::move(other));
        Swap(taken);
    }
    return *this;
}

KivMatrix::~KivMatrix() { FreeStorage(); }

void KivMatrix::Swap(KivMatrix& other) noexcept
{
    std::swap(type_, other.type_);
    std::swap(columnCapacity_, other.columnCapacity_);
    std::swap(columnCount_, other.columnCount_);
    std::swap(rowCapacity_, other.rowCapacity_);
    std::swap(rowCount_, other.rowCount_);
    std::swap(ownsRows_, other.ownsRows_);
    std::swap(rowTable_, other.rowTable_);
}

// Owned rows are freed up to the capacity, not the count, since rows beyond the count still hold
// blocks.
void KivMatrix::FreeStorage()
{
    if (rowTable_ != nullptr) {
        if (ownsRows_)
            for (int r = 0; r < rowCapacity_; ++r)
                delete[] rowTable_[r];
        delete[] rowTable_;
        rowTable_ = nullptr;
    }
    columnCapacity_ = columnCount_ = rowCapacity_ = rowCount_ = 0;
    // Nothing is borrowed any more; storage made from now on is our own.
    ownsRows_ = true;
}

// Replaces borrowed rows by owned copies, so that growing never leaves rows without memory.
void KivMatrix::TakeOwnership()
{
    if (ownsRows_)
        return;
    if (rowTable_ != nullptr) {
        // The table is zero-filled so that the cleanup below can free a partly built table; on
        // failure the borrowed rows stay in place.
        std::uint8_t** table = new std::uint8_t*[rowCapacity_]();
        // Whole capacity widths are copied, so the copies are as wide as the columns SetColumns
        // may reuse without reallocating.
        const std::size_t bytes = Bytes(type_, columnCapacity_);
        try {
            for (int r = 0; r < rowCapacity_; ++r) {
                table[r] = new std::uint8_t[bytes];
                if (rowTable_[r] != nullptr)
                    std::memcpy(table[r], rowTable_[r], bytes);
            }
        } catch (...) {
            for (int r = 0; r < rowCapacity_; ++r)
                delete[] table[r];
            delete[] table;
            throw;
        }
        delete[] rowTable_;
        rowTable_ = table;
    }
    ownsRows_ = true;
}

void KivMatrix::SetColumns(int columns)
{
    if (columns <= 0) {
        FreeStorage();
        return;
    }
    // Without rows there is nothing to allocate; only the counts change.
    if (rowCount_ <= 0) {
        columnCount_ = columnCapacity_ = columns;
        return;
    }
    // Shrinking, or growing within capacity, only moves the count; the bytes past the old count
    // are left as they were.
    if (columns <= columnCount_) {
        columnCount_ = columns;
        return;
    }
    if (columns > columnCapacity_) {
        TakeOwnership();
        // Reached when rows were set while there were no columns: the table is built now, with
        // every row at the new width.
        if (rowTable_ == nullptr) {
            std::uint8_t** table = new std::uint8_t*[rowCapacity_]();
            try {
                for (int r = 0; r < rowCapacity_; ++r)
                    table[r] = NewBlock(type_, columns);
            } catch (...) {
                for (int r = 0; r < rowCapacity_; ++r)
                    delete[] table[r];
                delete[] table;
                throw;
            }
            rowTable_ = table;
        } else {
            const std::size_t keep = Bytes(type_, columnCount_);
            // Every allocated row is widened, including rows beyond the count, so all rows share
            // one column capacity.
            for (int r = 0; r < rowCapacity_; ++r) {
                std::uint8_t* row = NewBlock(type_, columns);
                if (keep > 0)
                    std::memcpy(row, rowTable_[r], keep);
                delete[] rowTable_[r];
                rowTable_[r] = row;
            }
        }
        columnCapacity_ = columns;
    }
    columnCount_ = columns;
}

void KivMatrix::SetRows(int rows)
{
    if (rows <= 0) {
        FreeStorage();
        return;
    }
    // Without columns only the counts change, the table is built by SetColumns later.
    if (columnCount_ <= 0) {
        rowCount_ = rowCapacity_ = rows;
        return;
    }
    if (rows <= rowCount_) {
        rowCount_ = rows;
        return;
    }
    if (rows > rowCapacity_) {
        TakeOwnership();
        std::uint8_t** table = new std::uint8_t*[rows]();
        // Existing row pointers move to the new table; only the new rows beyond them are
        // allocated, at the column capacity.
        const int kept = rowTable_ != nullptr ? rowCapacity_ : 0;
        try {
            for (int r = kept; r < rows; ++r)
                table[r] = NewBlock(type_, columnCapacity_);
        } catch (...) {
            for (int r = kept; r < rows; ++r)
                delete[] table[r];
            delete[] table;
            throw;
        }
        for (int r = 0; r < kept; ++r)
            table[r] = rowTable_[r];
        delete[] rowTable_;
        rowTable_ = table;
        rowCapacity_ = rows;
    }
    rowCount_ = rows;
}

// A result with its counts; no row table when it has no rows or no columns.
KivMatrix KivMatrix::Result(std::int8_t type, int rows, int columns)
{
    KivMatrix m(type, rows, columns);
    // The constructor leaves an empty matrix for a zero size, so the nonzero count is restored: 3
    // rows and 0 columns gives counts 3 and 0 and no row table.
    if (rows <= 0 || columns <= 0) {
        m.rowCount_ = m.rowCapacity_ = rows > 0 ? rows : 0;
        m.columnCount_ = m.columnCapacity_ = columns > 0 ? columns : 0;
    }
    return m;
}

// ---- Arithmetic ----

KivVector operator-(const KivVector& a, const KivVector& b)
{
    if (a.Count() != b.Count() || a.Type() != b.Type())
        throw KivError("Vector/Minus");
    if (!IsReal(a.Type()))
        throw KivError("Vector/Minus/Unknown type");
    KivVector result(a.Type(), a.Count());
    for (int i = 0; i < a.Count(); ++i)
        result.Set(i, a.Get(i) - b.Get(i));
    return result;
}

KivMatrix operator*(const KivMatrix& a, const KivMatrix& b)
{
    if (a.Columns() != b.Rows() || a.Type() != b.Type())
        throw KivError("Matrix/Multiply matrix");
    if (!IsReal(a.Type()))
        throw KivError("Matrix/Multiply matrix/Unknown type");
    KivMatrix result = KivMatrix::Result(a.Type(), a.Rows(), b.Columns());
    // An empty product, such as 3 by 0 times 0 by 2, keeps its counts and skips the loops.
    if (!result.HasRowTable())
        return result;
    const int inner = a.Columns();
    for (int i = 0; i < a.Rows(); ++i)
        for (int k = 0; k < b.Columns(); ++k) {
            long double sum = 0;
            for (int t = 0; t < inner; ++t)
                sum += a.Get(i, t) * b.Get(t, k);
            result.Set(i, k, sum);
        }
    return result;
}

KivVector operator*(const KivMatrix& a, const KivVector& v)
{
    if (a.Columns() != v.Count() || a.Type() != v.Type())
        throw KivError("Matrix/Multiply vector");
    if (!IsReal(a.Type()))
        throw KivError("Matrix/Multiply vector/Unknown type");
    KivVector result(a.Type(), a.Rows());
    for (int i = 0; i < a.Rows(); ++i) {
        long double sum = 0;
        for (int t = 0; t < a.Columns(); ++t)
            sum += a.Get(i, t) * v.Get(t);
        result.Set(i, sum);
    }
    return result;
}

KivMatrix Transpose(const KivMatrix& a)
{
    if (!IsReal(a.Type()))
        throw KivError("Trans/Unknown type");
    KivMatrix result = KivMatrix::Result(a.Type(), a.Columns(), a.Rows());
    if (!result.HasRowTable())
        return result;
    const int size = KivElementSize[a.Type()];
    for (int i = 0; i < a.Rows(); ++i) {
        const std::uint8_t* row = a.RawRow(i);
        for (int j = 0; j < a.Columns(); ++j)
            std::memcpy(result.RawRow(j) + static_cast<long>(i) * size, row + static_cast<long>(j) * size, size);
    }
    return result;
}

KivVector BlockToVector(const KivMatrix& m, int firstRow, int lastRow, int firstColumn, int lastColumn)
{
    if (!m.HasRowTable())
        return KivVector(m.Type(), 0);
    // Negative starts become 0; an end past the matrix or before its start becomes the last index.
    // In a 4 by 5 matrix, rows 1 to 2 and columns 3 to 10 give 2 by 2 elements, row after row.
    if (firstRow < 0)
        firstRow = 0;
    if (firstColumn < 0)
        firstColumn = 0;
    if (lastRow > m.Rows() - 1 || lastRow < firstRow)
        lastRow = m.Rows() - 1;
    if (lastColumn > m.Columns() - 1 || lastColumn < firstColumn)
        lastColumn = m.Columns() - 1;
    const int rows = lastRow - firstRow + 1;
    const int columns = lastColumn - firstColumn + 1;
    // A start beyond the matrix selects nothing (two negative spans must not multiply to a size).
    if (rows <= 0 || columns <= 0)
        return KivVector(m.Type(), 0);
    KivVector result(m.Type(), rows * columns);
    const std::size_t size = static_cast<std::size_t>(KivElementSize[m.Type()]);
    std::uint8_t* out = result.RawElement(0);
    for (int r = firstRow; r <= lastRow; ++r) {
        std::memcpy(out, m.RawRow(r) + firstColumn * size, columns * size);
        out += columns * size;
    }
    return result;
}
