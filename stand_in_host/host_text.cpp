// Text conversions shared by the file layer's sources.
#include "host_text.h"

// Builds one code point per pass, joining a surrogate pair into a single value, and appends its
// one to four bytes. On false, whatever preceded the broken pair stays in out.
bool Utf16ToUtf8(const uint16_t *text, std::string *out) {
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t c = text[i];
        if (c >= 0xd800 && c < 0xdc00) {
            // A high surrogate at the very end meets the terminating 0 here and fails, so nothing
            // past the terminator is read.
            const uint32_t low = text[i + 1];
            if (low < 0xdc00 || low >= 0xe000) return false;
            // For example, d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600.
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
            ++i;
        } else if (c >= 0xdc00 && c < 0xe000) {
            return false;
        }
        if (c < 0x80) {
            out->push_back(char(c));
        } else if (c < 0x800) {
            out->push_back(char(0xc0 | c >> 6));
            out->push_back(char(0x80 | (c & 0x3f)));
        } else if (c < 0x10000) {
            out->push_back(char(0xe0 | c >> 12));
            out->push_back(char(0x80 | (c >> 6 & 0x3f)));
            out->push_back(char(0x80 | (c & 0x3f)));
        } else {
            out->push_back(char(0xf0 | c >> 18));
            out->push_back(char(0x80 | (c >> 12 & 0x3f)));
            out->push_back(char(0x80 | (c >> 6 & 0x3f)));
            out->push_back(char(0x80 | (c & 0x3f)));
        }
    }
    return true;
}
