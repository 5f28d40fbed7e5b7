// The communication port: open it for this tool alone, put it into raw mode
// with a read time-out, and give it back as it was found.
#pragma once

#include <termios.h>

// Why a port could not be opened for this tool alone.
enum class serial_open_result {
    opened,
    cannot_open,  // open(2) failed; errno says why
    in_use,       // another program holds the port (its lock or its exclusive mode)
};

// An open port and the terminal settings it had before this tool changed them.
struct serial_port {
    int fd = -1;
    struct termios saved = {};
    bool has_saved = false;
};

// Opens the port read-write, never as the controlling terminal and never into
// a program the tool starts, then takes it exclusively: a non-blocking flock,
// which every well-behaved serial program also takes, and TIOCEXCL, so that
// nobody else (root aside) can open it while the tool has it. Nothing is read
// or flushed: the device's greeting arrives right after the open.
[[nodiscard]] serial_open_result serial_open_exclusive(const char *path, serial_port *port);

// Raw mode, VMIN 0 and VTIME of timeout_ms / 100 tenths of a second: a read
// returns as soon as data is there, or with nothing after the time-out. The
// settings found are kept for serial_close. Returns 1 on success.
[[nodiscard]] int serial_configure_port(serial_port *port, int timeout_ms);

// Puts back the settings found, gives up the exclusive mode and the lock, and
// closes the port. Safe to call on a port that is not open.
void serial_close(serial_port *port);

// Closes the port when the scope that opened it ends, on every way out.
class serial_port_guard {
public:
    explicit serial_port_guard(serial_port *port) : port_(port) {}
    ~serial_port_guard() { serial_close(port_); }
    serial_port_guard(const serial_port_guard &) = delete;
    serial_port_guard &operator=(const serial_port_guard &) = delete;

private:
    serial_port *port_;
};
