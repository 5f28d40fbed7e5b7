#include "console.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

const char *const szConsoleCommandTail = "\r\n";

namespace {

// What the console prints last before it waits for a line.
constexpr unsigned char console_prompt[4] = {'\r', '\n', '>', ' '};

enum console_until {
    console_until_count,   // the total equals the count asked for
    console_until_prompt,  // the last four bytes received are the prompt
};

bool console_complete(console_until until, const unsigned char *buf, size_t total, size_t count)
{
    if (until == console_until_count)
        return total == count;
    return total >= sizeof console_prompt &&
           std::memcmp(buf + total - sizeof console_prompt, console_prompt, sizeof console_prompt) == 0;
}

// The budgeted transfer loop shared by every console operation. Exactly one
// of in and out is set: in for a read loop, out for a write loop. Each attempt
// asks for everything still missing. Only attempts that move nothing cost a
// tick; the operation that spends the last tick, or that moves data while the
// budget stands at 0, ends with CONSOLE_TIMEOUT. on_idle, when set, is told of
// every attempt that moved nothing and did not end the operation.
int console_transfer(int fd, unsigned char *in, const unsigned char *out, size_t count,
                     console_until until, int32_t *idle_ticks, const console_idle *on_idle = nullptr)
{
    size_t total = 0;
    for (;;) {
        ssize_t moved = in != nullptr ? console_read_some(fd, in + total, count - total)
                                      : write(fd, out + total, count - total);
        if (moved < 0)
            return CONSOLE_FAILURE;

        if (moved == 0) {
            // A budget already at 0 or below cannot be decremented towards
            // the 0 at which the time-out fires: it has run out.
            if (*idle_ticks <= 1) {
                *idle_ticks = 0;
                return CONSOLE_TIMEOUT;
            }
            --*idle_ticks;
            if (out != nullptr && total >= count)
                return CONSOLE_SUCCESS;
            if (on_idle != nullptr)
                on_idle->call(on_idle->context);
            continue;
        }

        total += static_cast<size_t>(moved);
        if (*idle_ticks <= 0)
            return CONSOLE_TIMEOUT;
        if (console_complete(until, in != nullptr ? in : out, total, count))
            return CONSOLE_SUCCESS;
    }
}

int console_send_line(int fd, const char *cmd, size_t length, int32_t *idle_ticks)
{
    // The line goes out ended by its carriage return alone: the console would
    // ignore the final line feed anyway.
    return console_transfer(fd, nullptr, reinterpret_cast<const unsigned char *>(cmd), length - 1,
                            console_until_count, idle_ticks);
}

}  // namespace

ssize_t console_read_some(int fd, unsigned char *buf, size_t count)
{
    // A full buffer asks for nothing: that read returns at once, as it
    // always has, and so ends a wait that cannot succeed. A descriptor that
    // is not open fails in the read at once.
    if (count == 0 || fd < 0)
        return read(fd, buf, count);
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, console_read_timeout_ms);
    if (ready < 0)
        return -1;  // errno says why; EINTR as a read would say it
    // After a wait that brought nothing the read asks for nothing, which
    // returns at once: every attempt stays one read call, empty or not, as
    // with the port's own time-out.
    return read(fd, buf, ready == 0 ? 0 : count);
}

ssize_t console_read_ready(int fd, unsigned char *buf, size_t count)
{
    ssize_t got = read(fd, buf, count);
    // Nothing there (EAGAIN), or a port that says so with 0: wait for it.
    // A port that was hung up answers the wait at once, and its read 0.
    if (got > 0 || count == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        return got;
    return console_read_some(fd, buf, count);
}

int console_synch_with_device(int fd, unsigned char *buf, size_t size, int32_t *idle_ticks)
{
    return console_transfer(fd, buf, nullptr, size, console_until_prompt, idle_ticks);
}

int console_synch_with_device_watched(int fd, unsigned char *buf, size_t size, int32_t *idle_ticks,
                                      const console_idle *on_idle)
{
    return console_transfer(fd, buf, nullptr, size, console_until_prompt, idle_ticks, on_idle);
}

int console_execute_command(int fd, unsigned char *reply, size_t size, const char *cmd,
                            int32_t *idle_ticks)
{
    size_t length = std::strlen(cmd);
    int result = console_send_line(fd, cmd, length, idle_ticks);
    if (result != CONSOLE_SUCCESS)
        return result;
    if (length > size)
        return CONSOLE_BUFFER_TOO_SMALL;

    result = console_transfer(fd, reply, nullptr, length, console_until_count, idle_ticks);
    if (result != CONSOLE_SUCCESS)
        return result;
    return std::memcmp(reply, cmd, length) == 0 ? CONSOLE_SUCCESS : CONSOLE_FAILURE;
}

int console_issue_command(int fd, const char *cmd, int32_t *idle_ticks)
{
    return console_send_line(fd, cmd, std::strlen(cmd), idle_ticks);
}

int console_read(int fd, unsigned char *buf, size_t size, size_t count, int32_t *idle_ticks)
{
    if (count > size)
        return CONSOLE_BUFFER_TOO_SMALL;
    return console_transfer(fd, buf, nullptr, count, console_until_count, idle_ticks);
}

int console_write(int fd, const unsigned char *data, size_t count, int32_t *idle_ticks)
{
    return console_transfer(fd, nullptr, data, count, console_until_count, idle_ticks);
}

int console_check_success(int fd, unsigned char *buf, size_t size, int32_t *idle_ticks)
{
    if (size < 2)
        return CONSOLE_BUFFER_TOO_SMALL;
    int result = console_transfer(fd, buf, nullptr, 2, console_until_count, idle_ticks);
    if (result != CONSOLE_SUCCESS)
        return result;
    return buf[0] == 'O' && buf[1] == 'K' ? CONSOLE_SUCCESS : CONSOLE_FAILURE;
}
