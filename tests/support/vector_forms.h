// The decoder's vector forms a test can run on this processor, so that every
// fast path is compared with the plain rule wherever the tests run.
#pragma once

#include "decoder/vector_units.h"

#include <vector>

// The portable path and every vector form up to the best this processor has.
inline std::vector<AlacVectorUnits> VectorFormsToTest() {
    std::vector<AlacVectorUnits> units = {VectorUnitsNone};
    if (DetectVectorUnits() >= VectorUnitsSse41) units.push_back(VectorUnitsSse41);
    if (DetectVectorUnits() >= VectorUnitsAvx2) units.push_back(VectorUnitsAvx2);
    return units;
}

inline const char *VectorFormName(AlacVectorUnits units) {
    return units == VectorUnitsAvx2    ? "AVX2 form"
           : units == VectorUnitsSse41 ? "SSE4.1 form"
                                       : "portable";
}
