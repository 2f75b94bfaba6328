// The processor's vector units, asked once per decoder.
#include "decoder/vector_units.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace {

// LZCNT and MOVBE, which not every compiler's __builtin_cpu_supports names:
// CPUID leaf 0x80000001 ECX bit 5 and leaf 1 ECX bit 22.
bool HasLzcntAndMovbe() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 22))) return false;
    if (!__get_cpuid(0x80000001u, &a, &b, &c, &d) || !(c & (1u << 5))) return false;
    return true;
}

} // namespace
#endif

AlacVectorUnits DetectVectorUnits(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("bmi2") && HasLzcntAndMovbe())
        return VectorUnitsAvx2;
    if (__builtin_cpu_supports("sse4.1")) return VectorUnitsSse41;
#endif
    return VectorUnitsNone;
}
