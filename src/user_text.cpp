// Texts that the user gave, made safe to print.
#include "user_text.h"

#include <cstdio>

user_text user_text_shown(const char *raw)
{
    user_text shown;
    // The room keeps four bytes in reserve, so "..." and its NUL always fit after any text that
    // was accepted: with text of 16388 bytes, room is 16384.
    const size_t room = sizeof shown.text - 4;  // "...", then the NUL
    size_t used = 0;
    for (const char *c = raw; *c != '\0'; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        const bool control = byte < 0x20 || byte == 0x7F;
        // A control byte counts as four, the width of "\xHH", so an escape is never split by the
        // cut.
        if (used + (control ? 4 : 1) > room) {
            std::snprintf(shown.text + used, sizeof shown.text - used, "...");
            return shown;
        }
        if (control) {
            std::snprintf(shown.text + used, 5, "\\x%02X", byte);
            used += 4;
        } else {
            shown.text[used++] = *c;
        }
    }
    shown.text[used] = '\0';
    return shown;
}
