// The communication port: open it, put it into raw mode with a read time-out,
// close it.
#pragma once

// Opens the port read-write. The descriptor (or the negative failure value of
// open) is stored in *fd either way. Returns 1 when the port was opened.
int serial_open_port(const char *path, int *fd);

// Raw mode, VMIN 0 and VTIME of timeout_ms / 100 tenths of a second: a read
// returns as soon as data is there, or with nothing after the time-out.
// Returns 1 on success.
int serial_configure_port(int fd, int timeout_ms);

void serial_close(int fd);
