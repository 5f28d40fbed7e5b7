#include "status.h"

#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr long status_refresh_ns = 250000000;  // at most four draws a second
constexpr uint64_t status_header_size = 20;     // the dump header carries no samples
constexpr uint64_t status_clock_hz = 2000000;

// "\0337" saves the cursor, "\0338" puts it back, "\033[K" erases to the end
// of the line.
constexpr char status_erase[] = "\033[K";

long status_ms_between(const struct timespec *a, const struct timespec *b)
{
    return (b->tv_sec - a->tv_sec) * 1000 + (b->tv_nsec - a->tv_nsec) / 1000000;
}

void status_draw(status_line *status, const char *text, int length)
{
    char out[256];
    if (length > status->columns - 1)
        length = status->columns - 1;
    if (length > static_cast<int>(sizeof out) - 16)
        length = static_cast<int>(sizeof out) - 16;
    int n = std::snprintf(out, sizeof out, "\0337%.*s%s\0338", length, text, status_erase);
    if (n > 0 && write(status->fd, out, static_cast<size_t>(n)) >= 0)
        status->shown = true;
}

void status_format_bytes(char *out, size_t size, int64_t bytes)
{
    if (bytes < 1000000)
        std::snprintf(out, size, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(out, size, "%.2f MB", static_cast<double>(bytes) / 1e6);
}

void status_redraw(status_line *status, const struct timespec *now)
{
    long elapsed_ms = status_ms_between(&status->start, now);
    long since_ms = status_ms_between(&status->last_draw, now);
    double rate = since_ms > 0 ? static_cast<double>(status->bytes - status->bytes_at_last_draw) * 1000.0 /
                                     static_cast<double>(since_ms) / 1e3
                               : 0.0;
    uint64_t tape_ds = status->tape_counts / (status_clock_hz / 10);

    char saved[32];
    status_format_bytes(saved, sizeof saved, status->bytes);
    char text[160];
    int length = std::snprintf(text, sizeof text, "%ld:%02ld  %s saved  tape %llu:%02llu.%llu  %.1f kB/s%s%s",
                               elapsed_ms / 60000, elapsed_ms / 1000 % 60, saved,
                               static_cast<unsigned long long>(tape_ds / 600),
                               static_cast<unsigned long long>(tape_ds / 10 % 60),
                               static_cast<unsigned long long>(tape_ds % 10), rate,
                               status->name[0] != '\0' ? "  last: " : "", status->name);
    if (length < 0)
        return;
    if (length >= static_cast<int>(sizeof text))
        length = sizeof text - 1;
    status_draw(status, text, length);
    status->last_draw = *now;
    status->bytes_at_last_draw = status->bytes;
    status->name_changed = false;
}

}  // namespace

void status_init(status_line *status, int fd)
{
    std::memset(status, 0, sizeof *status);
    status->fd = -1;
    if (!isatty(fd))
        return;
    struct winsize size;
    status->columns = ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    status->fd = fd;
    clock_gettime(CLOCK_MONOTONIC, &status->wait_start);
    status->last_draw = status->wait_start;
}

void status_note(status_line *status, const char *text)
{
    if (status->fd >= 0)
        status_draw(status, text, static_cast<int>(std::strlen(text)));
}

void status_waiting(status_line *status, const char *what)
{
    if (status->fd < 0 || status->streaming)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (status_ms_between(&status->last_draw, &now) < 1000)
        return;
    char text[64];
    int length = std::snprintf(text, sizeof text, "(%s %ld s)", what, status_ms_between(&status->wait_start, &now) / 1000);
    if (length < 0)
        return;
    if (length >= static_cast<int>(sizeof text))
        length = sizeof text - 1;
    status_draw(status, text, length);
    status->last_draw = now;
}

void status_started(status_line *status)
{
    if (status->fd < 0)
        return;
    status->streaming = true;
    clock_gettime(CLOCK_MONOTONIC, &status->start);
    status->last_draw = status->start;
    status->bytes_at_last_draw = status->bytes;
}

void status_chunk(status_line *status, const unsigned char *chunk, size_t n)
{
    if (status->fd < 0)
        return;
    // Samples pair from the chunk's first byte; the header's bytes are skipped.
    size_t i = 0;
    if (status->stream_offset < status_header_size) {
        uint64_t skip = status_header_size - status->stream_offset;
        i = skip < n ? static_cast<size_t>(skip) : n;
    }
    for (; i + 1 < n; i += 2) {
        unsigned sample = chunk[i] | static_cast<unsigned>(chunk[i + 1]) << 8;
        status->tape_counts += sample == 0xFFFF ? 65536 : sample;
    }
    status->stream_offset += n;
    status->bytes += static_cast<int64_t>(n);

    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long since_ms = status_ms_between(&status->last_draw, &now);
    if (since_ms * 1000000L >= status_refresh_ns || (status->name_changed && since_ms >= 50))
        status_redraw(status, &now);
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
