/*
 * Sizes the hue table: SetRowRange must run first, replacing all rows with empty ones, before
 * SetRow gives one row its bounds and zeroed arrays.
 */
#include "colorspace/KivColorHue.h"

#include "base/KivError.h"

void KivColorHue::SetRowRange(int first, int last)
{
    if (last < first)
        throw KivError("ColorHue/Row range");
    Clear();
    rows_.resize(static_cast<std::size_t>(last - first) + 1);
    first_ = first;
    last_ = last;
}

void KivColorHue::SetRow(int row, int lo, int hi)
{
    if (rows_.empty() || row < first_ || row > last_ || hi < lo)
        throw KivError("ColorHue/Row");
    Row& r = RowAt(row);
    // lo 2 and hi 5 give four entries.
    const auto count = static_cast<std::size_t>(hi - lo) + 1;
    r.lo = lo;
    r.hi = hi;
    r.y.assign(count, 0.0L);
    r.x.assign(count, 0.0L);
}

void KivColorHue::Clear()
{
    rows_.clear();
    first_ = 0;
    last_ = 0;
}
