#pragma once
#include <cstdint>
#include <cstring>

class KivPicture;

// Element type codes and their sizes in bytes.
enum : std::int8_t {
    KivTypeExtended = 0, // long double, stored packed in 10 bytes
    KivTypeSingle = 1,   // float
    KivTypePixel = 6,    // one pixel of a 24-bit picture: blue, green, red
};
extern const int KivElementSize[7];

// Numeric vector with an element type and value semantics (deep-copy assignment).
class KivVector {
public:
    KivVector();                        // code 0, empty
    explicit KivVector(int count);      // code 0, count elements, not initialised
    KivVector(std::int8_t type, int count);
    KivVector(const KivVector& other);
    KivVector& operator=(const KivVector& other); // deep copy; self-assignment does nothing
    ~KivVector();

    std::int8_t Type() const { return type_; }
    int Capacity() const { return capacity_; }
    int Count() const { return count_; }
    void SetCount(int count);
    void ZeroFill();

    // Element access for codes 0 and 1.
    long double Get(int i) const;
    void Set(int i, long double value);
    std::uint8_t* RawElement(int i) { return data_ + static_cast<long>(i) * KivElementSize[type_]; }
    const std::uint8_t* RawElement(int i) const { return data_ + static_cast<long>(i) * KivElementSize[type_]; }

private:
    std::int8_t type_ = 0;
    int capacity_ = 0;
    int count_ = 0;
    std::uint8_t* data_ = nullptr;
};

// Numeric matrix stored row by row through a row table; rows need not be adjacent.
// A matrix over a picture (code 6) borrows the picture's rows.
class KivMatrix {
public:
    KivMatrix();                           // code 0, owns rows, empty
    KivMatrix(int rows, int columns);      // code 0, elements not initialised
    explicit KivMatrix(KivPicture& picture); // code 6 over the picture's pixel rows
    KivMatrix(const KivMatrix& other);     // deep copy, always owning
    KivMatrix& operator=(const KivMatrix& other);
    ~KivMatrix();

    std::int8_t Type() const { return type_; }
    int Rows() const { return rowCount_; }
    int Columns() const { return columnCount_; }
    int RowCapacity() const { return rowCapacity_; }
    int ColumnCapacity() const { return columnCapacity_; }
    bool OwnsRows() const { return ownsRows_; }
    bool HasRowTable() const { return rowTable_ != nullptr; }

    void SetColumns(int columns);
    void SetRows(int rows);

    long double Get(int r, int c) const;
    void Set(int r, int c, long double value);
    std::uint8_t* RawRow(int r) { return rowTable_[r]; }
    const std::uint8_t* RawRow(int r) const { return rowTable_[r]; }

private:
    void FreeStorage();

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
