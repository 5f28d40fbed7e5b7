#include "dump.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <span>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "console.h"
#include "format/dump_format.h"
#include "format/dump_samples.h"
#include "names/intercept.h"
#include "status.h"
#include "stop.h"
#include "tape_files.h"
#include "tape_report.h"
#include "user_text.h"

namespace {

constexpr size_t dump_chunk_size = 64;

constexpr unsigned char dump_start_marker[4] = {'O', 'K', '\r', '\n'};
constexpr unsigned char dump_end_marker[7] = {'O', 'K', '!', '\r', '\n', '>', ' '};
constexpr unsigned char dump_error_marker[7] = {'K', 'O', '!', '\r', '\n', '>', ' '};
constexpr size_t dump_marker_size = sizeof dump_end_marker;

bool dump_ends_with(std::span<const unsigned char> data, std::span<const unsigned char> marker)
{
    return data.size() >= marker.size() &&
           std::memcmp(data.data() + data.size() - marker.size(), marker.data(), marker.size()) == 0;
}

// What a chunk of the stream is, judged by its end.
enum class dump_chunk_kind {
    data,         // samples (or device text before the start)
    start,        // ends in the start marker
    end,          // ends in the whole end marker, after n - 7 data bytes
    error,        // ends in the whole error marker
    split_end,    // completes an end marker whose first bytes ended the last full chunk
    split_error,  // the same for the error marker
};

// The last chunk when it was a full one without a marker, with room behind
// it for a short chunk that may complete a marker split over two reads.
struct dump_split_window {
    unsigned char bytes[dump_chunk_size + dump_marker_size - 1] = {};
    bool armed = false;  // the last chunk was a full data chunk
};

// Tells what the chunk is. A chunk shorter than a marker right after a full
// chunk is looked at behind it: the full chunk's end may hold the marker's
// first bytes.
dump_chunk_kind dump_classify(std::span<const unsigned char> chunk, dump_split_window *window)
{
    const bool armed = window->armed;
    window->armed = false;
    if (dump_ends_with(chunk, dump_start_marker))
        return dump_chunk_kind::start;
    if (chunk.size() >= dump_marker_size) {
        if (dump_ends_with(chunk, dump_end_marker))
            return dump_chunk_kind::end;
        if (dump_ends_with(chunk, dump_error_marker))
            return dump_chunk_kind::error;
        if (chunk.size() == dump_chunk_size) {
            std::memcpy(window->bytes, chunk.data(), dump_chunk_size);
            window->armed = true;
        }
        return dump_chunk_kind::data;
    }
    if (!armed)
        return dump_chunk_kind::data;
    std::memcpy(window->bytes + dump_chunk_size, chunk.data(), chunk.size());
    std::span<const unsigned char> joined(window->bytes, dump_chunk_size + chunk.size());
    if (dump_ends_with(joined, dump_end_marker))
        return dump_chunk_kind::split_end;
    if (dump_ends_with(joined, dump_error_marker))
        return dump_chunk_kind::split_error;
    return dump_chunk_kind::data;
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

// How many bytes at the end of a full chunk are the first bytes of the end
// or error marker: the rest of the marker may come with the next read.
size_t dump_marker_start(std::span<const unsigned char> chunk)
{
    for (size_t n = dump_marker_size - 1; n > 0; --n) {
        if (chunk.size() < n)
            continue;
        const unsigned char *tail = chunk.data() + chunk.size() - n;
        if (std::memcmp(tail, dump_end_marker, n) == 0 || std::memcmp(tail, dump_error_marker, n) == 0)
            return n;
    }
    return 0;
}

// How the stream loop ended.
enum class dump_outcome {
    finished,  // end marker after data: the dump is complete
    no_data,   // end marker before a single data byte
    failed,    // the message has been printed
};

// The output file of one dump: created by this run, closed on every way out.
struct dump_output {
    const char *path = nullptr;
    const char *shown = nullptr;  // the path as messages show it
    FILE *file = nullptr;
    struct stat created = {};  // which file this run created, to remove only that one
};

class dump_output_guard {
public:
    explicit dump_output_guard(dump_output *output) : output_(output) {}
    ~dump_output_guard()
    {
        if (output_->file != nullptr)
            std::fclose(output_->file);
    }
    dump_output_guard(const dump_output_guard &) = delete;
    dump_output_guard &operator=(const dump_output_guard &) = delete;

private:
    dump_output *output_;
};

// The port is non-blocking while the stream is read, so that bytes that are
// there are read without a wait before them (console_read_ready); its flags
// are as they were afterwards, for whatever is said to the device then.
class dump_nonblocking_guard {
public:
    explicit dump_nonblocking_guard(int fd) : fd_(fd), flags_(fcntl(fd, F_GETFL))
    {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0)
            (void)fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~dump_nonblocking_guard()
    {
        if (flags_ >= 0 && (flags_ & O_NONBLOCK) == 0)
            (void)fcntl(fd_, F_SETFL, flags_);
    }
    dump_nonblocking_guard(const dump_nonblocking_guard &) = delete;
    dump_nonblocking_guard &operator=(const dump_nonblocking_guard &) = delete;

private:
    int fd_;
    int flags_;
};

enum class dump_create_result { created, exists, failed };

// Creates the output file exclusively: never over an existing file, never
// through a symbolic link, dangling or not. Another run that got there
// first, after main's early test, is found here.
dump_create_result dump_create_output(dump_output *output)
{
    int fd = open(output->path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? dump_create_result::exists : dump_create_result::failed;
    if (fstat(fd, &output->created) != 0 || (output->file = fdopen(fd, "w+")) == nullptr) {
        close(fd);
        unlink(output->path);
        return dump_create_result::failed;
    }
    return dump_create_result::created;
}

// Closes the file and removes it, if the path still names the file that this
// run created and nothing was saved in it.
bool dump_remove_empty_output(dump_output *output)
{
    std::fclose(output->file);
    output->file = nullptr;
    struct stat now;
    if (lstat(output->path, &now) != 0 || now.st_dev != output->created.st_dev ||
        now.st_ino != output->created.st_ino || now.st_size != 0)
        return false;
    return unlink(output->path) == 0;
}

// The whole files of the tape, read while it plays, for a person at a
// terminal: each file's verdict as a line when the file ends, and a summary
// at the end. Off a terminal it does not run, and the output stays as it was.
struct dump_files {
    tape_files_state decoder;
    tape_report_summary summary;
    status_line *status;
};

// The bytes of the output file as they are written, read once for the status
// line and the file check: the header skipped and the samples paired by one
// reader, the half-waves of a dump of both edges joined into pulses as
// zolvik-dmp joins them. The last bytes of a full chunk that may yet be the
// first part of a marker split over two reads are held back until the next
// chunk tells: the file gives such bytes back, and a reader cannot un-read.
struct dump_reading {
    dump_sample_reader samples;
    dump_half_wave_joiner halves;
    bool both_edges = false;
    unsigned char held[dump_marker_size - 1] = {};
    size_t held_count = 0;
};

struct dump_stream {
    int fd;
    const char *port_name;  // as messages show it
    dump_output *output;
    int64_t total;
    struct timeval start;
    status_line *status;
    dump_files *files;  // nullptr when not on a terminal
    dump_reading reading;
    int64_t synced = 0;  // the total when the file last went to the disk
};

// A file of the tape is over: its verdict goes above the status line.
void dump_on_file(const tape_file_record &file, void *context)
{
    auto *files = static_cast<dump_files *>(context);
    char line[tape_report_line_max];
    tape_report_file_line(file, line, sizeof line);
    tape_report_add(files->summary, file);
    status_clear(files->status);
    std::fflush(stdout);
    std::fprintf(stderr, "File: %s\n", line);
}

// A pulse joined from two half-waves goes to the file decoder.
void dump_feed_pulse(dump_files *files, uint32_t ticks)
{
    tape_files_feed(files->decoder, std::span<const uint32_t>(&ticks, 1));
}

// Hands bytes that are in the file, following those handed on before, to the
// status line and the file decoder.
void dump_pass_on(dump_stream *s, std::span<const unsigned char> bytes)
{
    if (s->status->fd < 0)
        return;
    dump_reading &reading = s->reading;
    dump_files *files = s->files;
    status_line *status = s->status;
    dump_read_samples(reading.samples, bytes, [&reading, files, status](uint16_t sample) {
        status_sample(status, sample);
        if (files == nullptr)
            return;
        if (!reading.both_edges)
            tape_files_feed_sample(files->decoder, sample);
        else
            dump_join_half_wave(reading.halves, sample, [files](uint32_t ticks) { dump_feed_pulse(files, ticks); });
    });
    status_chunk(status, bytes.size());
}

// Hands on the bytes held back but their last `given_back` ones, which the
// file gave back as the first part of a marker.
void dump_release_held(dump_stream *s, size_t given_back)
{
    dump_reading &reading = s->reading;
    const size_t keep = reading.held_count > given_back ? reading.held_count - given_back : 0;
    reading.held_count = 0;
    dump_pass_on(s, std::span<const unsigned char>(reading.held, keep));
}

// Bytes just written at the end of the file: what was held back before them
// is data after all; the first bytes of a marker that may end a full chunk
// are held back in turn.
void dump_pass_on_written(dump_stream *s, std::span<const unsigned char> bytes)
{
    dump_release_held(s, 0);
    const size_t hold = bytes.size() == dump_chunk_size ? dump_marker_start(bytes) : 0;
    dump_pass_on(s, bytes.first(bytes.size() - hold));
    std::memcpy(s->reading.held, bytes.data() + bytes.size() - hold, hold);
    s->reading.held_count = hold;
}

// The end of the tape: the files still open are reported, then the summary.
void dump_finish_files(dump_stream *s)
{
    dump_release_held(s, 0);
    if (s->files == nullptr || s->total <= static_cast<int64_t>(dump_header_size))
        return;
    dump_files *files = s->files;
    dump_join_end(s->reading.halves, [files](uint32_t ticks) { dump_feed_pulse(files, ticks); });
    tape_files_finish(s->files->decoder);
    char line[tape_report_summary_max];
    tape_report_summary_line(s->files->summary, s->files->decoder.cover, line, sizeof line);
    status_clear(s->status);
    std::fflush(stdout);
    std::fprintf(stderr, "Tape check: %s\n", line);
}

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
    if (s->total == 0)
        std::fprintf(stderr, "Lost the connection to the device on %s: dump stopped before any tape data came.\n",
                     s->port_name);
    else
        std::fprintf(stderr, "Lost the connection to the device on %s: dump stopped, %" PRId64 " bytes kept in %s.\n",
                 s->port_name, s->total, s->output->shown);
    return dump_outcome::failed;
}

dump_outcome dump_interrupted(const dump_stream *s)
{
    status_clear(s->status);
    if (s->total == 0)
        std::fputs("Interrupted: dump stopped before any tape data came.\n", stderr);
    else
        std::fprintf(stderr, "Interrupted: dump stopped, %" PRId64 " bytes kept in %s.\n", s->total, s->output->shown);
    return dump_outcome::failed;
}

// The marker's first bytes came at the end of the last full chunk and were
// written with it: the file is cut back to the last byte before the marker.
bool dump_take_back(dump_stream *s, size_t back)
{
    FILE *file = s->output->file;
    if (s->total < static_cast<int64_t>(back) || std::fseek(file, -static_cast<long>(back), SEEK_CUR) != 0 ||
        std::fflush(file) != 0 || ftruncate(fileno(file), std::ftell(file)) != 0)
        return false;
    s->total -= static_cast<int64_t>(back);
    return true;
}

// Writes a chunk of the tape and hands it to the interception and the status.
bool dump_write(dump_stream *s, std::span<const unsigned char> chunk, intercept_state *names)
{
    s->total += static_cast<int64_t>(chunk.size());
    if (std::fwrite(chunk.data(), 1, chunk.size(), s->output->file) != chunk.size()) {
        status_clear(s->status);
        std::fprintf(stderr, "Error writing data to file %s.\n", s->output->shown);
        return false;
    }
    intercept_chunk(names, chunk.data(), chunk.size(), stdout);
    dump_pass_on_written(s, chunk);
    return true;
}

// The end marker: the data bytes before it in the chunk are kept.
dump_outcome dump_end(dump_stream *s, std::span<const unsigned char> chunk, bool started)
{
    std::printf("Finished!\n");
    size_t data = chunk.size() - dump_marker_size;
    if (!started)
        return dump_outcome::no_data;  // device text before the tape started: not tape data
    s->total += static_cast<int64_t>(data);
    if (data > 0 && std::fwrite(chunk.data(), 1, data, s->output->file) != data) {
        std::fprintf(stderr, "Error flushing trailing data (%lu bytes) to file %s.\n", static_cast<unsigned long>(data),
                     s->output->shown);
        return dump_outcome::failed;
    }
    dump_pass_on_written(s, chunk.first(data));
    return s->total > 0 ? dump_outcome::finished : dump_outcome::no_data;
}

// A split end or error marker: the bytes of its first part come out of the
// file either way, so that the file never holds marker bytes.
dump_outcome dump_split_marker(dump_stream *s, size_t n, bool end)
{
    size_t back = dump_marker_size - n;
    bool cut = dump_take_back(s, back);
    dump_release_held(s, back);
    if (!end) {
        // The split error marker is reported on standard output while the
        // whole one goes to standard error: scripts that read either stream
        // have always seen it so, and it stays.
        std::puts("Dumping error reported by the device!");
        return dump_outcome::failed;
    }
    if (!cut) {
        std::fputs("Last file operation failed!\n", stderr);
        return dump_outcome::failed;
    }
    std::printf("Finished!\n");
    return s->total > 0 ? dump_outcome::finished : dump_outcome::no_data;
}

// No data for a read time-out: the tape is stopped or silent. What the file
// buffer holds goes to the disk now, through the system's cache too, so
// that a crash or power cut costs at most the last half second of a playing
// tape. Only when something was written since the last time: a stopped tape
// costs no sync every half second.
bool dump_idle(dump_stream *s)
{
    if (dump_port_hung_up(s->fd))
        return false;
    if (s->total != s->synced) {
        std::fflush(s->output->file);
        (void)fdatasync(fileno(s->output->file));
        s->synced = s->total;
    }
    status_waiting(s->status, "waiting");
    return true;
}

void dump_start(dump_stream *s)
{
    status_clear(s->status);
    std::printf("OK.\n");
    std::fflush(stdout);
    gettimeofday(&s->start, nullptr);
    status_started(s->status);
}

// Reads the stream until the end or error marker, a file error, a lost port
// or a stop signal.
dump_outcome dump_stream_loop(dump_stream *s)
{
    unsigned char chunk[dump_chunk_size];
    dump_split_window window;
    bool started = false;
    intercept_state names;
    intercept_init(&names);
    names.on_report = dump_on_name;
    names.report_context = s->status;
    const dump_nonblocking_guard nonblocking(s->fd);

    for (;;) {
        if (stop_requested() != 0)
            return dump_interrupted(s);
        ssize_t got = console_read_ready(s->fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (got == 0 && !dump_idle(s)))
            return dump_lost(s);
        if (got == 0)
            continue;
        std::span<const unsigned char> data(chunk, static_cast<size_t>(got));
        dump_chunk_kind kind = dump_classify(data, &window);
        if (kind != dump_chunk_kind::data)
            status_clear(s->status);
        switch (kind) {
        case dump_chunk_kind::start:
            dump_start(s);
            started = true;
            break;
        case dump_chunk_kind::end:
            return dump_end(s, data, started);
        case dump_chunk_kind::error:
            std::fputs("Dumping error reported by the device!\n", stderr);
            return dump_outcome::failed;
        case dump_chunk_kind::split_end:
        case dump_chunk_kind::split_error:
            return dump_split_marker(s, data.size(), kind == dump_chunk_kind::split_end);
        case dump_chunk_kind::data:
            if (started && !dump_write(s, data, &names))
                return dump_outcome::failed;
            break;
        }
    }
}

// Shows the seconds spent waiting for the console's prompt.
void dump_waiting_for_device(void *context)
{
    status_waiting(static_cast<status_line *>(context), "waiting for the device");
}

// Synchronises with the console's prompt; false after saying why not.
bool dump_synch(int fd, unsigned char *buffer, size_t size, int32_t *idle_ticks, status_line *status)
{
    status_note(status, "(waiting for the device)");
    const console_idle waiting = {dump_waiting_for_device, status};
    int result = console_synch_with_device_watched(fd, buffer, size, idle_ticks, &waiting);
    status_clear(status);
    if (result == CONSOLE_SUCCESS)
        return true;
    std::fputs(result == CONSOLE_TIMEOUT ? "Timed out synchronizing with device.\n"
                                         : "Error synchronizing with device.\n",
               stderr);
    return false;
}

// Opens the output file; false after saying why not.
bool dump_open_output(dump_output *output)
{
    switch (dump_create_output(output)) {
    case dump_create_result::created:
        return true;
    case dump_create_result::exists:
        std::fprintf(stderr, "Output file \"%s\" exists.\n", output->shown);
        return false;
    case dump_create_result::failed:
        break;
    }
    std::fprintf(stderr, "Unable to open file %s for writing.\n", output->shown);
    return false;
}

// The end of a dump that wrote nothing: the empty file this run created goes,
// so that a retry with the same name is not refused.
void dump_discard_empty(dump_output *output, dump_outcome outcome)
{
    if (outcome == dump_outcome::no_data)
        std::fputs("No tape data came from the device: nothing was saved.\n", stderr);
    if (dump_remove_empty_output(output))
        std::fprintf(stderr, "Removed the empty file %s.\n", output->shown);
}

// Sends the sampling command and checks its echo; false after saying why not.
bool dump_send_sampling_command(int fd, unsigned char *buffer, size_t size, int mode, int machine_type,
                                int video_standard, int32_t *idle_ticks)
{
    char command[32];
    std::snprintf(command, sizeof command, "u %d %d %d%s", mode, machine_type, video_standard, szConsoleCommandTail);
    int result = console_execute_command(fd, buffer, size, command, idle_ticks);
    if (result == CONSOLE_SUCCESS)
        return true;
    std::puts(result == CONSOLE_TIMEOUT ? "Timed out sending commands to device." : "Error sending commands to device.");
    return false;
}

// The file decoder of the dump, in static storage: its 300 KiB cost nothing
// until a dump on a terminal first touches them, and the tool runs one dump.
dump_files dump_files_storage;

// The file decoder of a dump on a terminal; nullptr off a terminal.
dump_files *dump_files_for(status_line *status, int machine_type, int video_standard)
{
    if (status->fd < 0)
        return nullptr;
    dump_files *files = &dump_files_storage;
    files->summary = tape_report_summary{};
    tape_files_init(files->decoder, static_cast<tape_machine>(machine_type), static_cast<tape_video>(video_standard),
                    dump_on_file, files);
    files->status = status;
    return files;
}

// Closes the output file and prints the totals of a finished dump. Returns
// dump_tape's result.
int dump_complete(dump_stream *s, dump_outcome outcome)
{
    dump_output *output = s->output;
    if (s->total == 0) {
        dump_discard_empty(output, outcome);
        return 0;
    }
    // A file whose buffered data cannot reach the disk is not a finished dump.
    int closed = std::fclose(output->file);
    output->file = nullptr;
    if (closed != 0 && outcome == dump_outcome::finished) {
        std::fprintf(stderr, "Error writing data to file %s.\n", output->shown);
        return 0;
    }
    if (outcome != dump_outcome::finished)
        return 0;
    std::printf("Total bytes saved: %" PRId64 ".\n", s->total);
    dump_print_elapsed(&s->start);
    return 1;
}

}  // namespace

int dump_tape(int fd, const char *port_name, const char *output_path, int machine_type,
              int video_standard, int first_edge, int single_edge, int timeout_seconds)
{
    int32_t idle_ticks = console_ticks_for_seconds(timeout_seconds);
    unsigned char buffer[dump_chunk_size];

    status_line status;
    status_init(&status, STDERR_FILENO);
    if (!dump_synch(fd, buffer, sizeof buffer, &idle_ticks, &status))
        return 0;

    // The names as the messages show them, control bytes escaped.
    const user_text shown_port = user_text_shown(port_name);
    const user_text shown_output = user_text_shown(output_path);
    dump_output output;
    output.path = output_path;
    output.shown = shown_output.text;
    if (!dump_open_output(&output))
        return 0;
    dump_output_guard closing(&output);

    int mode = (first_edge != 1 ? 1 : 0) | (single_edge != 1 ? 2 : 0);
    if (!dump_send_sampling_command(fd, buffer, sizeof buffer, mode, machine_type, video_standard, &idle_ticks)) {
        dump_discard_empty(&output, dump_outcome::failed);
        return 0;
    }

    std::printf("Reading data from %s.\n", shown_port.text);
    const int prompt_length = std::printf("Press PLAY on tape... ");
    std::fflush(stdout);

    status_init(&status, STDERR_FILENO);  // the wait for PLAY starts now
    // The count of seconds stands behind the prompt when both streams share a
    // terminal; it is cut to what is left of the row.
    if (isatty(STDOUT_FILENO))
        status_set_column(&status, prompt_length > 0 ? prompt_length : 0);
    dump_files *files = dump_files_for(&status, machine_type, video_standard);
    dump_stream stream = {fd, shown_port.text, &output, 0, {}, &status, files, {}};
    // The file decoder reads whole pulses: those of a dump of both edges are
    // joined from its half-waves.
    stream.reading.both_edges = single_edge != 1;
    // Without a start marker the elapsed time runs from here.
    gettimeofday(&stream.start, nullptr);

    dump_outcome outcome;
    {
        stop_signals_guard stop_signals;
        outcome = dump_stream_loop(&stream);
    }
    dump_finish_files(&stream);

    return dump_complete(&stream, outcome);
}
