// The ROM loader header decoder over synthesized pulse streams.
#include "names/rom.h"

#include <gtest/gtest.h>

#include "decoder_harness.h"

namespace {

// Pulse values of the three classes used to build a stream.
struct rom_pulses {
    int s, m, l;
};
constexpr rom_pulses rom_typical = {94, 132, 172};

constexpr int rom_min_pilot = 5001;     // shortest pilot that is accepted
constexpr int rom_byte_pulses = 20;     // marker, eight bit pairs, parity pair
constexpr int rom_block_bytes = 30;     // countdown up to the end of the name
constexpr int rom_name_ordinal = 15;    // byte that holds name position 0
constexpr int rom_type_ordinal = 10;

// A file name that uses the whole byte range, 0x00 and 0xFF included.
constexpr unsigned char rom_name[16] = {'H', 'E',  'L',  'L',  'O',  ' ',  'T',  'A',
                                        'P', 'E',  0x00, 0xFF, 0xA0, 0x01, 0x80, 0x7F};

// Bytes 1 to 30 of a block: b[0] is byte 1.
struct rom_block {
    unsigned char b[rom_block_bytes];
};

// A program header: countdown 0x89..0x81, file type, two addresses, name.
rom_block rom_header(int file_type = 1)
{
    rom_block blk{};
    for (int n = 1; n <= 9; ++n)
        blk.b[n - 1] = static_cast<unsigned char>(0x8A - n);
    blk.b[rom_type_ordinal - 1] = static_cast<unsigned char>(file_type);
    blk.b[10] = 0x01;  // start address 0x0801
    blk.b[11] = 0x08;
    blk.b[12] = 0x00;  // end address 0xC000
    blk.b[13] = 0xC0;
    for (int i = 0; i < 16; ++i)
        blk.b[rom_name_ordinal - 1 + i] = rom_name[i];
    return blk;
}

class RomDecoder : public ::testing::Test {
protected:
    decoder_harness h;
    rom_pulses p = rom_typical;

    void SetUp() override { restart(); }

    void restart(rom_pulses pulses = rom_typical)
    {
        p = pulses;
        h.start(rom_loader_find_name);
    }

    void pilot(int n)
    {
        for (int i = 0; i < n; ++i)
            h.feed(p.s);
    }

    void pair(int first, int second)
    {
        h.feed(first);
        h.feed(second);
    }

    void bit(int b)
    {
        if (b)
            pair(p.m, p.s);
        else
            pair(p.s, p.m);
    }

    // Data bits first..7 of v, least significant first.
    void bits(unsigned v, int first = 0)
    {
        for (int i = first; i < 8; ++i)
            bit((v >> i) & 1);
    }

    void marker()
    {
        h.feed(p.l);
        h.feed(p.m);
    }

    // One byte: marker, data bits, parity pair (its values are free).
    void byte(unsigned v, int parity_first = -1, int parity_second = -1)
    {
        marker();
        bits(v);
        pair(parity_first < 0 ? p.s : parity_first, parity_second < 0 ? p.m : parity_second);
    }

    // Bytes 1 to count of a block.
    void bytes(const rom_block &blk, int count = rom_block_bytes)
    {
        for (int n = 0; n < count; ++n)
            byte(blk.b[n]);
    }

    // Pilot, the 30 bytes, and the long pulse that opens the next marker.
    void stream(const rom_block &blk, int pilot_length = rom_min_pilot)
    {
        pilot(pilot_length);
        bytes(blk);
        h.feed(p.l);
    }

    bool name_is(const unsigned char *expected, int count)
    {
        return std::memcmp(h.name(), expected, count) == 0;
    }
};

TEST_F(RomDecoder, ReportsTheNameOnTheLongPulseAfterTheLastByte)
{
    stream(rom_header());
    EXPECT_EQ(h.reports, 1);
    EXPECT_EQ(h.report_call, rom_min_pilot + rom_block_bytes * rom_byte_pulses + 1);
    EXPECT_TRUE(name_is(rom_name, 16));
    EXPECT_TRUE(h.outside_untouched());
}

TEST_F(RomDecoder, PilotNeedsMoreThan5000ShortPulses)
{
    const struct {
        int pilot;
        bool reported;
    } cases[] = {{1, false}, {4999, false}, {5000, false}, {5001, true}, {12000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pilot);
        restart();
        stream(rom_header(), c.pilot);
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
        if (c.reported) {
            EXPECT_EQ(h.report_call, c.pilot + rom_block_bytes * rom_byte_pulses + 1);
        }
    }
}

// Each value is tried as every short pulse, every medium pulse and every long
// pulse of a header stream; the header is read only where the value is in
// that class. Only the low 8 bits of a wider argument count.
TEST_F(RomDecoder, PulseClassBoundaries)
{
    const struct {
        int value;
        bool is_short, is_medium, is_long;
    } cases[] = {
        {0, false, false, false},      {74, false, false, false},
        {75, true, false, false},      {112, true, false, false},
        {113, true, true, false},      {114, false, true, false},
        {151, false, true, false},     {152, false, false, false},
        {153, false, false, true},     {191, false, false, true},
        {192, false, false, false},    {255, false, false, false},
        {0x100 + 94, true, false, false}, {0x300 + 113, true, true, false},
        {0x100 + 74, false, false, false}, {0x7F00 + 153, false, false, true},
        {-1, false, false, false},     {-256 + 132, false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const rom_pulses as_short = {c.value, rom_typical.m, rom_typical.l};
        const rom_pulses as_medium = {rom_typical.s, c.value, rom_typical.l};
        const rom_pulses as_long = {rom_typical.s, rom_typical.m, c.value};

        restart(as_short);
        stream(rom_header());
        EXPECT_EQ(h.reports, c.is_short ? 1 : 0) << "as short";

        restart(as_medium);
        stream(rom_header());
        EXPECT_EQ(h.reports, c.is_medium ? 1 : 0) << "as medium";

        restart(as_long);
        stream(rom_header());
        EXPECT_EQ(h.reports, c.is_long ? 1 : 0) << "as long";
        if (c.is_long) {
            EXPECT_TRUE(name_is(rom_name, 16));
        }
    }
}

// After a confirmed pilot, a pulse that is neither short nor long sends the
// decoder back to the search with the count at 0: the 5000 short pulses that
// follow are then not enough.
TEST_F(RomDecoder, PulseThatSpoilsAConfirmedPilotClearsTheCount)
{
    const struct {
        int value;
        bool reported;
    } cases[] = {{114, false}, {151, false}, {152, false}, {0, false},
                 {74, false},  {192, false}, {255, false}, {94, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        restart();
        pilot(rom_min_pilot);
        h.feed(c.value);
        stream(rom_header(), 5000);
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
    }
}

// A short pulse that ends an attempt is not the first pulse of a new pilot.
TEST_F(RomDecoder, PulseThatEndsAnAttemptDoesNotCountTowardsAPilot)
{
    const struct {
        int pilot_after;
        bool reported;
    } cases[] = {{5000, false}, {5001, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pilot_after);
        restart();
        pilot(rom_min_pilot);
        h.feed(p.l);
        h.feed(p.s);  // where the medium half of the marker belongs
        stream(rom_header(), c.pilot_after);
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
    }
}

TEST_F(RomDecoder, AReportNeedsAFullPilotBeforeTheNextBlock)
{
    stream(rom_header());
    ASSERT_EQ(h.reports, 1);
    stream(rom_header(), 5000);
    EXPECT_EQ(h.reports, 1);
    stream(rom_header(), rom_min_pilot);
    EXPECT_EQ(h.reports, 2);
}

TEST_F(RomDecoder, OnlyProgramFileTypesAreAccepted)
{
    const struct {
        int file_type;
        bool reported;
    } cases[] = {{0, false}, {1, true},  {2, false},    {3, true},
                 {4, false}, {5, false}, {0x81, false}, {0x83, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file_type);
        restart();
        stream(rom_header(c.file_type));
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
        if (c.reported) {
            EXPECT_TRUE(name_is(rom_name, 16));
        } else {
            EXPECT_TRUE(h.untouched(0, 16));
        }
    }
}

TEST_F(RomDecoder, CountdownOutOfSequenceIsRefused)
{
    const struct {
        int ordinal;
        int value;
    } cases[] = {{1, 0x88}, {1, 0x09}, {1, 0x8A}, {5, 0x86}, {9, 0x80}, {9, 0x82}, {9, 0x01}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ordinal);
        SCOPED_TRACE(c.value);
        restart();
        rom_block blk = rom_header();
        blk.b[c.ordinal - 1] = static_cast<unsigned char>(c.value);
        stream(blk);
        EXPECT_EQ(h.reports, 0);
        EXPECT_TRUE(h.untouched(0, 16));
    }
}

// The second copy of a header carries the countdown 0x09..0x01, so a header
// recorded twice is reported once.
TEST_F(RomDecoder, RepeatedHeaderCopyIsNotReported)
{
    stream(rom_header());
    ASSERT_EQ(h.reports, 1);
    h.feed(p.s, 1);  // the call after a report is a reset call

    std::memset(h.name(), decoder_harness::fill, 16);
    rom_block repeat = rom_header();
    for (int n = 1; n <= 9; ++n)
        repeat.b[n - 1] = static_cast<unsigned char>(10 - n);
    stream(repeat);
    EXPECT_EQ(h.reports, 1);
    EXPECT_TRUE(h.untouched(0, 16));
}

// A block that breaks after k name bytes leaves those k bytes and does not
// touch the rest of the buffer.
TEST_F(RomDecoder, BrokenHeaderKeepsTheNameBytesReadSoFar)
{
    for (int k : {0, 1, 7, 15}) {
        SCOPED_TRACE(k);
        restart();
        const rom_block blk = rom_header();
        pilot(rom_min_pilot);
        bytes(blk, rom_name_ordinal - 1 + k);
        h.feed(p.l);  // stores name byte k
        h.feed(0);    // where the medium half of the next marker belongs
        bits(blk.b[rom_name_ordinal - 1 + k]);
        pair(p.s, p.m);
        for (int n = rom_name_ordinal + k; n < rom_block_bytes; ++n)
            byte(blk.b[n]);
        h.feed(p.l);
        EXPECT_EQ(h.reports, 0);
        EXPECT_TRUE(name_is(rom_name, k));
        EXPECT_TRUE(h.untouched(k, 16));
        EXPECT_TRUE(h.outside_untouched());
    }
}

// The last name byte counts only on the long pulse that follows its parity
// pair; any other pulse there drops it, and nothing is reported.
TEST_F(RomDecoder, NoReportWhenTheLastParityPairIsNotFollowedByALongPulse)
{
    for (int value : {152, 192, 94, 113, 132, 0, 74, 255}) {
        SCOPED_TRACE(value);
        restart();
        pilot(rom_min_pilot);
        bytes(rom_header());
        EXPECT_EQ(h.feed(value), 0);
        EXPECT_EQ(h.reports, 0);
        EXPECT_TRUE(name_is(rom_name, 15));
        EXPECT_TRUE(h.untouched(15, 16));
        EXPECT_TRUE(h.outside_untouched());
    }
}

// A reset call drops a pilot in progress; its own pulse counts as pilot pulse
// 1 when it is short.
TEST_F(RomDecoder, ResetCallCountsAShortPulseAsTheFirstPilotPulse)
{
    const struct {
        int value;
        bool reported;
    } cases[] = {{94, true},   {75, true},   {113, true},  {0x100 + 94, true},
                 {0, false},   {74, false},  {132, false}, {172, false}, {255, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        restart();
        pilot(3000);
        EXPECT_EQ(h.feed(c.value, 1), 0);
        stream(rom_header(), 5000);
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
    }
}

TEST_F(RomDecoder, ResetCallAbandonsABlock)
{
    const rom_block blk = rom_header();
    pilot(rom_min_pilot);
    bytes(blk, 20);
    h.feed(0, 1);
    for (int n = 20; n < rom_block_bytes; ++n)
        byte(blk.b[n]);
    h.feed(p.l);
    EXPECT_EQ(h.reports, 0);

    // A reset call on the pulse that would have completed the name.
    restart();
    pilot(rom_min_pilot);
    bytes(blk);
    EXPECT_EQ(h.feed(p.l, 1), 0);
    EXPECT_EQ(h.reports, 0);
}

// The first data-bit pair of the first name byte is the pair under test; the
// other seven bits read 0x40. (medium, short) is tried before (short, medium),
// so 113 first reads as medium when it can.
TEST_F(RomDecoder, DataBitPairs)
{
    enum pair_result { bit0, bit1, ends };
    const struct {
        int first, second;
        pair_result result;
    } cases[] = {
        {113, 113, bit1}, {113, 75, bit1},   {113, 112, bit1},  {132, 113, bit1},
        {132, 94, bit1},  {151, 75, bit1},   {113, 114, bit0},  {113, 151, bit0},
        {75, 113, bit0},  {112, 113, bit0},  {94, 132, bit0},   {75, 151, bit0},
        {132, 132, ends}, {114, 151, ends},  {94, 94, ends},    {75, 112, ends},
        {0, 132, ends},   {132, 0, ends},    {152, 94, ends},   {94, 152, ends},
        {172, 94, ends},  {94, 172, ends},   {74, 132, ends},   {132, 192, ends},
        {0x100 + 132, 0x100 + 94, bit1},
    };
    const rom_block blk = rom_header();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        SCOPED_TRACE(c.second);
        restart();
        pilot(rom_min_pilot);
        bytes(blk, rom_name_ordinal - 1);
        marker();
        pair(c.first, c.second);
        bits(0x40, 1);
        pair(p.s, p.m);
        for (int n = rom_name_ordinal; n < rom_block_bytes; ++n)
            byte(blk.b[n]);
        h.feed(p.l);
        if (c.result == ends) {
            EXPECT_EQ(h.reports, 0);
            EXPECT_TRUE(h.untouched(0, 16));
        } else {
            EXPECT_EQ(h.reports, 1);
            EXPECT_EQ(h.name()[0], c.result == bit1 ? 0x41 : 0x40);
            EXPECT_EQ(std::memcmp(h.name() + 1, rom_name + 1, 15), 0);
        }
    }
}

// A bad first pulse of a pair ends the attempt only on the pair's second
// pulse; that pulse is then not the first pulse of a new pilot either.
TEST_F(RomDecoder, FirstPulseOfAPairIsNotJudgedAlone)
{
    const struct {
        int pilot_after;
        bool reported;
    } cases[] = {{5000, false}, {5001, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pilot_after);
        restart();
        pilot(rom_min_pilot);
        bytes(rom_header(), 2);
        marker();
        pair(0, p.s);
        stream(rom_header(), c.pilot_after);
        EXPECT_EQ(h.reports, c.reported ? 1 : 0);
    }
}

TEST_F(RomDecoder, ParityPairIsNeverExamined)
{
    const struct {
        int first, second;
    } cases[] = {{0, 0}, {255, 255}, {152, 192}, {94, 132}, {132, 94}, {172, 172}, {74, 0}};
    const rom_block blk = rom_header();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        SCOPED_TRACE(c.second);
        restart();
        pilot(rom_min_pilot);
        for (int n = 0; n < rom_block_bytes; ++n)
            byte(blk.b[n], c.first, c.second);
        h.feed(p.l);
        EXPECT_EQ(h.reports, 1);
        EXPECT_EQ(h.report_call, rom_min_pilot + rom_block_bytes * rom_byte_pulses + 1);
        EXPECT_TRUE(name_is(rom_name, 16));
    }
}

}  // namespace
