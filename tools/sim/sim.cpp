/*
 * Simulates a serial dump device on a pseudo-terminal for a host program under test. sim_run opens
 * the pty, and sim_serve waits for the host and runs a console that echoes typed lines. A "u" line
 * serves a dump: the start marker, the payload in blocks, and an end marker in one of several
 * forms. A "b" line stops the device. Options inject faults: a restart, a hang-up, a missing or
 * failing end marker, small chunks and tape-speed pacing. A sim_session carries the pty, the
 * options, the result being filled and the streaming progress through these calls.
 */
#include "sim.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const char sim_greeting[] = "\r\nZOLVIK Console. Firmware v2.4\r\n> ";
const char sim_line_end[] = "\r\n";
const char sim_prompt[] = "> ";
const char sim_unknown[] = "Unknown command.\r\n> ";

const unsigned char sim_start_marker[4] = {'O', 'K', '\r', '\n'};
const unsigned char sim_ok_marker[7] = {'O', 'K', '!', '\r', '\n', '>', ' '};
const unsigned char sim_ko_marker[7] = {'K', 'O', '!', '\r', '\n', '>', ' '};
constexpr size_t sim_marker_size = sizeof sim_ok_marker;
constexpr unsigned char sim_restart_filler = '.';
constexpr size_t sim_block = SIM_PTY_BLOCK;

// How long the console waits for input before it looks whether the host is
// still there.
constexpr int sim_idle_ms = 100;

// Per-session state shared by every step, reset to zero by sim_serve.
struct sim_session {
    sim_pty *pty;
    const sim_options *opt;
    sim_result *res;
    int timeout_ms;

    // The dump being streamed.
    const unsigned char *payload;
    size_t size;
    // Blocks sent, with partial blocks rounded up; this triggers the restart fault.
    size_t blocks_sent;
    bool restarted;
    struct timespec start;          // when the tape started, for tape-speed pacing
    // 2 MHz counts of payload[0, paced_to), summed incrementally so each pace call scans only the
    // new bytes.
    unsigned long long paced_counts;
    size_t paced_to;
};

void sim_record(sim_result *res, const unsigned char *data, size_t size)
{
    // host_total counts every byte, but only the first SIM_RECORD_SIZE bytes are kept. Once the
    // store is full, later calls copy nothing.
    res->host_total += size;
    size_t room = SIM_RECORD_SIZE - res->host_count;
    size_t keep = size < room ? size : room;
    std::memcpy(res->host_bytes + res->host_count, data, keep);
    res->host_count += keep;
}

// Records whatever the host has written and the console has not read.
void sim_collect_input(sim_session *s)
{
    unsigned char in[256];
    for (;;) {
        size_t got = 0;
        // The zero timeout drains only what is already queued, and stops at the first empty read
        // or error.
        if (sim_pty_read_host(s->pty, in, sizeof in, &got, 0) != sim_status::ok || got == 0)
            return;
        sim_record(s->res, in, got);
    }
}

// Waits ms milliseconds, as a device waits for the user, but notices a host
// that goes away meanwhile.
sim_status sim_pause(sim_session *s, int ms)
{
    long long left_ms = ms;
    while (left_ms > 0) {
        // The wait runs in steps of at most 50 ms, and host presence is checked after each one.
        // For example, 120 ms is slept as 50, 50 and 20.
        long long step = left_ms < 50 ? left_ms : 50;
        struct timespec pause = {0, static_cast<long>(step) * 1000000L};
        nanosleep(&pause, nullptr);
        left_ms -= step;
        if (!sim_pty_host_present(s->pty, s->pty->host_pid))
            return sim_status::host_left;
    }
    return sim_status::ok;
}

// At tape speed, bytes up to payload offset `to` may go out only once the
// tape has played their samples.
void sim_pace(sim_session *s, size_t to)
{
    // Without tape speed, or when this range was already paced, no wait is needed.
    if (!s->opt->tape_speed || to <= s->paced_to)
        return;
    s->paced_counts += sim_dump_counts(s->payload, s->size, s->paced_to, to);
    s->paced_to = to;
    // Due time is start plus counts times the whole nanoseconds per sample count.
    unsigned long long ns = s->paced_counts * (1000000000ULL / dump_sample_clock_hz);
    struct timespec due = s->start;
    due.tv_sec += static_cast<time_t>(ns / 1000000000ULL);
    due.tv_nsec += static_cast<long>(ns % 1000000000ULL);
    // Both nanosecond parts are below one second, so one carry normalises the sum.
    if (due.tv_nsec >= 1000000000L) {
        due.tv_sec += 1;
        due.tv_nsec -= 1000000000L;
    }
    // The wait uses an absolute deadline, so an interrupted sleep resumes toward the same time
    // without drifting.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

// The restart fault: once its number of blocks has gone out, a read that
// ends like a start marker but carries no payload.
sim_status sim_maybe_restart(sim_session *s)
{
    // The fault fires at most once, after restart_after_blocks blocks.
    if (!s->opt->restart || s->restarted || s->blocks_sent < s->opt->restart_after_blocks)
        return sim_status::ok;
    s->restarted = true;
    unsigned char chunk[sim_block];
    // A full block of filler ending in the start marker, so the host sees what looks like a new
    // stream start with no payload after it.
    std::memset(chunk, sim_restart_filler, sizeof chunk - sizeof sim_start_marker);
    std::memcpy(chunk + sizeof chunk - sizeof sim_start_marker, sim_start_marker, sizeof sim_start_marker);
    return sim_pty_send_chunk(s->pty, chunk, sizeof chunk, s->timeout_ms);
}

// Streams payload[from, to) in blocks, with the restart fault and tape-speed
// pacing when they apply.
sim_status sim_send_payload(sim_session *s, size_t from, size_t to)
{
    size_t pos = from;
    while (pos < to) {
        sim_status status = sim_maybe_restart(s);
        if (status != sim_status::ok)
            return status;
        size_t span = to - pos;
        // Block by block where something happens between blocks.
        bool restart_due = s->opt->restart && !s->restarted;
        // While tape speed or a pending restart applies, spans are cut to one block so pacing and
        // the restart check happen between blocks.
        if ((s->opt->tape_speed || restart_due) && span > sim_block)
            span = sim_block;
        // With a progress callback, spans are capped at SIM_RELEASE_SPAN so the callback sees
        // regular progress.
        if (s->opt->payload_sent != nullptr && span > SIM_RELEASE_SPAN)
            span = SIM_RELEASE_SPAN;
        const size_t chunk = s->opt->chunk_size;
        // A chunk size below one block switches to individual chunk sends of that size; otherwise
        // the span is streamed in one call.
        const bool small = chunk > 0 && chunk < sim_block;
        if (small && span > chunk)
            span = chunk;
        sim_pace(s, pos + span);
        status = small ? sim_pty_send_chunk(s->pty, s->payload + pos, span, s->timeout_ms)
                       : sim_pty_stream(s->pty, s->payload + pos, span, s->timeout_ms);
        if (status != sim_status::ok)
            return status;
        pos += span;
        // Rounded up: a span of one and a half blocks counts as two.
        s->blocks_sent += (span + sim_block - 1) / sim_block;
        s->res->payload_sent = pos;
        if (s->opt->payload_sent != nullptr)
            s->opt->payload_sent(pos, s->opt->sent_context);
    }
    return sim_status::ok;
}

// The device stays silent until the host goes, recording what it writes.
sim_status sim_stay_silent(sim_session *s)
{
    unsigned char in[256];
    for (;;) {
        size_t got = 0;
        sim_status status = sim_pty_read_host(s->pty, in, sizeof in, &got, sim_idle_ms);
        if (status != sim_status::ok)
            return status;
        if (got > 0)
            sim_record(s->res, in, got);
        else if (!sim_pty_host_present(s->pty, s->pty->host_pid))
            return sim_status::host_left;
    }
}

// The payload's end and the marker after it, in the form the options ask for.
sim_status sim_send_end(sim_session *s)
{
    const sim_options *opt = s->opt;
    // Any end_marker value other than ko sends the success marker.
    const unsigned char *marker = opt->end_marker == sim_end_marker::ko ? sim_ko_marker : sim_ok_marker;
    unsigned char chunk[sim_block + sim_marker_size];
    size_t last = 0;  // payload bytes that go out with the marker
    size_t head = 0;  // marker bytes in the same read
    switch (opt->end_form) {
    case sim_end_form::own_chunk:
        break;
    case sim_end_form::appended:
        // Appended puts the payload's last partial block, or a full block when the size is a
        // nonzero multiple of it, in the same read as all seven marker bytes. An empty payload
        // sends the marker alone.
        last = s->size % sim_block == 0 && s->size > 0 ? sim_block : s->size % sim_block;
        head = sim_marker_size;
        break;
    case sim_end_form::split:
        // The split point is clamped to 1 to 6. At least one marker byte therefore always follows
        // in a separate read, and last + head never exceeds one block.
        head = opt->end_split < 1 ? 1 : opt->end_split > 6 ? 6 : static_cast<size_t>(opt->end_split);
        last = s->size < sim_block - head ? s->size : sim_block - head;
        break;
    }

    // The payload before the tail goes out as usual. For own_chunk this is the whole payload, and
    // the marker follows in its own read.
    sim_status status = sim_send_payload(s, 0, s->size - last);
    // The restart fault can still fire between the payload body and the end.
    if (status == sim_status::ok)
        status = sim_maybe_restart(s);
    if (status != sim_status::ok)
        return status;
    if (head > 0) {
        sim_pace(s, s->size);
        std::memcpy(chunk, s->payload + s->size - last, last);
        std::memcpy(chunk + last, marker, head);
        status = sim_pty_send_chunk(s->pty, chunk, last + head, s->timeout_ms);
        if (status != sim_status::ok)
            return status;
        s->res->payload_sent = s->size;
    }
    // The remaining marker bytes go in their own read. For appended, head is the whole marker and
    // nothing is sent.
    if (head < sim_marker_size)
        status = sim_pty_send_chunk(s->pty, marker + head, sim_marker_size - head, s->timeout_ms);
    if (status == sim_status::ok)
        s->res->ended = true;
    return status;
}

// A "u" line: the start marker once the tape plays, the payload, the end.
sim_status sim_serve_dump(sim_session *s, const char *line)
{
    const sim_options *opt = s->opt;
    sim_result *res = s->res;
    res->saw_u = true;
    // Any field sscanf cannot parse keeps the 0 that sim_serve cleared it to.
    std::sscanf(line + 1, "%d %d %d", &res->mode, &res->machine, &res->video);

    // demo is a local buffer; s->payload points into it only while this call streams the whole
    // dump.
    unsigned char demo[SIM_DUMP_DEMO_MAX];
    s->payload = opt->payload;
    s->size = opt->payload_size;
    // The payload comes from the fixed option, else from the make_payload callback given the
    // requested mode, machine and video, else from the built-in demo.
    if (s->payload == nullptr && opt->make_payload != nullptr) {
        s->size = opt->make_payload(res->mode, res->machine, res->video, &s->payload, opt->payload_context);
    } else if (s->payload == nullptr) {
        s->size = sim_dump_demo(res->mode, res->machine, res->video, demo, sizeof demo);
        s->payload = demo;
    }
    res->payload_size = s->size;

    sim_status status = sim_status::ok;
    if (opt->before_play_text != nullptr)
        status = sim_pty_send_chunk(s->pty, opt->before_play_text, std::strlen(opt->before_play_text),
                                    s->timeout_ms);
    if (status == sim_status::ok)
        status = sim_pause(s, opt->play_delay_ms);
    if (status == sim_status::ok)
        status = sim_pty_send_chunk(s->pty, sim_start_marker, sizeof sim_start_marker, s->timeout_ms);
    if (status != sim_status::ok)
        return status;
    // Pacing is measured from the moment the start marker has gone out.
    clock_gettime(CLOCK_MONOTONIC, &s->start);

    if (opt->hang_up) {
        // The hang-up fault sends at most hang_up_after_bytes of payload, drains the pty and stops
        // with no end marker. hung_up is set only if that all succeeded.
        size_t until = opt->hang_up_after_bytes < s->size ? opt->hang_up_after_bytes : s->size;
        status = sim_send_payload(s, 0, until);
        if (status == sim_status::ok)
            status = sim_pty_drain(s->pty, s->timeout_ms);
        res->hung_up = status == sim_status::ok;
        return status;
    }
    if (opt->end_marker == sim_end_marker::none) {
        status = sim_send_payload(s, 0, s->size);
        // With no end marker, the device sends the payload and then waits silently until the host
        // leaves or an error occurs.
        if (status == sim_status::ok)
            status = sim_stay_silent(s);
        return status;
    }
    return sim_send_end(s);
}

// Appends text to the console's pending output.
void sim_put(char *out, size_t *n, size_t cap, const char *text, size_t size)
{
    // Text that does not fit in the remaining capacity is cut off.
    if (size > cap - *n)
        size = cap - *n;
    std::memcpy(out + *n, text, size);
    *n += size;
}

// The console: echoes and handles lines until a "u" dump or a "b" line ends
// the session, or the host goes.
sim_status sim_console(sim_session *s)
{
    const sim_options *opt = s->opt;
    sim_status status = sim_status::ok;
    // In silent mode, input is only recorded: there is no greeting, echo or command handling.
    if (!opt->silent) {
        status = sim_pty_write(s->pty, sim_greeting, sizeof sim_greeting - 1, s->timeout_ms);
        if (status != sim_status::ok)
            return status;
        s->res->greeted = true;
    }

    // SIM_LINE_MAX + 1 leaves room for the terminator written at carriage return.
    char line[SIM_LINE_MAX + 1];
    size_t length = 0;
    unsigned char in[256];
    // Echo and replies for one read are collected here and written once after the loop.
    char out[1024];
    for (;;) {
        size_t got = 0;
        status = sim_pty_read_host(s->pty, in, sizeof in, &got, sim_idle_ms);
        if (status != sim_status::ok)
            return status;
        if (got == 0) {
            if (!sim_pty_host_present(s->pty, s->pty->host_pid))
                return sim_status::host_left;
            continue;
        }
        sim_record(s->res, in, got);
        if (opt->silent)
            continue;

        size_t n = 0;
        for (size_t i = 0; i < got; ++i) {
            char c = static_cast<char>(in[i]);
            if (c == '\r') {
                line[length] = '\0';
                // Any non-empty line starting with 'b' counts, so "boot" also stops the device.
                // The echo collected so far goes out, but no line end.
                if (line[0] == 'b' && length > 0) {
                    // Straight to the bootloader: nothing more goes out.
                    s->res->saw_b = true;
                    return sim_pty_write(s->pty, out, n, s->timeout_ms);
                }
                if (opt->echo_text != nullptr)
                    sim_put(out, &n, sizeof out, opt->echo_text, std::strlen(opt->echo_text));
                else
                    sim_put(out, &n, sizeof out, sim_line_end, sizeof sim_line_end - 1);
                // Any non-empty line starting with 'u' serves a dump once its echo and line end
                // are written. The session ends with that dump.
                if (line[0] == 'u' && length > 0) {
                    status = sim_pty_write(s->pty, out, n, s->timeout_ms);
                    return status == sim_status::ok ? sim_serve_dump(s, line) : status;
                }
                // An empty line gets a fresh prompt, and any other line the unknown-command reply.
                if (length == 0)
                    sim_put(out, &n, sizeof out, sim_prompt, sizeof sim_prompt - 1);
                else
                    sim_put(out, &n, sizeof out, sim_unknown, sizeof sim_unknown - 1);
                length = 0;
            } else if (c >= 0x20 && c < 0x7F && length < SIM_LINE_MAX) {
                line[length++] = c;
                if (opt->echo_text == nullptr)
                    sim_put(out, &n, sizeof out, &c, 1);
            }
            // Line feeds, other control bytes and characters beyond the
            // line's room are neither kept nor echoed.
        }
        status = sim_pty_write(s->pty, out, n, s->timeout_ms);
        if (status != sim_status::ok)
            return status;
    }
}

}  // namespace

int sim_serve(sim_pty *pty, const sim_options *options, sim_result *result)
{
    std::memset(result, 0, sizeof *result);
    sim_session s = {};
    s.pty = pty;
    s.opt = options;
    s.res = result;
    // A nonpositive host_timeout_ms selects SIM_PTY_TIMEOUT_MS.
    s.timeout_ms = options->host_timeout_ms > 0 ? options->host_timeout_ms : SIM_PTY_TIMEOUT_MS;

    sim_status status = sim_pty_wait_host(pty, options->host_pid, options->open_timeout_ms);
    if (status == sim_status::ok) {
        result->host_pid = pty->host_pid;
        status = sim_console(&s);
    }
    // Input the host wrote after the console stopped reading is still recorded, whatever the
    // status.
    sim_collect_input(&s);
    // The pty's error text is copied only for timeouts and failures, not when the host simply
    // left.
    if (status == sim_status::timed_out || status == sim_status::failed)
        std::snprintf(result->error, sizeof result->error, "%s", pty->error);
    result->host_left = status == sim_status::host_left;
    sim_pty_close(pty);

    // The bootloader callback runs only after the pty is closed.
    if (result->saw_b && options->on_bootloader != nullptr)
        result->bootloader_status = options->on_bootloader(options->bootloader_context);
    // Returns 1 when the session ended normally or the host left, and 0 on timeout or failure.
    return status == sim_status::ok || status == sim_status::host_left ? 1 : 0;
}

int sim_run(const sim_options *options, sim_result *result)
{
    sim_pty pty;
    // When the pty cannot be opened, the result is cleared and carries only the open error.
    if (!sim_pty_open(&pty, options->link_path)) {
        std::memset(result, 0, sizeof *result);
        std::snprintf(result->error, sizeof result->error, "%s", pty.error);
        return 0;
    }
    return sim_serve(&pty, options, result);
}
