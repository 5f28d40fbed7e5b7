// The standard streams of a companion program: made safe at the start of
// main, checked at its end.
#pragma once

// Call first in main, before any file is opened: fills closed descriptors 0
// to 2 (see std_streams_ensure_open), so that no file opened later takes one
// and receives the program's reports, and ignores SIGXFSZ, so that a file
// size limit fails a write (EFBIG) rather than ending the program. Returns false, after trying to say so
// on standard error, when that fails; the program then exits 1.
[[nodiscard]] bool tool_streams_start(const char *program);

// Flushes standard output now (before a message on standard error, say) and
// keeps the reason of a failure for tool_streams_finish: the data of a failed
// flush is gone, and closing later succeeds without a reason.
void tool_streams_flush();

// The exit status of a program whose work ended with status: status when
// standard output was written and closed without error, else 1, after
// "PROGRAM: standard output: REASON" on standard error. Closes standard
// output: call it last.
[[nodiscard]] int tool_streams_finish(const char *program, int status);
