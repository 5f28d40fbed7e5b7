#include "sim_pty.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "deadline.h"

namespace {

// Waits between looks at the host start short and grow to this, so that a
// quick host is not kept waiting and a slow one costs little CPU.
constexpr long sim_pty_nap_first_us = 20;
constexpr long sim_pty_nap_last_us = 1000;
// How often a host that reads nothing is checked for still being there.
constexpr long long sim_pty_presence_ms = 50;
// How long a configured port may stay without a process found holding it.
constexpr long long sim_pty_find_ms = 2000;

void sim_pty_fail(sim_pty *pty, const char *format, ...) __attribute__((format(printf, 2, 3)));

void sim_pty_fail(sim_pty *pty, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(pty->error, sizeof pty->error, format, args);
    va_end(args);
}

// A stop asked for by the program: the wait in progress ends.
bool sim_pty_stop_asked(sim_pty *pty)
{
    if (pty->stopped == nullptr || !pty->stopped())
        return false;
    std::snprintf(pty->error, sizeof pty->error, "stopped");
    return true;
}

void sim_pty_nap(long *us)
{
    struct timespec pause = {0, *us * 1000};
    nanosleep(&pause, nullptr);
    *us = *us * 2 > sim_pty_nap_last_us ? sim_pty_nap_last_us : *us * 2;
}

void sim_pty_close_fd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// The host's rchar (bytes returned by all its reads), from /proc/<pid>/io.
bool sim_pty_read_rchar(int io_fd, unsigned long long *rchar)
{
    char text[256];
    ssize_t n = pread(io_fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char *field = std::strstr(text, "rchar:");
    if (field == nullptr)
        return false;
    *rchar = std::strtoull(field + 6, nullptr, 10);
    return true;
}

// Updates pty->host_read from the host's rchar; false when the host is gone.
bool sim_pty_update_host_read(sim_pty *pty)
{
    unsigned long long rchar = 0;
    if (pty->host_io_fd < 0 || !sim_pty_read_rchar(pty->host_io_fd, &rchar))
        return false;
    pty->host_read = rchar > pty->host_rchar_base ? rchar - pty->host_rchar_base : 0;
    return true;
}

// Whether the slave holds bytes that nobody has read. When the slave has no
// input to report, polling it first lets the bytes still on their way
// through the pty arrive, so the count that follows includes them. (Poll
// alone could miss a few bytes when the host waits for more than one.)
bool sim_pty_slave_has_input(const sim_pty *pty)
{
    struct pollfd p = {pty->slave_fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0)
        return true;
    int pending = 0;
    return ioctl(pty->slave_fd, FIONREAD, &pending) == 0 && pending > 0;
}

bool sim_pty_ready(sim_pty *pty)
{
    if (pty->master_fd < 0) {
        sim_pty_fail(pty, "the pty is not open");
        return false;
    }
    if (pty->host_pid <= 0) {
        sim_pty_fail(pty, "no host is attached to %s", pty->slave_path);
        return false;
    }
    return true;
}

// Waits until at most limit bytes written are unread by the host (and, for a
// limit of 0, the slave holds nothing unread either). The wait is cut short
// when the host reads nothing for timeout_ms or has gone.
sim_status sim_pty_wait_unread(sim_pty *pty, unsigned long long limit, int timeout_ms)
{
    if (!sim_pty_ready(pty))
        return sim_status::failed;
    // Enough room by what the host was last seen to have read: no need to look.
    if (limit > 0 && pty->written - pty->host_read <= limit)
        return sim_status::ok;

    long nap = sim_pty_nap_first_us;
    long long now = clock_now_ms();
    long long deadline = now + timeout_ms;
    long long next_presence = now + sim_pty_presence_ms;
    unsigned long long seen = pty->host_read;
    for (;;) {
        if (sim_pty_stop_asked(pty))
            return sim_status::failed;
        if (!sim_pty_update_host_read(pty)) {
            // The host has ended. Since this process holds the slave open,
            // bytes it did not read are still there.
            if (!sim_pty_slave_has_input(pty)) {
                pty->host_read = pty->written;
                return sim_status::ok;
            }
            sim_pty_fail(pty, "the host (pid %d) has ended", static_cast<int>(pty->host_pid));
            return sim_status::host_left;
        }
        unsigned long long unread = pty->written > pty->host_read ? pty->written - pty->host_read : 0;
        if (unread <= limit && limit > 0)
            return sim_status::ok;
        if (unread == 0 && !sim_pty_slave_has_input(pty)) {
            // The host has read every byte of ours: what its count holds
            // beyond them it read elsewhere (the tool reads /proc for other
            // holders of the port), and is no room in the pty. Left in, it
            // would let the stream fill the pty past its window, and the pty
            // would hand the host reads cut at odd places.
            pty->host_rchar_base += pty->host_read - pty->written;
            pty->host_read = pty->written;
            return sim_status::ok;
        }

        now = clock_now_ms();
        if (pty->host_read != seen) {
            seen = pty->host_read;
            deadline = now + timeout_ms;
            nap = sim_pty_nap_first_us;
        }
        if (now >= next_presence) {
            if (!sim_pty_host_present(pty, pty->host_pid)) {
                sim_pty_fail(pty, "the host (pid %d) closed the port", static_cast<int>(pty->host_pid));
                return sim_status::host_left;
            }
            next_presence = now + sim_pty_presence_ms;
        }
        if (now >= deadline) {
            sim_pty_fail(pty, "the host read nothing for %d ms (%llu of %llu bytes read)", timeout_ms,
                         pty->host_read, pty->written);
            return sim_status::timed_out;
        }
        sim_pty_nap(&nap);
    }
}

}  // namespace

int sim_pty_open(sim_pty *pty, const char *link_path)
{
    std::memset(pty, 0, sizeof *pty);
    pty->master_fd = -1;
    pty->slave_fd = -1;
    pty->host_io_fd = -1;

    if (link_path != nullptr && std::strlen(link_path) >= sizeof pty->link_path) {
        sim_pty_fail(pty, "link path too long: %s", link_path);
        return 0;
    }

    pty->master_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->master_fd < 0) {
        sim_pty_fail(pty, "cannot open a pty: %s", std::strerror(errno));
        return 0;
    }
    if (grantpt(pty->master_fd) != 0 || unlockpt(pty->master_fd) != 0 ||
        ptsname_r(pty->master_fd, pty->slave_path, sizeof pty->slave_path) != 0) {
        sim_pty_fail(pty, "cannot set up the pty: %s", std::strerror(errno));
        sim_pty_close(pty);
        return 0;
    }
    int flags = fcntl(pty->master_fd, F_GETFL);
    if (flags < 0 || fcntl(pty->master_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        sim_pty_fail(pty, "cannot make the pty non-blocking: %s", std::strerror(errno));
        sim_pty_close(pty);
        return 0;
    }
    pty->slave_fd = open(pty->slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->slave_fd < 0) {
        sim_pty_fail(pty, "cannot open %s: %s", pty->slave_path, std::strerror(errno));
        sim_pty_close(pty);
        return 0;
    }

    if (link_path == nullptr)
        return 1;
    struct stat old;
    if (lstat(link_path, &old) == 0) {
        if (!S_ISLNK(old.st_mode)) {
            sim_pty_fail(pty, "%s exists and is not a symlink", link_path);
            sim_pty_close(pty);
            return 0;
        }
        unlink(link_path);
    }
    if (symlink(pty->slave_path, link_path) != 0) {
        sim_pty_fail(pty, "cannot link %s to %s: %s", link_path, pty->slave_path, std::strerror(errno));
        sim_pty_close(pty);
        return 0;
    }
    std::snprintf(pty->link_path, sizeof pty->link_path, "%s", link_path);
    return 1;
}

void sim_pty_close(sim_pty *pty)
{
    if (pty->link_path[0] != '\0') {
        // Another device may have taken the path over since: leave its link.
        char target[sizeof pty->slave_path];
        ssize_t n = readlink(pty->link_path, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            if (std::strcmp(target, pty->slave_path) == 0)
                unlink(pty->link_path);
        }
        pty->link_path[0] = '\0';
    }
    sim_pty_close_fd(&pty->host_io_fd);
    sim_pty_close_fd(&pty->slave_fd);
    sim_pty_close_fd(&pty->master_fd);
}

void sim_pty_forget(sim_pty *pty)
{
    sim_pty_close_fd(&pty->host_io_fd);
    sim_pty_close_fd(&pty->slave_fd);
    sim_pty_close_fd(&pty->master_fd);
    pty->link_path[0] = '\0';
}

bool sim_pty_host_configured(const sim_pty *pty)
{
    struct termios tio;
    if (pty->slave_fd < 0 || tcgetattr(pty->slave_fd, &tio) != 0)
        return false;
    return (tio.c_lflag & ICANON) == 0;
}

bool sim_pty_host_present(const sim_pty *pty, pid_t pid)
{
    char dir_path[64];
    std::snprintf(dir_path, sizeof dir_path, "/proc/%d/fd", static_cast<int>(pid));
    DIR *dir = opendir(dir_path);
    if (dir == nullptr)
        return false;
    bool found = false;
    for (struct dirent *entry = readdir(dir); entry != nullptr && !found; entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char fd_path[sizeof dir_path + sizeof entry->d_name];
        char target[sizeof pty->slave_path];
        std::snprintf(fd_path, sizeof fd_path, "%s/%s", dir_path, entry->d_name);
        ssize_t n = readlink(fd_path, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        found = std::strcmp(target, pty->slave_path) == 0;
    }
    closedir(dir);
    return found;
}

pid_t sim_pty_find_host(const sim_pty *pty)
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    pid_t self = getpid();
    pid_t host = 0;
    for (struct dirent *entry = readdir(proc); entry != nullptr && host == 0; entry = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        if (sim_pty_host_present(pty, static_cast<pid_t>(pid)))
            host = static_cast<pid_t>(pid);
    }
    closedir(proc);
    return host;
}

sim_status sim_pty_attach_host(sim_pty *pty, pid_t pid)
{
    char io_path[64];
    std::snprintf(io_path, sizeof io_path, "/proc/%d/io", static_cast<int>(pid));
    sim_pty_close_fd(&pty->host_io_fd);
    pty->host_io_fd = open(io_path, O_RDONLY | O_CLOEXEC);
    unsigned long long rchar = 0;
    if (pty->host_io_fd < 0 || !sim_pty_read_rchar(pty->host_io_fd, &rchar)) {
        sim_pty_fail(pty, "cannot read %s: %s", io_path, std::strerror(errno));
        sim_pty_close_fd(&pty->host_io_fd);
        pty->host_pid = 0;
        return sim_status::host_left;
    }
    // Whatever the host has read so far, it has read all of ours.
    pty->host_pid = pid;
    pty->host_read = pty->written;
    pty->host_rchar_base = rchar >= pty->written ? rchar - pty->written : 0;
    return sim_status::ok;
}

sim_status sim_pty_wait_host(sim_pty *pty, pid_t pid, int timeout_ms)
{
    if (pty->slave_fd < 0) {
        sim_pty_fail(pty, "the pty is not open");
        return sim_status::failed;
    }
    long long deadline = clock_now_ms() + timeout_ms;
    while (!sim_pty_host_configured(pty)) {
        if (sim_pty_stop_asked(pty))
            return sim_status::failed;
        if (timeout_ms > 0 && clock_now_ms() >= deadline) {
            sim_pty_fail(pty, "no host configured %s within %d ms", pty->slave_path, timeout_ms);
            return sim_status::timed_out;
        }
        struct timespec pause = {0, 5000000};
        nanosleep(&pause, nullptr);
    }
    if (pid > 0)
        return sim_pty_attach_host(pty, pid);

    long long give_up = clock_now_ms() + sim_pty_find_ms;
    for (;;) {
        if (sim_pty_stop_asked(pty))
            return sim_status::failed;
        pid_t found = sim_pty_find_host(pty);
        if (found > 0)
            return sim_pty_attach_host(pty, found);
        if (clock_now_ms() >= give_up) {
            sim_pty_fail(pty, "%s was configured, but no other process holds it open", pty->slave_path);
            return sim_status::failed;
        }
        struct timespec pause = {0, 5000000};
        nanosleep(&pause, nullptr);
    }
}

sim_status sim_pty_drain(sim_pty *pty, int timeout_ms)
{
    return sim_pty_wait_unread(pty, 0, timeout_ms);
}

sim_status sim_pty_write(sim_pty *pty, const void *data, size_t size, int timeout_ms)
{
    if (pty->master_fd < 0) {
        sim_pty_fail(pty, "the pty is not open");
        return sim_status::failed;
    }
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    size_t done = 0;
    while (done < size) {
        if (sim_pty_stop_asked(pty))
            return sim_status::failed;
        ssize_t n = write(pty->master_fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            pty->written += static_cast<unsigned long long>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            sim_pty_fail(pty, "cannot write to the pty: %s", std::strerror(errno));
            return sim_status::failed;
        }
        // The pty is full: the host is not reading.
        struct pollfd p = {pty->master_fd, POLLOUT, 0};
        if (poll(&p, 1, timeout_ms) == 0) {
            sim_pty_fail(pty, "the pty stayed full for %d ms", timeout_ms);
            return sim_status::timed_out;
        }
    }
    return sim_status::ok;
}

sim_status sim_pty_send_chunk(sim_pty *pty, const void *data, size_t size, int timeout_ms)
{
    sim_status status = sim_pty_drain(pty, timeout_ms);
    if (status != sim_status::ok)
        return status;
    status = sim_pty_write(pty, data, size, timeout_ms);
    if (status != sim_status::ok)
        return status;
    return sim_pty_drain(pty, timeout_ms);
}

sim_status sim_pty_stream(sim_pty *pty, const void *data, size_t size, int timeout_ms)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    // Short naps keep the host fed: its reads take a few microseconds a
    // block, far less than the default timer slack of 50 us.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    while (size >= SIM_PTY_BLOCK) {
        // Refill once half of the window has been read, so that every write
        // carries several blocks and every look at the host counts.
        sim_status status = sim_pty_wait_unread(pty, SIM_PTY_WINDOW / 4, timeout_ms);
        if (status != sim_status::ok)
            return status;
        // As many whole blocks as the window has room for, in one write: the
        // pty hands them on together, so the host still reads them block by
        // block, and far fewer system calls are made.
        unsigned long long unread = pty->written > pty->host_read ? pty->written - pty->host_read : 0;
        size_t room = static_cast<size_t>(SIM_PTY_WINDOW - unread) / SIM_PTY_BLOCK * SIM_PTY_BLOCK;
        size_t whole = size / SIM_PTY_BLOCK * SIM_PTY_BLOCK;
        size_t n = room < whole ? room : whole;
        status = sim_pty_write(pty, bytes, n, timeout_ms);
        if (status != sim_status::ok)
            return status;
        bytes += n;
        size -= n;
    }
    if (size > 0)
        return sim_pty_send_chunk(pty, bytes, size, timeout_ms);
    return sim_status::ok;
}

sim_status sim_pty_read_host(sim_pty *pty, void *buf, size_t cap, size_t *got, int timeout_ms)
{
    *got = 0;
    if (pty->master_fd < 0) {
        sim_pty_fail(pty, "the pty is not open");
        return sim_status::failed;
    }
    if (sim_pty_stop_asked(pty))
        return sim_status::failed;
    struct pollfd p = {pty->master_fd, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno != EINTR) {
        sim_pty_fail(pty, "cannot poll the pty: %s", std::strerror(errno));
        return sim_status::failed;
    }
    if (ready <= 0)
        return sim_status::ok;
    ssize_t n = read(pty->master_fd, buf, cap);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return sim_status::ok;
        sim_pty_fail(pty, "cannot read from the pty: %s", std::strerror(errno));
        return sim_status::failed;
    }
    *got = static_cast<size_t>(n);
    return sim_status::ok;
}
