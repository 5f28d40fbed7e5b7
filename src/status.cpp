#include "status.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

#include "deadline.h"
#include "format/dump_format.h"

namespace {

constexpr int64_t status_refresh_ms = 250;  // at most four draws a second
constexpr int64_t status_name_refresh_ms = 50;
constexpr int status_default_columns = 80;

// "\0337" saves the cursor, "\0338" puts it back, "\033[J" erases to the end
// of the screen: the rest of the line, and the rows below that a terminal
// makes of a line it rewraps when it is narrowed.
constexpr char status_erase[] = "\033[J";

// The terminal's width now: it may change at any time during a dump.
int status_columns(int fd)
{
    struct winsize size;
    return ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : status_default_columns;
}

// At most columns - 1 characters: text that reaches the last column makes
// some terminals wrap, and the screen would scroll at every draw.
size_t status_room(int columns)
{
    return columns > 1 ? static_cast<size_t>(columns - 1) : 0;
}

void status_draw(status_line *status, const char *text, size_t length)
{
    char out[256];
    if (length > sizeof out - 16)
        length = sizeof out - 16;
    int n = std::snprintf(out, sizeof out, "\0337%.*s%s\0338", static_cast<int>(length), text, status_erase);
    if (n > 0 && write(status->fd, out, static_cast<size_t>(n)) >= 0)
        status->shown = true;
}

// A fixed text, cut to what is left of the terminal's width after the
// column where the cursor stands.
void status_show(status_line *status, const char *text, int length)
{
    if (length < 0)
        return;
    int columns = status_columns(status->fd) - status->column;
    size_t room = status_room(columns > 0 ? columns : 0);
    size_t n = static_cast<size_t>(length);
    status_draw(status, text, n < room ? n : room);
}

// The length snprintf reports, as the part of it that the buffer holds.
size_t status_written(int n, size_t size)
{
    if (n < 0)
        return 0;
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// "1:05  280.5 kB saved  tape 1:05.3  3.9 kB/s  last: INTRO"
size_t status_format_full(const status_figures *f, char *out, size_t size)
{
    char saved[32];
    if (f->bytes < 1000000)
        std::snprintf(saved, sizeof saved, "%.1f kB", static_cast<double>(f->bytes) / 1e3);
    else
        std::snprintf(saved, sizeof saved, "%.2f MB", static_cast<double>(f->bytes) / 1e6);
    long long elapsed_s = static_cast<long long>(f->elapsed_ms / 1000);
    unsigned long long tape_ds = f->tape_counts / (dump_sample_clock_hz / 10);
    int n = std::snprintf(out, size, "%lld:%02lld  %s saved  tape %llu:%02llu.%llu  %.1f kB/s%s%s",
                          elapsed_s / 60, elapsed_s % 60, saved, tape_ds / 600, tape_ds / 10 % 60, tape_ds % 10,
                          f->rate / 1e3, f->name[0] != '\0' ? "  last: " : "", f->name);
    return status_written(n, size);
}

// "1:05 280k 3.9k/s INTRO": the tape time, the bytes, the rate and the name.
size_t status_format_compact(const status_figures *f, char *out, size_t size)
{
    char saved[32];
    if (f->bytes < 1000000)
        std::snprintf(saved, sizeof saved, "%lldk", static_cast<long long>(f->bytes / 1000));
    else if (f->bytes < 1000000000)
        std::snprintf(saved, sizeof saved, "%.1fM", static_cast<double>(f->bytes) / 1e6);
    else
        std::snprintf(saved, sizeof saved, "%.2fG", static_cast<double>(f->bytes) / 1e9);
    unsigned long long tape_s = f->tape_counts / dump_sample_clock_hz;
    int n = std::snprintf(out, size, "%llu:%02llu %s %.1fk/s%s%s", tape_s / 60, tape_s % 60, saved, f->rate / 1e3,
                          f->name[0] != '\0' ? " " : "", f->name);
    return status_written(n, size);
}

void status_redraw(status_line *status, int64_t now)
{
    status_figures figures = {now - status->start_ms, status->bytes, status->tape_counts,
                              status_rate_per_second(&status->rate, now, status->bytes), status->name};
    char text[160];
    size_t length = status_format(&figures, status_columns(status->fd), text);
    status_draw(status, text, length);
    status_rate_add(&status->rate, now, status->bytes);
    status->last_draw_ms = now;
    status->name_changed = false;
}

}  // namespace

void status_rate_reset(status_rate *rate, int64_t ms, int64_t bytes)
{
    rate->samples[0] = {ms, bytes};
    rate->count = 1;
    rate->next = 1;
}

void status_rate_add(status_rate *rate, int64_t ms, int64_t bytes)
{
    if (rate->count > 0) {
        int newest = (rate->next + status_rate_samples - 1) % status_rate_samples;
        if (ms - rate->samples[newest].ms < status_rate_spacing_ms)
            return;
    }
    rate->samples[rate->next] = {ms, bytes};
    rate->next = (rate->next + 1) % status_rate_samples;
    if (rate->count < status_rate_samples)
        ++rate->count;
}

double status_rate_per_second(const status_rate *rate, int64_t ms, int64_t bytes)
{
    if (rate->count == 0)
        return 0.0;
    // From the oldest sample on: the first inside the window is the base.
    int oldest = (rate->next + status_rate_samples - rate->count) % status_rate_samples;
    const status_rate_sample *base = nullptr;
    for (int i = 0; i < rate->count && base == nullptr; ++i) {
        const status_rate_sample *s = &rate->samples[(oldest + i) % status_rate_samples];
        if (ms - s->ms <= status_rate_window_ms)
            base = s;
    }
    if (base == nullptr)
        base = &rate->samples[(rate->next + status_rate_samples - 1) % status_rate_samples];
    if (ms <= base->ms)
        return 0.0;
    return static_cast<double>(bytes - base->bytes) * 1000.0 / static_cast<double>(ms - base->ms);
}

size_t status_format(const status_figures *figures, int columns, std::span<char> out)
{
    char text[160];
    size_t room = status_room(columns);
    size_t length = status_format_full(figures, text, sizeof text);
    if (length > room)
        length = status_format_compact(figures, text, sizeof text);
    if (length > room)
        length = room;
    if (length > out.size())
        length = out.size();
    std::memcpy(out.data(), text, length);
    return length;
}

void status_init(status_line *status, int fd)
{
    std::memset(status, 0, sizeof *status);
    status->fd = -1;
    if (!isatty(fd))
        return;
    status->fd = fd;
    status->wait_start_ms = clock_now_ms();
    status->last_draw_ms = status->wait_start_ms;
}

void status_set_column(status_line *status, int column)
{
    status->column = column > 0 ? column : 0;
}

void status_note(status_line *status, const char *text)
{
    if (status->fd >= 0)
        status_show(status, text, static_cast<int>(std::strlen(text)));
}

void status_waiting(status_line *status, const char *what)
{
    if (status->fd < 0 || status->streaming)
        return;
    int64_t now = clock_now_ms();
    if (now - status->last_draw_ms < 1000)
        return;
    // The count whole, never cut: "(WHAT N s)" when it fits the room left on
    // the row, else "(N s)", else nothing.
    const long long seconds = static_cast<long long>((now - status->wait_start_ms) / 1000);
    const int columns = status_columns(status->fd) - status->column;
    const size_t room = status_room(columns > 0 ? columns : 0);
    char text[64];
    size_t length = status_written(std::snprintf(text, sizeof text, "(%s %lld s)", what, seconds), sizeof text);
    if (length > room)
        length = status_written(std::snprintf(text, sizeof text, "(%lld s)", seconds), sizeof text);
    status_draw(status, text, length <= room ? length : 0);
    status->last_draw_ms = now;
}

void status_started(status_line *status)
{
    if (status->fd < 0)
        return;
    status->streaming = true;
    status->column = 0;  // under "OK."
    status->start_ms = clock_now_ms();
    status->last_draw_ms = status->start_ms;
    status_rate_reset(&status->rate, status->start_ms, status->bytes);
}

void status_sample(status_line *status, uint16_t sample)
{
    status->tape_counts += dump_sample_ticks(sample);
}

void status_chunk(status_line *status, size_t n)
{
    if (status->fd < 0)
        return;
    status->bytes += static_cast<int64_t>(n);

    int64_t now = clock_now_ms();
    int64_t since_ms = now - status->last_draw_ms;
    if (since_ms >= status_refresh_ms || (status->name_changed && since_ms >= status_name_refresh_ms))
        status_redraw(status, now);
}

void status_name(status_line *status, const char *name)
{
    if (status->fd < 0)
        return;
    std::snprintf(status->name, sizeof status->name, "%s", name);
    status->name_changed = true;
}

void status_clear(status_line *status)
{
    if (status->fd < 0 || !status->shown)
        return;
    if (write(status->fd, status_erase, sizeof status_erase - 1) >= 0)
        status->shown = false;
}
