#include "std_streams.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

bool std_streams_ensure_open()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open returns the lowest free number, which is fd itself: the
        // descriptors below it are open by now.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0)
                close(opened);
            return false;
        }
    }
    return true;
}

bool std_streams_close_stdout()
{
    bool had_error = std::ferror(stdout) != 0;
    bool closed = std::fclose(stdout) == 0;
    return !had_error && closed;
}
