// The device's text console: prompt, commands with and without echo check,
// exact reads and writes, all under one shared budget of empty transfers.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

enum {
  CONSOLE_SUCCESS = 0,
  CONSOLE_FAILURE = 1,           // read or write error, or echo/answer mismatch
  CONSOLE_TIMEOUT = 2,           // the idle_ticks budget ran out
  CONSOLE_BUFFER_TOO_SMALL = 3,  // the caller's buffer cannot hold the reply
};

// The read time-out of every port the console runs on: each read or write
// that moves nothing costs one tick of the budget, that is this long.
inline constexpr int console_read_timeout_ms = 500;

// Reads what is there, waiting up to console_read_timeout_ms for the first
// byte; 0 when none came. The port's own read time-out (VTIME) would do the
// same on a serial port, but not every device file honours it (a
// pseudo-terminal's master side ignores it, and its first read would never
// return): the wait is bounded here, whatever the file. -1 on an error,
// errno saying which (EINTR for a signal, as read says it).
[[nodiscard]] ssize_t console_read_some(int fd, unsigned char *buf, size_t count);

// As console_read_some, on a port set non-blocking (O_NONBLOCK) for a
// stream of data: bytes that are there come in one read, with no wait
// before it; only when none are there does it wait as console_read_some
// does. A stream that comes in many small reads costs one system call a
// read, not two.
[[nodiscard]] ssize_t console_read_ready(int fd, unsigned char *buf, size_t count);

// The budget of empty transfers that lasts the given number of seconds.
[[nodiscard]] constexpr int32_t console_ticks_for_seconds(int seconds)
{
    return static_cast<int32_t>(seconds * 1000 / console_read_timeout_ms);
}

// Terminator appended to every console command: "\r\n".
extern const char *const szConsoleCommandTail;

// Reads until the last four bytes received are the prompt "\r\n> ".
[[nodiscard]] int console_synch_with_device(int fd, unsigned char *buf, size_t size, int32_t *idle_ticks);

// Told of every read that brought nothing while the budget lasts, so that a
// caller can show that it is still waiting.
struct console_idle {
    void (*call)(void *context);
    void *context;
};

// As console_synch_with_device, and tells on_idle of each empty read.
[[nodiscard]] int console_synch_with_device_watched(int fd, unsigned char *buf, size_t size, int32_t *idle_ticks,
                                      const console_idle *on_idle);

// Sends all of cmd but its final line feed, then reads the echo (the whole
// command, tail included) into reply and compares.
[[nodiscard]] int console_execute_command(int fd, unsigned char *reply, size_t size, const char *cmd,
                            int32_t *idle_ticks);

// Sends all of cmd but its final line feed; reads nothing.
[[nodiscard]] int console_issue_command(int fd, const char *cmd, int32_t *idle_ticks);

// Reads exactly count bytes.
[[nodiscard]] int console_read(int fd, unsigned char *buf, size_t size, size_t count, int32_t *idle_ticks);

// Writes exactly count bytes.
[[nodiscard]] int console_write(int fd, const unsigned char *data, size_t count, int32_t *idle_ticks);

// Reads two bytes and expects "OK".
[[nodiscard]] int console_check_success(int fd, unsigned char *buf, size_t size, int32_t *idle_ticks);
