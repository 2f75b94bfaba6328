#pragma once

#include <stdint.h>

#include <string>

// UTF-16 (native byte order, zero-terminated) to UTF-8, appended to out;
// false on a broken surrogate pair.
bool Utf16ToUtf8(const uint16_t *text, std::string *out);
