// Other programs that hold the port open, found through /proc.
#include "port_holders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The majors of the slave sides of pseudo-terminals (/dev/pts/N): N is the
// minor, counted on through the following majors.
constexpr unsigned port_pty_slave_major = 136;
constexpr unsigned port_pty_slave_majors = 8;
constexpr unsigned port_pty_minors = 256;

// What the port is, to be known again behind another process's descriptor.
struct port_identity {
    bool device = false;  // a character or block device: compared by device number
    dev_t rdev = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    int pty_index = -1;     // the pseudo-terminal's number when the port is a slave side
    int master_index = -1;  // the number that the port serves when it is a master side
};

bool port_is(const port_identity &port, const struct stat &st)
{
    if (port.device)
        return (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && st.st_rdev == port.rdev;
    return st.st_dev == port.dev && st.st_ino == port.ino;
}

// A decimal name such as a pid or a descriptor number; -1 for anything else.
long port_number(const char *name)
{
    if (name[0] < '0' || name[0] > '9')
        return -1;
    char *end = nullptr;
    long value = std::strtol(name, &end, 10);
    return *end == '\0' ? value : -1;
}

// The pseudo-terminal number that a master descriptor serves, from its
// fdinfo ("tty-index:"); -1 when the descriptor is no master.
int port_master_index(const char *fdinfo_path)
{
    int fd = open(fdinfo_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[512];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const char *field = std::strstr(text, "tty-index:");
    return field != nullptr ? static_cast<int>(std::strtol(field + 10, nullptr, 10)) : -1;
}

// How one process holds the port: not at all, as a reader, or as the
// device's side of the pseudo-terminal too.
struct port_hold {
    bool holds = false;
    bool master = false;
};

port_hold port_process_hold(const port_identity &port, long pid)
{
    port_hold hold;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/fd", pid);
    DIR *fds = opendir(path);
    if (fds == nullptr)
        return hold;
    while (const dirent *entry = readdir(fds)) {
        long number = port_number(entry->d_name);
        if (number < 0)
            continue;
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%ld/fd/%ld", pid, number);
        // Pipes, sockets and the like are no files of a name; only those are
        // looked at.
        char target[8];
        ssize_t length = readlink(link, target, sizeof target);
        struct stat st;
        if (length <= 0 || target[0] != '/' || stat(link, &st) != 0)
            continue;
        char fdinfo[64];
        std::snprintf(fdinfo, sizeof fdinfo, "/proc/%ld/fdinfo/%ld", pid, number);
        if (port_is(port, st)) {
            // Every master side is the same device (/dev/ptmx): the one of
            // the port serves the same number.
            hold.holds = hold.holds || port.master_index < 0 || port_master_index(fdinfo) == port.master_index;
        } else if (port.pty_index >= 0 && S_ISCHR(st.st_mode)) {
            hold.master = hold.master || port_master_index(fdinfo) == port.pty_index;
        }
    }
    closedir(fds);
    return hold;
}

void port_read_name(long pid, port_holder *holder)
{
    std::snprintf(holder->name, sizeof holder->name, "?");
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t got = read(fd, holder->name, sizeof holder->name - 1);
    close(fd);
    if (got <= 0) {
        std::snprintf(holder->name, sizeof holder->name, "?");
        return;
    }
    holder->name[got] = '\0';
    holder->name[std::strcspn(holder->name, "\n")] = '\0';
    // A program may name itself anything: control bytes are not passed on to
    // the terminal.
    for (char *c = holder->name; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            *c = '?';
}

}  // namespace

int port_find_holders(int fd, port_holder *found, int capacity)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    port_identity port;
    port.device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    port.rdev = st.st_rdev;
    port.dev = st.st_dev;
    port.ino = st.st_ino;
    unsigned major_number = major(st.st_rdev);
    if (S_ISCHR(st.st_mode) && major_number >= port_pty_slave_major &&
        major_number < port_pty_slave_major + port_pty_slave_majors)
        port.pty_index = static_cast<int>((major_number - port_pty_slave_major) * port_pty_minors + minor(st.st_rdev));

    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fdinfo/%d", fd);
    port.master_index = port.device ? port_master_index(own) : -1;

    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    const long self = static_cast<long>(getpid());
    int count = 0;
    while (const dirent *entry = readdir(proc)) {
        long pid = port_number(entry->d_name);
        if (pid <= 0 || pid == self)
            continue;
        port_hold hold = port_process_hold(port, pid);
        if (!hold.holds || hold.master)
            continue;
        if (count < capacity) {
            found[count].pid = static_cast<pid_t>(pid);
            port_read_name(pid, &found[count]);
        }
        count++;
    }
    closedir(proc);
    return count;
}
