// Correction files from arbitrary bytes: parsing fails cleanly or gives a correction
// that formats and parses back to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "document/KivCorrectionFile.h"
#include "engine/KivPoints.h"
#include "base/KivError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    KivCorrection correction;
    try {
        correction = KivParseCorrection(text, "fuzz.kiv");
    } catch (const KivError&) {
        return 0;
    }
    const KivCorrection again = KivParseCorrection(KivFormatCorrection(correction), "again.kiv");
    if (again.Pairs.size() != correction.Pairs.size())
        std::abort();
    for (int i = 0; i < 3; ++i)
        if (again.Gammas[i] != correction.Gammas[i])
            std::abort();
    KivPoints points;
    again.ApplyTo(points);
    if (points.Count != static_cast<int>(correction.Pairs.size()))
        std::abort();
    return 0;
}
