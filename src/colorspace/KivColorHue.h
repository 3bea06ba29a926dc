#pragma once
#include <vector>

// The hue table of the UCS inverse: one row per integer chroma C* from First() to Last().
// Entry i of a row belongs to the integer UCS hue lo + i and holds the UCS hue sampled
// there (Y) and the LCh hue angle that produced it (X).
class KivColorHue {
public:
    struct Row {
        int lo = 0;
        int hi = 0;
        std::vector<long double> y; // UCS hue
        std::vector<long double> x; // LCh hue angle, degrees
    };

    KivColorHue() = default;

    int First() const { return first_; }
    int Last() const { return last_; }

    // Frees all rows, then makes last - first + 1 empty rows.
    void SetRowRange(int first, int last);
    // Gives row `row` the bounds lo..hi and fresh arrays of hi - lo + 1 entries.
    void SetRow(int row, int lo, int hi);
    void Clear();

    // Row by its number (First() to Last()); unchecked, for the conversions.
    const Row& RowAt(int row) const { return rows_[row - first_]; }
    Row& RowAt(int row) { return rows_[row - first_]; }

private:
    int first_ = 0;
    int last_ = 0;
    std::vector<Row> rows_;
};
