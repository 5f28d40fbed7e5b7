// Texts that the user gave (paths, port names) in the programs' messages.
#pragma once

// A user's text made safe to print on a terminal: each control byte (below
// 0x20, and 0x7F) as \xHH, so that a file name cannot move the cursor, clear
// the screen or retitle the terminal; everything else as it is (UTF-8 names
// stay readable). A text too long for the room is cut, ending in "...".
struct user_text {
    char text[4 * 4096 + 4];
};

[[nodiscard]] user_text user_text_shown(const char *raw);
