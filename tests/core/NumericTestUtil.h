#pragma once
// Builders and error capture shared by the matrix and solver tests.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/KivError.h"
#include "base/KivMatrix.h"

namespace kivtest {

// A rows x columns matrix filled row by row from values.
inline KivMatrix MakeMatrix(int rows, int columns, std::initializer_list<long double> values,
                            std::int8_t type = KivTypeExtended)
{
    KivMatrix m(type, rows, columns);
    auto it = values.begin();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            m.Set(r, c, *it++);
    return m;
}

inline KivVector MakeVector(std::initializer_list<long double> values, std::int8_t type = KivTypeExtended)
{
    KivVector v(type, static_cast<int>(values.size()));
    int i = 0;
    for (long double x : values)
        v.Set(i++, x);
    return v;
}

// The text of the KivError that f raises, or "(no error)".
template <class F> std::string ErrorText(F&& f)
{
    try {
        f();
    } catch (const KivError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace kivtest
