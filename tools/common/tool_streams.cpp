#include "tool_streams.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "std_streams.h"

namespace {

// errno of the first failed flush of standard output.
int tool_streams_error = 0;

}  // namespace

bool tool_streams_start(const char *program)
{
    // A file size limit (ulimit -f) makes a write fail with EFBIG, which the
    // program reports as it does a full disk, instead of ending it without a
    // word and with a file half written.
    signal(SIGXFSZ, SIG_IGN);
    if (std_streams_ensure_open())
        return true;
    fprintf(stderr, "%s: cannot open /dev/null for a closed standard stream: %s\n", program, strerror(errno));
    return false;
}

void tool_streams_flush()
{
    errno = 0;
    if (fflush(stdout) != 0 && tool_streams_error == 0)
        tool_streams_error = errno != 0 ? errno : EIO;
}

int tool_streams_finish(const char *program, int status)
{
    tool_streams_flush();
    errno = 0;
    if (std_streams_close_stdout())
        return status;
    int error = tool_streams_error != 0 ? tool_streams_error : errno != 0 ? errno : EIO;
    fprintf(stderr, "%s: standard output: %s\n", program, strerror(error));
    return 1;
}
