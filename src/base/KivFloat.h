#pragma once
#include <cfenv>

#include "base/KivError.h"

// Division by zero, invalid operations and overflow end the current operation like
// a raised error; underflow and inexact results do not. No signal traps: the work
// runs with the flags cleared and the flags are tested afterwards. The flags are
// per thread, so a worker tests its own.
constexpr int KivFaultFlags = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;

inline void KivClearFaults() { std::feclearexcept(KivFaultFlags); }

// Throws "Floating point/..." when a fault flag is raised, and clears the flags.
inline void KivCheckFaults()
{
    const int raised = std::fetestexcept(KivFaultFlags);
    if (raised == 0)
        return;
    std::feclearexcept(KivFaultFlags);
    if (raised & FE_DIVBYZERO)
        throw KivError("Floating point/Division by zero");
    if (raised & FE_INVALID)
        throw KivError("Floating point/Invalid operation");
    throw KivError("Floating point/Overflow");
}
