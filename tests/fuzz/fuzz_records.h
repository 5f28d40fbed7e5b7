// The layout of a decoder fuzz input: a sequence of three-byte records, each
// a pulse value fed a number of times in a row. Runs keep the long pilots of
// the tape formats within a short input. A trailing partial record is ignored.
//
//   byte 0  bits 0-7 of the pulse value
//   byte 1  bit 7: the first of the calls is a reset call;
//           bits 0-6: the number of calls less one (1 to 128 calls)
//   byte 2  bits 8-15 of the pulse value, signed, so that values wider than
//           8 bits and negative values occur too
#pragma once

constexpr int fuzz_record_size = 3;
constexpr int fuzz_record_max_run = 128;

inline int fuzz_record_pulse(const unsigned char *record)
{
    return static_cast<signed char>(record[2]) * 256 + record[0];
}

inline int fuzz_record_reset(const unsigned char *record) { return record[1] >> 7; }

inline int fuzz_record_run(const unsigned char *record) { return (record[1] & 0x7F) + 1; }

// Fills record with a run of 1 to fuzz_record_max_run calls of pulse, a value
// from -32768 to 32767.
inline void fuzz_record_make(unsigned char *record, int pulse, int reset, int run)
{
    record[0] = static_cast<unsigned char>(pulse & 0xFF);
    record[1] = static_cast<unsigned char>((reset ? 0x80 : 0) | (run - 1));
    record[2] = static_cast<unsigned char>((pulse >> 8) & 0xFF);
}
