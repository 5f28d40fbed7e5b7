// The device emulator: plays the tape sampler's console on a pseudo-terminal
// for one host session, with faults on demand for tests.
//
// Typical use from a test:
//
//     sim_options opt = {};
//     opt.link_path = "/tmp/x/ttyZOLVIK0";
//     sim_pty pty;
//     sim_result res;
//     if (!sim_pty_open(&pty, opt.link_path)) ... pty.error
//     std::thread device([&] { sim_serve(&pty, &opt, &res); });
//     ... run the host against opt.link_path ...
//     device.join();
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "sim_dump.h"
#include "sim_pty.h"

enum {
    SIM_RECORD_SIZE = 4096,  // bytes of the host's input kept in a result
    SIM_LINE_MAX = 31,       // characters of a line the console keeps and echoes
    SIM_RELEASE_SPAN = 1 << 20,  // payload bytes between calls of payload_sent
};

// What ends the stream of a dump.
enum class sim_end_marker {
    ok,    // "OK!\r\n> ": sampling ended normally
    ko,    // "KO!\r\n> ": the device reports a failed dump
    none,  // nothing: the stream stops and the device stays silent
};

// How the end marker goes out.
enum class sim_end_form {
    own_chunk,  // alone, as one read of the host
    appended,   // behind the payload's last block, in the same read
    split,      // its first end_split bytes close a full 64-byte read that
                // ends the payload; the rest is the next read
};

struct sim_options {
    const char *link_path;          // where the host finds the port (sim_run only)
    const unsigned char *payload;   // the dump's bytes after the start marker;
    size_t payload_size;            // nullptr: the built-in demo for the "u" line's values
    int play_delay_ms;              // from the "u" line's echo to the start marker
    bool tape_speed;                // stream at the tape's own pace, not as fast as possible
    pid_t host_pid;                 // the host process; 0: the one found holding the port
    int open_timeout_ms;            // wait for the host to open the port; <= 0: for ever
    int host_timeout_ms;            // longest the host may stall reading; 0: SIM_PTY_TIMEOUT_MS
    size_t chunk_size;              // 1..63: the payload goes out in reads of this many bytes, each
                                    // a read of its own (a slow link); 0: in full 64-byte blocks

    // Faults.
    bool silent;                    // never greet, never answer
    const char *echo_text;          // sent instead of each line's echo (its line end included)
    const char *before_play_text;   // a read of its own between the echo and the start marker
    bool restart;                   // insert 60 filler bytes and "OK\r\n" as one read
    size_t restart_after_blocks;    //   after this many 64-byte payload blocks
    bool hang_up;                   // close the port in the middle of the stream
    size_t hang_up_after_bytes;     //   once this many payload bytes are read
    sim_end_marker end_marker;
    sim_end_form end_form;
    int end_split;                  // 1..6 marker bytes in the last full read (sim_end_form::split)

    // Called on a "b" line, after the console has hung up; its result goes to
    // bootloader_status. This is where a bootloader emulator can take over.
    int (*on_bootloader)(void *context);
    void *bootloader_context;

    // Builds the payload of a "u" line when payload is nullptr: stores its
    // address and returns its size. nullptr: the built-in demo.
    size_t (*make_payload)(int mode, int machine, int video, const unsigned char **payload, void *context);
    void *payload_context;
    // Called as the payload goes out, at least every SIM_RELEASE_SPAN bytes,
    // with the bytes of it sent so far: a payload mapped from a file lets
    // them go, so that memory stays the same whatever the file's length.
    // nullptr: not called.
    void (*payload_sent)(size_t sent, void *context);
    void *sent_context;
};

struct sim_result {
    unsigned char host_bytes[SIM_RECORD_SIZE];  // what the host wrote, in order
    size_t host_count;                          // bytes kept in host_bytes
    size_t host_total;                          // bytes the host wrote in all
    pid_t host_pid;                             // the host that was served, 0 if none
    bool greeted;                               // greeting and prompt went out
    bool saw_u;                                 // a "u" line started a dump
    int mode, machine, video;                   //   with these values
    size_t payload_size;                        // bytes of the dump's payload
    size_t payload_sent;                        // of those, how many went out
    bool ended;                                 // the end or error marker was read
    bool hung_up;                               // the hang-up fault ended the stream
    bool saw_b;                                 // a "b" line left the console
    int bootloader_status;                      // what on_bootloader returned
    bool host_left;                             // the host went before the session ended
    char error[160];                            // why the emulator failed; "" if it did not
};

// Serves one session on a pty opened with sim_pty_open: waits for the host to
// configure the port, greets it, runs the console until a dump ends, a "b"
// line, a fault or the host's leaving ends the session, and hangs up (the
// link is removed, the pty closed). Returns 1, or 0 when the emulator itself
// failed (result->error says why; the host stalling counts as that).
int sim_serve(sim_pty *pty, const sim_options *options, sim_result *result);

// sim_pty_open on options->link_path, then sim_serve.
int sim_run(const sim_options *options, sim_result *result);
