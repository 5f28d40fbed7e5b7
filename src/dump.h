// The tape dump operation.
#pragma once

// Synchronises with the console, sends the sampling command and writes the
// stream into output_path until the device's end marker. Returns 1 on success,
// 0 on failure (after printing why).
[[nodiscard]] int dump_tape(int fd, const char *port_name, const char *output_path, int machine_type,
              int video_standard, int first_edge, int single_edge, int timeout_seconds);
