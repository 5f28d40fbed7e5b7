// The device's end of a pseudo-terminal: the master side, a symlink to the
// slave for the host to open, and the means to make a chunk of output reach
// the host as exactly one of its reads.
//
// A chunk arrives as one read only if the host has read everything written
// before it when it is written, and has read it before anything follows. The
// kernel's count of unread bytes in the slave misses the bytes still on their
// way through the pty, so the host's own count of bytes read, rchar in
// /proc/<pid>/io, is what is watched; a poll of the slave, which lets bytes in
// transit arrive, tells whether anything is left unread. This needs the host
// to be another process and to read nothing but the port while chunks go out.
#pragma once

#include <cstddef>
#include <sys/types.h>

enum class [[nodiscard]] sim_status {
    ok,
    host_left,  // the host closed the port or ended
    timed_out,  // the host did not open, configure or read the port in time
    failed,     // a system call failed or the pty is not open
};

enum {
    SIM_PTY_BLOCK = 64,            // the device's block and the host's read size
    SIM_PTY_WINDOW = 2048,         // most bytes left unread while streaming
    SIM_PTY_TIMEOUT_MS = 10000,    // a good default for how long the host may stall
};

struct sim_pty {
    int master_fd;                        // the device's end; -1 when closed
    int slave_fd;                         // held open to watch input and termios
    char slave_path[64];                  // "/dev/pts/N"
    char link_path[256];                  // the symlink to slave_path; "" when none
    pid_t host_pid;                       // 0 until a host is attached
    int host_io_fd;                       // /proc/<host_pid>/io, or -1
    unsigned long long host_rchar_base;   // the host's rchar less the bytes of ours it had read, when
                                          // it was attached or last had read them all
    unsigned long long host_read;         // bytes of ours the host has read, last seen
    unsigned long long written;           // bytes written to the master
    char error[160];                      // why the last call failed
    // Asked in every wait; true ends it with sim_status::failed ("stopped"),
    // so that a program can stop on a signal whose handler only notes it.
    // Null: never.
    bool (*stopped)();
};

// Opens a pty, keeps both ends, and points link_path (unless nullptr) at the
// slave, replacing an old symlink there but no other kind of file. Returns 1,
// or 0 with pty->error set and nothing left open.
int sim_pty_open(sim_pty *pty, const char *link_path);

// Hangs up: removes the link (if it still points at this pty) and closes
// every descriptor. The host then reads 0 bytes at once, with POLLHUP. Safe to
// call more than once.
void sim_pty_close(sim_pty *pty);

// For a process forked after sim_pty_open that plays the host: closes its
// copies of the device's descriptors, which would otherwise keep the pty from
// hanging up. Leaves the link alone.
void sim_pty_forget(sim_pty *pty);

// True once the host has configured the port (the slave has left canonical
// mode, as cfmakeraw does).
bool sim_pty_host_configured(const sim_pty *pty);

// A process other than this one that holds the slave open, or 0.
pid_t sim_pty_find_host(const sim_pty *pty);

// True while the process pid holds the slave open.
bool sim_pty_host_present(const sim_pty *pty, pid_t pid);

// Takes pid as the host whose reads are counted from now on, assuming that
// it has read all that was written before (true when nothing was). Its reads
// of anything else must not overlap a chunk. sim_status::host_left when its
// /proc/<pid>/io cannot be read.
sim_status sim_pty_attach_host(sim_pty *pty, pid_t pid);

// Waits until the host has configured the port, then attaches pid, or when
// pid is 0 the process found holding the slave. timeout_ms <= 0 waits for
// ever for the configuration.
sim_status sim_pty_wait_host(sim_pty *pty, pid_t pid, int timeout_ms);

// Waits until the host has read every byte written so far. Gives up with
// sim_status::timed_out when the host reads nothing for timeout_ms, and with
// sim_status::host_left when it has gone with bytes unread (a host that read them all
// and then went gives sim_status::ok).
sim_status sim_pty_drain(sim_pty *pty, int timeout_ms);

// Writes all bytes at once, without waiting for the host.
sim_status sim_pty_write(sim_pty *pty, const void *data, size_t size, int timeout_ms);

// Writes data so that one read of the host returns exactly these bytes:
// waits for the host to read everything before, writes, and waits for the
// host to read the chunk. size must not exceed what the host reads at once.
sim_status sim_pty_send_chunk(sim_pty *pty, const void *data, size_t size, int timeout_ms);

// Streams data in SIM_PTY_BLOCK-byte blocks, each one read of the host,
// keeping at most SIM_PTY_WINDOW bytes unread; a shorter last block goes out
// as a chunk of its own. Returns once the last block is written (a short one:
// once it is read).
sim_status sim_pty_stream(sim_pty *pty, const void *data, size_t size, int timeout_ms);

// Reads what the host has written, up to cap bytes, waiting at most
// timeout_ms for the first byte. *got is 0 after a time-out (still sim_status::ok).
sim_status sim_pty_read_host(sim_pty *pty, void *buf, size_t cap, size_t *got, int timeout_ms);
