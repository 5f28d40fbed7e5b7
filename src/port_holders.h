// Other programs that hold the port open: found through /proc, as fuser finds
// them. The lock and the exclusive mode keep out programs that open the port
// later; one that had it open before keeps reading and takes the device's
// bytes, so it is looked for before anything is sent.
#pragma once

#include <sys/types.h>

// One process that holds the port.
struct port_holder {
    pid_t pid = -1;
    char name[64] = "";  // its command name (/proc/PID/comm), "?" when unknown
};

// Looks through every process's open descriptors for the file that fd is
// open on: a device by its device number, anything else by its inode. This
// process does not count, nor does, on a pseudo-terminal, a process that
// also holds the terminal's master side: that is the device's own side (an
// emulator), not a competing reader. Processes whose descriptors cannot be
// read (another user's, for a user other than root) are not seen. Fills
// found with up to capacity holders and returns how many there are in all.
[[nodiscard]] int port_find_holders(int fd, port_holder *found, int capacity);
