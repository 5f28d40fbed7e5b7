// The live status of a dump on a terminal: a line under "OK." with the time,
// the bytes saved, the tape time captured, the data rate and the last file
// name, and a count of seconds while the tool waits for the device or PLAY. It draws only
// when standard error is a terminal, and never moves the cursor: the text is
// drawn from the cursor on, so that erasing it (status_clear) leaves the
// screen exactly as the plain output would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

struct status_line {
    int fd;                       // where it draws; -1 when not on a terminal
    int columns;                  // width of the terminal
    bool shown;                   // text is on screen now
    bool streaming;               // the start marker has come
    struct timespec wait_start;   // when the wait for PLAY began
    struct timespec start;        // the last start marker
    struct timespec last_draw;
    int64_t bytes;                // bytes saved
    int64_t bytes_at_last_draw;
    uint64_t stream_offset;       // bytes of the stream seen, the header included
    uint64_t tape_counts;         // 2 MHz counts of the samples seen
    char name[17];                // the last name reported
    bool name_changed;
};

// fd is the descriptor to draw on (standard error); nothing is ever drawn
// unless it is a terminal.
void status_init(status_line *status, int fd);

// Draws a fixed note, such as what the tool is waiting for.
void status_note(status_line *status, const char *text);

// Draws "(<what> <n> s)", the seconds spent waiting since status_init, at
// most once a second.
void status_waiting(status_line *status, const char *what);

// The start marker came: the clock of the dump starts (again).
void status_started(status_line *status);

// Counts a chunk written to the output file and redraws if it is time.
void status_chunk(status_line *status, const unsigned char *chunk, size_t n);

// Remembers the last file name reported.
void status_name(status_line *status, const char *name);

// Erases what is drawn; call before printing anything else.
void status_clear(status_line *status);
