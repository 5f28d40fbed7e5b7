#include "serial.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int serial_open_port(const char *path, int *fd)
{
    *fd = open(path, O_RDWR);
    return *fd >= 0 ? 1 : 0;
}

int serial_configure_port(int fd, int timeout_ms)
{
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return 0;

    cfmakeraw(&tio);
    // VMIN 0 with VTIME > 0: a read returns as soon as at least one byte is
    // there, or with nothing once the time-out has passed without data.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = static_cast<cc_t>(timeout_ms / 100);

    return tcsetattr(fd, TCSANOW, &tio) == 0 ? 1 : 0;
}

void serial_close(int fd)
{
    close(fd);
}
