// The pieces of the JSON reports: strings escaped for JSON, and numbers
// that stay valid JSON whatever their value.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes text as a JSON string, quotes included: '"', '\' and the control
// characters escaped, valid UTF-8 kept as it is, and each byte that is not
// part of valid UTF-8 (a file name in another encoding) written as U+FFFD.
void dmp_json_string(const char *text, FILE *out);

// Writes a number with the given digits after the point, or null for a
// value that JSON cannot hold (NaN, infinity).
void dmp_json_number(double value, int decimals, FILE *out);

// Writes a time in 2 MHz counts as exact seconds: "2.3744090".
void dmp_json_seconds(uint64_t counts, FILE *out);
