#pragma once
#include <cstdint>
#include <cstring>

// Rows of 24-bit pixels lying at a fixed stride, as a picture holds them: what a
// pixel matrix (code 6) borrows. Pictures convert to it.
struct KivPixelRows {
    std::uint8_t* First = nullptr;
    long Stride = 0;
    int Width = 0;
    int Height = 0;
};

// Element type codes and their sizes in bytes.
enum : std::int8_t {
    KivTypeExtended = 0, // long double, stored packed in 10 bytes
    KivTypeSingle = 1, // float
    KivTypePixel = 6, // one pixel of a 24-bit picture: blue, green, red
};
extern const int KivElementSize[7];

// A packed extended element: the 10 value bytes of an x87 long double.
struct KivPacked80 {
    std::uint8_t bytes[10];
};
inline long double KivLoadExtended(const std::uint8_t* p)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // fldt reads the 10 bytes where they lie; a copy through memcpy stalls on store forwarding.
    long double v;
    asm("fldt %1" : "=t"(v) : "m"(*reinterpret_cast<const KivPacked80*>(p)));
    return v;
#else
    long double v = 0;
    std::memcpy(&v, p, 10);
    return v;
#endif
}
inline void KivStoreExtended(std::uint8_t* p, long double v) { std::memcpy(p, &v, 10); }

// Numeric vector with an element type and value semantics (deep-copy assignment).
class KivVector {
public:
    KivVector(); // code 0, empty
    explicit KivVector(int count); // code 0, count elements, not initialised
    KivVector(std::int8_t type, int count);
    KivVector(const KivVector& other);
    KivVector& operator=(const KivVector& other); // deep copy; self-assignment does nothing
    KivVector(KivVector&& other) noexcept; // leaves other empty
    KivVector& operator=(KivVector&& other) noexcept;
    ~KivVector();

    std::int8_t Type() const { return type_; }
    int Capacity() const { return capacity_; }
    int Count() const { return count_; }
    void SetCount(int count);
    void ZeroFill();

    // Element access for codes 0 and 1 (other codes read 0 and ignore writes).
    long double Get(int i) const
    {
        if (type_ == KivTypeExtended)
            return KivLoadExtended(RawElement(i));
        if (type_ == KivTypeSingle)
            return LoadSingle(RawElement(i));
        return 0;
    }
    void Set(int i, long double value)
    {
        if (type_ == KivTypeExtended)
            KivStoreExtended(RawElement(i), value);
        else if (type_ == KivTypeSingle)
            StoreSingle(RawElement(i), value);
    }
    std::uint8_t* RawElement(int i) { return data_ + static_cast<long>(i) * KivElementSize[type_]; }
    const std::uint8_t* RawElement(int i) const { return data_ + static_cast<long>(i) * KivElementSize[type_]; }

private:
    static long double LoadSingle(const std::uint8_t* p)
    {
        float f;
        std::memcpy(&f, p, sizeof f);
        return f;
    }
    static void StoreSingle(std::uint8_t* p, long double v)
    {
        const float f = static_cast<float>(v);
        std::memcpy(p, &f, sizeof f);
    }

    std::int8_t type_ = 0;
    int capacity_ = 0;
    int count_ = 0;
    std::uint8_t* data_ = nullptr;
};

// Numeric matrix stored row by row through a row table; rows need not be adjacent.
// A matrix over a picture (code 6) borrows the picture's rows.
class KivMatrix {
public:
    KivMatrix(); // code 0, owns rows, empty
    KivMatrix(int rows, int columns); // code 0, elements not initialised
    KivMatrix(std::int8_t type, int rows, int columns);
    explicit KivMatrix(KivPixelRows pixels); // code 6 over borrowed pixel rows
    KivMatrix(const KivMatrix& other); // deep copy, always owning
    KivMatrix& operator=(const KivMatrix& other);
    KivMatrix(KivMatrix&& other) noexcept; // takes the storage (borrowed rows stay borrowed); leaves other empty
    KivMatrix& operator=(KivMatrix&& other) noexcept;
    ~KivMatrix();

    std::int8_t Type() const { return type_; }
    int Rows() const { return rowCount_; }
    int Columns() const { return columnCount_; }
    int RowCapacity() const { return rowCapacity_; }
    int ColumnCapacity() const { return columnCapacity_; }
    bool OwnsRows() const { return ownsRows_; }
    bool HasRowTable() const { return rowTable_ != nullptr; }

    // Growing a matrix over a picture beyond the picture first copies its rows into
    // storage of its own, so that no row is ever left without memory.
    void SetColumns(int columns);
    void SetRows(int rows);

    // Element access for codes 0 and 1 (other codes read 0 and ignore writes).
    long double Get(int r, int c) const
    {
        const std::uint8_t* p = rowTable_[r] + static_cast<long>(c) * KivElementSize[type_];
        if (type_ == KivTypeExtended)
            return KivLoadExtended(p);
        if (type_ == KivTypeSingle) {
            float f;
            std::memcpy(&f, p, sizeof f);
            return f;
        }
        return 0;
    }
    void Set(int r, int c, long double value)
    {
        std::uint8_t* p = rowTable_[r] + static_cast<long>(c) * KivElementSize[type_];
        if (type_ == KivTypeExtended) {
            KivStoreExtended(p, value);
        } else if (type_ == KivTypeSingle) {
            const float f = static_cast<float>(value);
            std::memcpy(p, &f, sizeof f);
        }
    }
    std::uint8_t* RawRow(int r) { return rowTable_[r]; }
    const std::uint8_t* RawRow(int r) const { return rowTable_[r]; }

private:
    void FreeStorage();
    void TakeOwnership();
    void Swap(KivMatrix& other) noexcept;
    static KivMatrix Result(std::int8_t type, int rows, int columns);

    friend KivMatrix operator*(const KivMatrix& a, const KivMatrix& b);
    friend KivMatrix Transpose(const KivMatrix& a);

    std::int8_t type_ = 0;
    int columnCapacity_ = 0;
    int columnCount_ = 0;
    int rowCapacity_ = 0;
    int rowCount_ = 0;
    bool ownsRows_ = true;
    std::uint8_t** rowTable_ = nullptr;
};

// Arithmetic: new results, operands unchanged; KivError with the texts
// "Vector/Minus", "Matrix/Multiply matrix", "Matrix/Multiply vector" and their
// "/Unknown type" forms, and "Trans/Unknown type".
KivVector operator-(const KivVector& a, const KivVector& b);
KivMatrix operator*(const KivMatrix& a, const KivMatrix& b);
KivVector operator*(const KivMatrix& a, const KivVector& v);
KivMatrix Transpose(const KivMatrix& a);
KivVector BlockToVector(const KivMatrix& m, int firstRow, int lastRow, int firstColumn, int lastColumn);
