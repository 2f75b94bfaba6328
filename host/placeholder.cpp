/*
 * Reports the compiled-in ZELK_VERSION and answers every configuration pointer request with null.
 */
#include "zelk.h"
extern "C" uint32_t ZELK_GetVersion(void) { return ZELK_VERSION; }
extern "C" void *ZELK_GetConfigPtr(uint32_t) { return nullptr; }
