// The conventions that the companion programs share on their command line:
// the answer to --version, the message and status of a usage error, and the
// status of a run ended by a stop signal.
#pragma once

// The exit status of a wrong command line: the same as of any other error,
// so that the statuses above it stay free for a program's own verdicts.
inline constexpr int tool_usage_status = 1;

// Prints "PROGRAM VERSION" on standard output, the answer to --version.
void tool_print_version(const char *program);

// "PROGRAM: WHAT: WHY" (or "PROGRAM: WHAT" without why), then
// "Try 'PROGRAM --help'." on standard error, the control bytes of WHY (a
// word the user gave) shown as \xHH. Returns tool_usage_status.
[[nodiscard]] int tool_usage_error(const char *program, const char *what, const char *why);

// The exit status of a run that a stop signal ended, as a shell reports a
// program that the signal killed: 128 plus the signal's number.
[[nodiscard]] int tool_stop_status(int signal);
