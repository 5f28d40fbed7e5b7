#include "dump.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include "console.h"
#include "intercept.h"
#include "status.h"
#include "stop.h"

namespace {

constexpr size_t dump_chunk_size = 64;

constexpr unsigned char dump_start_marker[4] = {'O', 'K', '\r', '\n'};
constexpr unsigned char dump_end_marker[7] = {'O', 'K', '!', '\r', '\n', '>', ' '};
constexpr unsigned char dump_error_marker[7] = {'K', 'O', '!', '\r', '\n', '>', ' '};
constexpr size_t dump_marker_size = sizeof dump_end_marker;

bool dump_ends_with(const unsigned char *data, size_t n, const unsigned char *marker, size_t size)
{
    return n >= size && std::memcmp(data + n - size, marker, size) == 0;
}

// A read of 0 bytes normally means that the read time-out passed; on a port
// that has been hung up (the device unplugged) it comes back at once, for
// ever. poll tells the two apart.
bool dump_port_hung_up(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void dump_print_elapsed(const struct timeval *start)
{
    struct timeval end;
    gettimeofday(&end, nullptr);
    long seconds = end.tv_sec - start->tv_sec;
    long micros = end.tv_usec - start->tv_usec;
    if (micros < 0) {
        seconds -= 1;
        micros += 1000000;
    }
    int64_t whole = static_cast<int64_t>(static_cast<double>(seconds) * 1000000.0 + static_cast<double>(micros));
    std::printf("Succeeded in: %.3f seconds.\n", static_cast<double>(whole) / 1000000.0);
}

// How the stream loop ended.
enum dump_outcome {
    dump_finished,  // end marker: the dump is complete
    dump_failed,    // the message has been printed
};

struct dump_stream {
    int fd;
    const char *port_name;
    const char *output_path;
    FILE *file;
    int64_t total;
    struct timeval start;
    status_line *status;
};

// A name is about to be printed: the status line makes way for it and shows
// it from then on.
void dump_on_name(void *context, const char *name, size_t)
{
    status_line *status = static_cast<status_line *>(context);
    status_clear(status);
    status_name(status, name);
}

// The port reported an error or hung up (the device was unplugged): what
// came so far stays in the file.
dump_outcome dump_lost(const dump_stream *s)
{
    status_clear(s->status);
    std::fprintf(stderr, "Lost the connection to the device on %s: dump stopped, %" PRId64 " bytes kept in %s.\n",
                 s->port_name, s->total, s->output_path);
    return dump_failed;
}

// Reads the stream until the end or error marker, a file error, a lost port
// or a stop signal.
dump_outcome dump_stream_loop(dump_stream *s)
{
    unsigned char chunk[dump_chunk_size];
    // The last full chunk without a marker, with room behind it for a short
    // chunk that may complete a marker split over two reads.
    unsigned char copy[dump_chunk_size + dump_marker_size - 1] = {};
    bool started = false;
    intercept_state names;
    intercept_init(&names);
    names.on_report = dump_on_name;
    names.report_context = s->status;

    for (;;) {
        if (stop_requested() != 0) {
            status_clear(s->status);
            std::fprintf(stderr, "Interrupted: dump stopped, %" PRId64 " bytes kept in %s.\n", s->total,
                         s->output_path);
            return dump_failed;
        }

        ssize_t got = read(s->fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return dump_lost(s);
        }
        if (got == 0) {
            if (dump_port_hung_up(s->fd))
                return dump_lost(s);
            status_waiting(s->status, "waiting");
            continue;
        }
        size_t n = static_cast<size_t>(got);

        if (dump_ends_with(chunk, n, dump_start_marker, sizeof dump_start_marker)) {
            status_clear(s->status);
            std::printf("OK.\n");
            std::fflush(stdout);
            gettimeofday(&s->start, nullptr);
            status_started(s->status);
            started = true;
            continue;
        }

        if (n >= dump_marker_size) {
            bool end = dump_ends_with(chunk, n, dump_end_marker, dump_marker_size);
            bool error = !end && dump_ends_with(chunk, n, dump_error_marker, dump_marker_size);
            if (end || error)
                status_clear(s->status);
            if (end) {
                std::printf("Finished!\n");
                size_t data = n - dump_marker_size;
                if (!started)
                    return dump_finished;  // device text before the tape started: not tape data
                s->total += static_cast<int64_t>(data);
                if (data > 0 && std::fwrite(chunk, 1, data, s->file) != data) {
                    std::fprintf(stderr, "Error flushing trailing data (%lu bytes) to file %s.\n",
                                 static_cast<unsigned long>(data), s->output_path);
                    return dump_failed;
                }
                return dump_finished;
            }
            if (error) {
                std::fputs("Dumping error reported by the device!\n", stderr);
                return dump_failed;
            }
            if (n == dump_chunk_size)
                std::memcpy(copy, chunk, dump_chunk_size);
        } else {
            // A marker whose first bytes ended the last full chunk: those
            // bytes were written with it.
            std::memcpy(copy + dump_chunk_size, chunk, n);
            const unsigned char *tail = copy + dump_chunk_size + n - dump_marker_size;
            long back = static_cast<long>(dump_marker_size - n);
            bool end = std::memcmp(tail, dump_end_marker, dump_marker_size) == 0;
            bool error = !end && std::memcmp(tail, dump_error_marker, dump_marker_size) == 0;
            if (end || error)
                status_clear(s->status);
            if (end) {
                if (std::fseek(s->file, -back, SEEK_CUR) != 0 ||
                    ftruncate(fileno(s->file), std::ftell(s->file)) != 0) {
                    std::fputs("Last file operation failed!\n", stderr);
                    return dump_failed;
                }
                s->total -= back;
                std::printf("Finished!\n");
                return dump_finished;
            }
            if (error) {
                std::puts("Dumping error reported by the device!");
                return dump_failed;
            }
        }

        if (!started)
            continue;
        s->total += static_cast<int64_t>(n);
        if (std::fwrite(chunk, 1, n, s->file) != n) {
            status_clear(s->status);
            std::fprintf(stderr, "Error writing data to file %s.\n", s->output_path);
            return dump_failed;
        }
        intercept_chunk(&names, chunk, n, stdout);
        status_chunk(s->status, chunk, n);
    }
}

// Shows the seconds spent waiting for the console's prompt.
void dump_waiting_for_device(void *context)
{
    status_waiting(static_cast<status_line *>(context), "waiting for the device");
}

}  // namespace

int dump_tape(int fd, const char *port_name, const char *output_path, int machine_type,
              int video_standard, int first_edge, int single_edge, int timeout_seconds)
{
    int32_t idle_ticks = timeout_seconds * 2;
    unsigned char buffer[dump_chunk_size];

    status_line status;
    status_init(&status, STDERR_FILENO);
    status_note(&status, "(waiting for the device)");
    const console_idle waiting = {dump_waiting_for_device, &status};
    int result = console_synch_with_device_watched(fd, buffer, sizeof buffer, &idle_ticks, &waiting);
    status_clear(&status);
    if (result == CONSOLE_TIMEOUT) {
        std::fputs("Timed out synchronizing with device.\n", stderr);
        return 0;
    }
    if (result != CONSOLE_SUCCESS) {
        std::fputs("Error synchronizing with device.\n", stderr);
        return 0;
    }

    FILE *file = std::fopen(output_path, "w+");
    if (file == nullptr) {
        std::fprintf(stderr, "Unable to open file %s for writing.\n", output_path);
        return 0;
    }

    int mode = (first_edge != 1 ? 1 : 0) | (single_edge != 1 ? 2 : 0);
    char command[32];
    std::snprintf(command, sizeof command, "u %d %d %d%s", mode, machine_type, video_standard,
                  szConsoleCommandTail);

    result = console_execute_command(fd, buffer, sizeof buffer, command, &idle_ticks);
    if (result != CONSOLE_SUCCESS) {
        std::puts(result == CONSOLE_TIMEOUT ? "Timed out sending commands to device."
                                            : "Error sending commands to device.");
        std::fclose(file);
        return 0;
    }

    std::printf("Reading data from %s.\n", port_name);
    std::printf("Press PLAY on tape... ");
    std::fflush(stdout);

    status_init(&status, STDERR_FILENO);  // the wait for PLAY starts now
    dump_stream stream = {fd, port_name, output_path, file, 0, {}, &status};
    // Without a start marker the elapsed time runs from here.
    gettimeofday(&stream.start, nullptr);

    stop_saved saved;
    stop_catch_signals(&saved);
    dump_outcome outcome = dump_stream_loop(&stream);
    stop_release_signals(&saved);

    // A file whose buffered data cannot reach the disk is not a finished dump.
    if (std::fclose(file) != 0 && outcome == dump_finished) {
        std::fprintf(stderr, "Error writing data to file %s.\n", output_path);
        return 0;
    }
    if (outcome != dump_finished)
        return 0;

    std::printf("Total bytes saved: %" PRId64 ".\n", stream.total);
    dump_print_elapsed(&stream.start);
    return 1;
}
