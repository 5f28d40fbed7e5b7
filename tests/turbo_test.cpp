// The Turbo Tape 250 and Turrican header decoders over synthesized pulse
// streams. Every test runs for both members with the member's own numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "decoder_harness.h"
#include "names/tt250.h"
#include "names/turrican.h"

namespace {

enum turbo_bit { bit0, bit1, no_bit };

struct turbo_class_case {
    int value;
    turbo_bit bit;
};

// Class boundaries, the value in both classes, values in no class and
// arguments wider than 8 bits.
constexpr turbo_class_case tt250_classes[] = {
    {0, no_bit},     {38, no_bit},   {39, bit0},          {50, bit0},
    {66, bit0},      {67, bit1},     {68, bit1},          {95, bit1},
    {96, no_bit},    {127, no_bit},  {128, no_bit},       {200, no_bit},
    {255, no_bit},   {-1, no_bit},   {0x100 + 39, bit0},  {0x100 + 67, bit1},
    {0x200 + 38, no_bit}, {0x7F00 + 95, bit1},
};

constexpr turbo_class_case turrican_classes[] = {
    {0, no_bit},     {41, no_bit},   {42, bit0},          {55, bit0},
    {67, bit0},      {68, bit1},     {69, bit1},          {94, bit1},
    {95, no_bit},    {127, no_bit},  {128, no_bit},       {255, no_bit},
    {-1, no_bit},    {0x100 + 42, bit0}, {0x100 + 68, bit1}, {0x100 + 41, no_bit},
    {0x7F00 + 95, no_bit},
};

struct turbo_member_case {
    const char *label;
    decoder_harness_decoder decode;
    int zero, one;          // pulse values well inside the short and long classes
    int countdown_bytes;    // header bytes 1..n hold n..1
    int file_type_ordinal;  // header byte that must be 1 or 2
    int name_first;         // header byte that holds name position 0
    const turbo_class_case *classes;
    int class_count;
};

const turbo_member_case turbo_cases[] = {
    {"tt250", tt250_loader_find_name, 50, 80, 9, 10, 16, tt250_classes,
     static_cast<int>(std::size(tt250_classes))},
    {"turrican", turrican_loader_find_name, 55, 80, 12, 13, 19, turrican_classes,
     static_cast<int>(std::size(turrican_classes))},
};

constexpr int turbo_min_pilot = 959;  // shortest pilot of 0x02 bytes that is accepted
constexpr int turbo_max_header = 34;  // longest header up to the end of the name

// A file name that uses the whole byte range, 0x00 and 0xFF included.
constexpr unsigned char turbo_name[16] = {'T', 'U', 'R', 'B', 'O',  ' ',  'F',  'I',
                                          'L', 'E', 0x00, 0xFF, 0xA0, 0x02, 0x80, 0x7F};

// Header bytes 1 to count; b[0] is byte 1.
struct turbo_header {
    unsigned char b[turbo_max_header];
    int count;
};

class TurboDecoder : public ::testing::TestWithParam<turbo_member_case> {
protected:
    decoder_harness h;
    turbo_member_case m = GetParam();

    void SetUp() override { restart(); }

    void restart() { h.start(m.decode); }

    int name_last() const { return m.name_first + 15; }

    // Pulse number of the report in a clean stream with the given pilot.
    long report_call(int pilot_bytes) const { return (pilot_bytes + name_last()) * 8L + 1; }

    turbo_header header(int file_type = 1) const
    {
        turbo_header hdr{};
        hdr.count = name_last();
        for (int n = 1; n <= m.countdown_bytes; ++n)
            hdr.b[n - 1] = static_cast<unsigned char>(m.countdown_bytes + 1 - n);
        hdr.b[m.file_type_ordinal - 1] = static_cast<unsigned char>(file_type);
        for (int n = m.file_type_ordinal + 1; n < m.name_first; ++n)
            hdr.b[n - 1] = static_cast<unsigned char>(0xA5 + n);
        for (int i = 0; i < 16; ++i)
            hdr.b[m.name_first - 1 + i] = turbo_name[i];
        return hdr;
    }

    void byte(unsigned v)
    {
        for (int i = 7; i >= 0; --i)
            h.feed((v >> i) & 1 ? m.one : m.zero);
    }

    void pilot(int n)
    {
        for (int i = 0; i < n; ++i)
            byte(0x02);
    }

    // Header bytes from..to-1 (zero-based).
    void bytes(const turbo_header &hdr, int from, int to)
    {
        for (int i = from; i < to; ++i)
            byte(hdr.b[i]);
    }

    // Pilot, header and one more pulse, on which the name is reported.
    void stream(const turbo_header &hdr, int pilot_bytes = turbo_min_pilot)
    {
        pilot(pilot_bytes);
        bytes(hdr, 0, hdr.count);
        h.feed(m.zero);
    }

    bool name_is(const unsigned char *expected, int count)
    {
        return std::memcmp(h.name(), expected, count) == 0;
    }
};

TEST_P(TurboDecoder, ReportsTheNameOnThePulseAfterTheLastNameBit)
{
    stream(header());
    EXPECT_EQ(h.reports, 1);
    EXPECT_EQ(h.report_call, report_call(turbo_min_pilot));
    EXPECT_TRUE(name_is(turbo_name, 16));
    EXPECT_TRUE(h.outside_untouched());
}

TEST_P(TurboDecoder, PilotNeedsAtLeast959PilotBytes)
{
    const struct {
        int pilot;
        bool reported;
    } cases[] = {{1, false}, {958, false}, {959, true}, {3000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pilot);
        restart();
        stream(header(), c.pilot);
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
        if (c.reported) {
            EXPECT_EQ(h.report_call, report_call(c.pilot));
        } else {
            EXPECT_TRUE(h.untouched(0, 16));
        }
    }
}

// Each value is the last bit of the first name byte, whose other bits read
// 0x40: a bit shows in the stored byte, a value in no class ends the attempt.
TEST_P(TurboDecoder, PulseClassBoundaries)
{
    const turbo_header hdr = header();
    for (int i = 0; i < m.class_count; ++i) {
        const turbo_class_case &c = m.classes[i];
        SCOPED_TRACE(c.value);
        restart();
        pilot(turbo_min_pilot);
        bytes(hdr, 0, m.name_first - 1);
        for (int b = 7; b >= 1; --b)
            h.feed((0x40 >> b) & 1 ? m.one : m.zero);
        h.feed(c.value);
        bytes(hdr, m.name_first, hdr.count);
        h.feed(m.zero);
        if (c.bit == no_bit) {
            EXPECT_EQ(h.reports, 0);
            EXPECT_TRUE(h.untouched(0, 16));
        } else {
            EXPECT_EQ(h.reports, 1);
            EXPECT_EQ(h.name()[0], c.bit == bit1 ? 0x41 : 0x40);
            EXPECT_EQ(std::memcmp(h.name() + 1, turbo_name + 1, 15), 0);
        }
    }
}

TEST_P(TurboDecoder, OnlyFileTypes1And2AreAccepted)
{
    const struct {
        int file_type;
        bool reported;
    } cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {4, false}, {0x81, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file_type);
        restart();
        stream(header(c.file_type));
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
        if (c.reported) {
            EXPECT_TRUE(name_is(turbo_name, 16));
        } else {
            EXPECT_TRUE(h.untouched(0, 16));
        }
    }
}

TEST_P(TurboDecoder, CountdownOutOfSequenceIsRefused)
{
    const int last = m.countdown_bytes;
    const struct {
        int ordinal;
        int value;
    } cases[] = {{1, last - 1}, {1, last + 1}, {1, 0x80 | last}, {2, last}, {last, 0}, {last, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ordinal);
        SCOPED_TRACE(c.value);
        restart();
        turbo_header hdr = header();
        hdr.b[c.ordinal - 1] = static_cast<unsigned char>(c.value);
        stream(hdr);
        EXPECT_EQ(h.reports, 0);
        EXPECT_TRUE(h.untouched(0, 16));
    }
}

// A refused header byte ends the attempt on the following pulse without
// shifting that pulse in: the search goes on from the refused byte's bits. A
// refused 0x01 followed by two zero pulses thus reads 0x02 on the second one,
// which counts as the first byte of a new pilot.
TEST_P(TurboDecoder, RefusedByteStaysInTheSearchWindow)
{
    const struct {
        int refused;
        bool reported;
    } cases[] = {{0x01, true}, {0x00, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refused);
        restart();
        pilot(turbo_min_pilot);
        byte(c.refused);
        h.feed(m.zero);  // ends the attempt, not shifted in
        h.feed(m.zero);
        stream(header(), turbo_min_pilot - 1);
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
    }
}

// A header that breaks after k name bytes leaves those k bytes and does not
// touch the rest of the buffer.
TEST_P(TurboDecoder, BrokenHeaderKeepsTheNameBytesReadSoFar)
{
    const turbo_header hdr = header();
    for (int k : {0, 1, 8, 15}) {
        SCOPED_TRACE(k);
        restart();
        pilot(turbo_min_pilot);
        bytes(hdr, 0, m.name_first - 1 + k);
        h.feed(200);  // stores name byte k, then ends the attempt
        bytes(hdr, m.name_first - 1 + k, hdr.count);
        h.feed(m.zero);
        EXPECT_EQ(h.reports, 0);
        EXPECT_TRUE(name_is(turbo_name, k));
        EXPECT_TRUE(h.untouched(k, 16));
        EXPECT_TRUE(h.outside_untouched());
    }
}

// The pulse after the last name bit is not examined: whatever it is, the
// report comes on it.
TEST_P(TurboDecoder, ReportPulseMayBeInNoClass)
{
    const turbo_header hdr = header();
    for (int value : {m.zero, m.one, 0, 200, 255, 0x1FF}) {
        SCOPED_TRACE(value);
        restart();
        pilot(turbo_min_pilot);
        bytes(hdr, 0, hdr.count);
        EXPECT_EQ(h.feed(value), 1);
        EXPECT_EQ(h.reports, 1);
        EXPECT_EQ(h.report_call, report_call(turbo_min_pilot));
        EXPECT_TRUE(name_is(turbo_name, 16));
    }
}

// Before the reset call the search window holds 0x01. The reset call starts
// the window afresh from its own pulse: a long pulse enters as 1, so the next
// zero pulse reads 0x02, the first pilot byte; any other pulse enters as 0.
TEST_P(TurboDecoder, ResetCallEntersALongPulseAsBit1)
{
    const struct {
        int value;
        bool reported;
    } cases[] = {{m.one, true}, {m.zero, false}, {0, false}, {200, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        restart();
        byte(0x01);
        EXPECT_EQ(h.feed(c.value, 1), 0);
        h.feed(m.zero);
        stream(header(), turbo_min_pilot - 1);
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
    }
}

TEST_P(TurboDecoder, ResetCallAbandonsAHeader)
{
    const turbo_header hdr = header();
    pilot(turbo_min_pilot);
    bytes(hdr, 0, m.name_first + 3);
    h.feed(m.zero, 1);
    bytes(hdr, m.name_first + 3, hdr.count);
    h.feed(m.zero);
    EXPECT_EQ(h.reports, 0);

    // A reset call on the pulse that would have reported the name.
    restart();
    pilot(turbo_min_pilot);
    bytes(hdr, 0, hdr.count);
    EXPECT_EQ(h.feed(m.zero, 1), 0);
    EXPECT_EQ(h.reports, 0);
}

// The search takes a pulse in no class as a 0 bit: one long pulse and one
// such pulse read 0x02, the first pilot byte.
TEST_P(TurboDecoder, SearchTakesAPulseInNoClassAsBit0)
{
    for (int value : {0, 128, 200, 255}) {
        SCOPED_TRACE(value);
        restart();
        h.feed(m.one);
        h.feed(value);
        stream(header(), turbo_min_pilot - 1);
        EXPECT_EQ(h.reports, 1);
    }
}

// A pulse in no class in the pilot ends it, and enters the search as a 0
// bit. In place of the first bit of a pilot byte it leaves the rest of that
// byte to complete 0x02 in the search, which counts it as pilot byte 1.
TEST_P(TurboDecoder, PulseInNoClassEndsThePilot)
{
    const struct {
        int value;
        int pilot_after;
        bool reported;
    } cases[] = {{0, 957, false}, {0, 958, true}, {255, 957, false}, {255, 958, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        SCOPED_TRACE(c.pilot_after);
        restart();
        pilot(500);
        h.feed(c.value);
        for (int b = 6; b >= 0; --b)
            h.feed((0x02 >> b) & 1 ? m.one : m.zero);
        stream(header(), c.pilot_after);
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
    }
}

// The report pulse is not shifted in: without a reset call the search goes on
// from the last name byte. A last name byte 0x01 and one zero pulse after the
// report pulse read 0x02, the first byte of the next pilot.
TEST_P(TurboDecoder, SearchAfterAReportGoesOnFromTheLastNameByte)
{
    turbo_header hdr = header();
    hdr.b[hdr.count - 1] = 0x01;
    stream(hdr);
    ASSERT_EQ(h.reports, 1);
    h.feed(m.zero);
    stream(hdr, turbo_min_pilot - 1);
    EXPECT_EQ(h.reports, 2);
}

INSTANTIATE_TEST_SUITE_P(Members, TurboDecoder, ::testing::ValuesIn(turbo_cases),
                         [](const ::testing::TestParamInfo<turbo_member_case> &info) {
                             return std::string(info.param.label);
                         });

}  // namespace
