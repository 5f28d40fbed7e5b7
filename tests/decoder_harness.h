// Drives one loader header decoder pulse by pulse in tests: counts the calls,
// records the reports, and keeps the name buffer between guard bytes so that a
// write outside positions 0 to 15 shows.
#pragma once

#include <cstring>

typedef int (*decoder_harness_decoder)(int pulse, unsigned char *name, int reset);

struct decoder_harness {
    static constexpr unsigned char fill = 0xEE;  // what the buffer holds before a test
    static constexpr int guard = 4;              // guard bytes on each side

    decoder_harness_decoder decode;
    unsigned char area[guard + 17 + guard];
    long calls;        // calls since the last start
    int reports;       // calls that returned 1
    long report_call;  // 1-based number of the call of the last report, 0 if none

    unsigned char *name() { return area + guard; }

    // Starts a new case with a fresh buffer. The decoders keep their state for
    // the whole process, so this makes a reset call with the pulse value 0,
    // which is in no class of any decoder: afterwards every decoder behaves as
    // at program start (the reset call clears the search, and every variable
    // it leaves alone is set again before it is used). This call is not
    // counted.
    void start(decoder_harness_decoder d)
    {
        decode = d;
        std::memset(area, fill, sizeof area);
        decode(0, name(), 1);
        calls = 0;
        reports = 0;
        report_call = 0;
    }

    int feed(int pulse, int reset = 0)
    {
        ++calls;
        int result = decode(pulse, name(), reset);
        if (result != 0) {
            ++reports;
            report_call = calls;
        }
        return result;
    }

    // True if nothing outside name positions 0 to 15 has changed.
    bool outside_untouched() const
    {
        for (int i = 0; i < guard; ++i) {
            if (area[i] != fill)
                return false;
        }
        for (int i = guard + 16; i < static_cast<int>(sizeof area); ++i) {
            if (area[i] != fill)
                return false;
        }
        return true;
    }

    // True if name positions [from, to) still hold the fill.
    bool untouched(int from, int to)
    {
        for (int i = from; i < to; ++i) {
            if (name()[i] != fill)
                return false;
        }
        return true;
    }
};
