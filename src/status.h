// The live status of a dump on a terminal: a line under "OK." with the time,
// the bytes saved, the tape time captured, the data rate and the last file
// name, and a count of seconds while the tool waits for the device or PLAY. It draws only
// when standard error is a terminal, and never moves the cursor: the text is
// drawn from the cursor on, so that erasing it (status_clear) leaves the
// screen exactly as the plain output would.
//
// The terminal's width is read at every draw, so that the line follows a
// window that is narrowed or widened during a dump, and the text never
// reaches the last column: a line that wrapped would scroll the screen at
// every draw. Below about 60 columns a compact layout keeps the tape time,
// the bytes, the rate and the last name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The rate is taken over the last few seconds, from samples of (time, bytes)
// kept at most every status_rate_spacing_ms: a figure from one draw to the
// next would jump with the arrival of the chunks.
inline constexpr int status_rate_samples = 24;
inline constexpr int64_t status_rate_window_ms = 4000;
inline constexpr int64_t status_rate_spacing_ms = 200;

struct status_rate_sample {
    int64_t ms;
    int64_t bytes;
};

struct status_rate {
    status_rate_sample samples[status_rate_samples];
    int count;  // samples held
    int next;   // where the next one goes
};

// Forgets every sample but this one.
void status_rate_reset(status_rate *rate, int64_t ms, int64_t bytes);

// Keeps a sample, unless the last one kept is less than
// status_rate_spacing_ms older.
void status_rate_add(status_rate *rate, int64_t ms, int64_t bytes);

// Bytes a second from the oldest sample of the last status_rate_window_ms
// (the newest one when all are older) to (ms, bytes); 0 without elapsed time.
[[nodiscard]] double status_rate_per_second(const status_rate *rate, int64_t ms, int64_t bytes);

// What the status line of a streaming dump shows.
struct status_figures {
    int64_t elapsed_ms;    // since the start marker
    int64_t bytes;         // saved
    uint64_t tape_counts;  // 2 MHz counts of the samples seen
    double rate;           // bytes a second
    const char *name;      // the last name reported, "" before the first
};

// Writes the status text for a terminal `columns` wide into out, without a
// terminator: the full layout when it fits in columns - 1, else the compact
// one, cut to columns - 1 (and to the size of out). Returns its length.
[[nodiscard]] size_t status_format(const status_figures *figures, int columns, std::span<char> out);

struct status_line {
    int fd;                       // where it draws; -1 when not on a terminal
    int column;                   // where the cursor stands on its row when a note is drawn
    bool shown;                   // text is on screen now
    bool streaming;               // the start marker has come
    int64_t wait_start_ms;        // when the wait for PLAY began (monotonic clock)
    int64_t start_ms;             // the last start marker
    int64_t last_draw_ms;
    int64_t bytes;                // bytes saved
    uint64_t tape_counts;         // 2 MHz counts of the samples seen
    status_rate rate;             // bytes over the last seconds, for the rate
    char name[17];                // the last name reported
    bool name_changed;
};

// fd is the descriptor to draw on (standard error); nothing is ever drawn
// unless it is a terminal.
void status_init(status_line *status, int fd);

// The cursor stands at this column, behind text of the plain output (such as
// "Press PLAY on tape... "): notes are cut to the room left on the row.
void status_set_column(status_line *status, int column);

// Draws a fixed note, such as what the tool is waiting for.
void status_note(status_line *status, const char *text);

// Draws "(<what> <n> s)", the seconds spent waiting since status_init, at
// most once a second.
void status_waiting(status_line *status, const char *what);

// The start marker came: the clock of the dump starts (again).
void status_started(status_line *status);

// Counts a sample of the tape, paired from the bytes written (the header's
// bytes carry none).
void status_sample(status_line *status, uint16_t sample);

// Counts n bytes written to the output file and redraws if it is time.
void status_chunk(status_line *status, size_t n);

// Remembers the last file name reported.
void status_name(status_line *status, const char *name);

// Erases what is drawn; call before printing anything else.
void status_clear(status_line *status);
