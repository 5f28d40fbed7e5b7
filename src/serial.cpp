#include "serial.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Raw mode with the read time-out, applied to settings read from the port.
void serial_make_raw(struct termios *tio, int timeout_ms)
{
    cfmakeraw(tio);
    // VMIN 0 with VTIME > 0: a read returns as soon as at least one byte is
    // there, or with nothing once the time-out has passed without data.
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = static_cast<cc_t>(timeout_ms / 100);
}

}  // namespace

serial_open_result serial_open_exclusive(const char *path, serial_port *port)
{
    port->has_saved = false;
    port->fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port->fd < 0)
        return errno == EBUSY ? serial_open_result::in_use : serial_open_result::cannot_open;
    if (flock(port->fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(port->fd);
        port->fd = -1;
        errno = error;
        return error == EWOULDBLOCK ? serial_open_result::in_use : serial_open_result::cannot_open;
    }
    // Not every port is a terminal that knows the exclusive mode (a plain
    // file in a test, a pipe): the lock alone then keeps other users out.
    (void)ioctl(port->fd, TIOCEXCL);
    return serial_open_result::opened;
}

int serial_configure_port(serial_port *port, int timeout_ms)
{
    struct termios tio;
    if (tcgetattr(port->fd, &tio) != 0)
        return 0;
    port->saved = tio;
    port->has_saved = true;
    serial_make_raw(&tio, timeout_ms);
    return tcsetattr(port->fd, TCSANOW, &tio) == 0 ? 1 : 0;
}

void serial_close(serial_port *port)
{
    if (port->fd < 0)
        return;
    // A port that has gone (the device unplugged) refuses both; there is
    // nothing left to put back then.
    if (port->has_saved)
        (void)tcsetattr(port->fd, TCSANOW, &port->saved);
    (void)ioctl(port->fd, TIOCNXCL);
    close(port->fd);  // the lock goes with the last descriptor
    port->fd = -1;
    port->has_saved = false;
}
