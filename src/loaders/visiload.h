// Visiload, on a C64: the type whose threshold is $1E6 cycles (TAP $3B).
//
// One bit per pulse: bit 0 $25, bit 1 $4B. The loader's code is the boot,
// the data of the first ROM file ($121 bytes), and its parameters lie in
// three pieces of that code, wherever they are in it:
// - LDA $DD0D, LSR A, BIT $DC0D, then ROL $FC ($26: most significant bit
//   first) or ROR $FC (any other opcode there: least significant first),
//   RTS, LDX #n: n bits a byte, 8 to 15; the 1 bits above 8 lead each byte
//   on the tape, before its 8 data bits, and must read as 1;
// - LDY #n, JSR $03xx, STA $00AC,Y, DEY, BPL back: a header of n + 1 bytes,
//   the last four its fields, so n - 3 bytes (0 to 7) lead them;
// - LDA #lo, STA $DD04, LDA #hi, STA $DD05: the threshold, in cycles, of the
//   timer that times each pulse. This row reads $1E6; boots of other
//   thresholds (six more types, $159 to $291) are not its.
// After the boot: a pilot of $00 bytes (TAPClean takes more than 100 as
// one), the sync byte $16, then a chain of blocks, each right after the one
// before, with no pilot or sync: a header (its leading bytes, then the end
// address, after the last byte, and the start address, both high byte
// first), then the data. No check byte and no name; one copy. A block that
// loads into the loader's own variables sets how the next is framed, from
// its first data byte: at $034B the bits a byte (n - 8 leading 1 bits), at
// $03A4 the header's size (n - 3 leading bytes), at $0347 the bit order
// ($26 most significant bit first, else least), and a block at $03BB has
// the next block come after a pilot and sync of its own, however short.
// The chain ends at a gap or where a header cannot be read.
//
// The reader reads that framing as the loader does: the boot's through the
// boot-data hook, each block's for the next through frame_next. It searches
// for its pilot only once a boot has come (a pilot of $00 bytes would lock
// a lane of the search on any run of 0 bits), and costs nothing a pulse
// until then. A tape begun after its boot leaves its blocks unread.
//
// Not read: the other six types' timings; the title-specific resets of the
// framing that TAPClean applies to two titles by their names; a block whose
// end equals its start (the loader then sends one byte; here it is 65,536).
//
// Checked against TAPClean's Visiload scanner: the lengths and threshold of
// its type T2, the three pieces of code and what they give, the pilot, sync
// and minimum pilot, the header fields, the blocks that set the next one's
// framing; it has no check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "loader_row.h"

// Bytes of the boot's data, and the code pieces that hold the parameters:
// -1 where a byte may be anything (the parameter, or an address).
inline constexpr std::size_t tape_visiload_boot_size = 0x121;
inline constexpr int tape_visiload_shift_code[] = {0xAD, 0x0D, 0xDD, 0x4A, 0x2C, 0x0D,
                                                   0xDC, -1,   0xFC, 0x60, 0xA2, -1};
inline constexpr std::size_t tape_visiload_shift_at = 7;  // ROL or ROR
inline constexpr std::size_t tape_visiload_bits_at = 11;  // bits a byte
inline constexpr int tape_visiload_header_code[] = {0xA0, -1, 0x20, -1, 0x03, 0x99, 0xAC, 0x00, 0x88, 0x10, 0xF7};
inline constexpr std::size_t tape_visiload_header_at = 1;  // header bytes less 1
inline constexpr int tape_visiload_timer_code[] = {0xA9, -1, 0x8D, 0x04, 0xDD, 0xA9, -1, 0x8D, 0x05, 0xDD};
inline constexpr std::size_t tape_visiload_timer_low_at = 1;
inline constexpr std::size_t tape_visiload_timer_high_at = 6;
inline constexpr std::uint8_t tape_visiload_rol = 0x26;
inline constexpr std::uint16_t tape_visiload_threshold = 0x01E6;
// Where the synthesizer puts the pieces in the boot it writes.
inline constexpr std::size_t tape_visiload_shift_put = 0x20;
inline constexpr std::size_t tape_visiload_header_put = 0x40;
inline constexpr std::size_t tape_visiload_timer_put = 0x60;
// The loader's variables that a block sets for the next one.
inline constexpr std::uint16_t tape_visiload_bits_var = 0x034B;
inline constexpr std::uint16_t tape_visiload_header_var = 0x03A4;
inline constexpr std::uint16_t tape_visiload_order_var = 0x0347;
inline constexpr std::uint16_t tape_visiload_pilot_var = 0x03BB;
// The most leading bits and bytes the loader's counters allow.
inline constexpr std::uint8_t tape_visiload_lead_max = 7;

// Where the code piece first lies in data, or data.size() when nowhere.
template <std::size_t n>
constexpr std::size_t tape_visiload_find(std::span<const std::uint8_t> data, const int (&code)[n])
{
    for (std::size_t at = 0; at + n <= data.size(); ++at) {
        std::size_t k = 0;
        while (k < n && (code[k] < 0 || data[at + k] == code[k]))
            ++k;
        if (k == n)
            return at;
    }
    return data.size();
}

template <std::size_t n>
constexpr void tape_visiload_put(std::span<std::uint8_t> data, std::size_t at, const int (&code)[n])
{
    for (std::size_t k = 0; k < n; ++k)
        data[at + k] = static_cast<std::uint8_t>(code[k] < 0 ? 0 : code[k]);
}

// A count of leading bits or bytes, n less base, if the loader can have it.
constexpr bool tape_visiload_lead(std::uint8_t n, std::uint8_t base, std::uint8_t &lead)
{
    if (n < base || n - base > tape_visiload_lead_max)
        return false;
    lead = static_cast<std::uint8_t>(n - base);
    return true;
}

inline bool tape_visiload_boot_read(std::uint16_t, std::span<const std::uint8_t> data, tape_boot_params &params)
{
    if (data.size() != tape_visiload_boot_size)
        return false;
    const std::size_t shift = tape_visiload_find(data, tape_visiload_shift_code);
    const std::size_t header = tape_visiload_find(data, tape_visiload_header_code);
    const std::size_t timer = tape_visiload_find(data, tape_visiload_timer_code);
    if (shift == data.size() || header == data.size() || timer == data.size())
        return false;
    const auto threshold = static_cast<std::uint16_t>(data[timer + tape_visiload_timer_low_at] |
                                                      data[timer + tape_visiload_timer_high_at] << 8);
    tape_boot_params p{0x00, 0x16, data[shift + tape_visiload_shift_at] != tape_visiload_rol, 0, 0, false, 0, 0, false};
    if (threshold != tape_visiload_threshold ||
        !tape_visiload_lead(data[shift + tape_visiload_bits_at], 8, p.lead_bits) ||
        !tape_visiload_lead(data[header + tape_visiload_header_at], 3, p.header_lead))
        return false;
    params = p;
    return true;
}

inline void tape_visiload_boot_write(std::uint16_t, std::span<std::uint8_t> data, const tape_boot_params &params)
{
    tape_visiload_put(data, tape_visiload_shift_put, tape_visiload_shift_code);
    data[tape_visiload_shift_put + tape_visiload_shift_at] = params.lsb_first ? 0x66 : tape_visiload_rol;
    data[tape_visiload_shift_put + tape_visiload_bits_at] = static_cast<std::uint8_t>(8 + params.lead_bits);
    tape_visiload_put(data, tape_visiload_header_put, tape_visiload_header_code);
    data[tape_visiload_header_put + tape_visiload_header_at] = static_cast<std::uint8_t>(3 + params.header_lead);
    data[tape_visiload_header_put + 3] = 0x03;  // the JSR's address
    tape_visiload_put(data, tape_visiload_timer_put, tape_visiload_timer_code);
    data[tape_visiload_timer_put + tape_visiload_timer_low_at] = tape_visiload_threshold & 0xFF;
    data[tape_visiload_timer_put + tape_visiload_timer_high_at] = tape_visiload_threshold >> 8;
}

inline void tape_visiload_frame_next(std::uint16_t start, std::span<const std::uint8_t> data, tape_boot_params &params)
{
    params.pilot_due = start == tape_visiload_pilot_var;
    if (data.empty())
        return;
    if (start == tape_visiload_bits_var)
        (void)tape_visiload_lead(data[0], 8, params.lead_bits);
    else if (start == tape_visiload_header_var)
        (void)tape_visiload_lead(data[0], 3, params.header_lead);
    else if (start == tape_visiload_order_var)
        params.lsb_first = data[0] != tape_visiload_rol;
}

inline constexpr tape_boot_hooks tape_visiload_boot = {nullptr, nullptr, tape_visiload_boot_read,
                                                       tape_visiload_boot_write, tape_visiload_frame_next};

inline constexpr tape_loader_row tape_loader_visiload_row = {
    .id = tape_loader::visiload,
    .name = "Visiload",
    .short_name = "Visi",
    .key = "visiload",
    .machines = 0x1,
    .copies = 1,
    .encoding = tape_bit_encoding::pulse_per_bit,
    // The order the synthesizer writes; the decoder takes each tape's from
    // its boot, and from the blocks that change it.
    .order = tape_bit_order::msb_first,
    .classes = 2,
    .class_names = {"0", "1", nullptr},
    .nominal = {{0x25, 0x4B}, {0x25, 0x4B}, {0x25, 0x4B}},
    // The boundary of 0 and 1 at the loader's own threshold; the outer edges
    // leave room for a tape 15 % slow or fast with jitter on top.
    .ranges =
        {
            {{26, 59}, {59, 100}},
            {{26, 59}, {59, 100}},
            {{26, 59}, {59, 100}},
        },
    .pilot_kind = tape_pilot_kind::byte,
    .pilot_pulses = {},
    .pilot_byte = 0x00,
    .pilot_min = 100,
    .sync = {0x16},
    .sync_length = 1,
    .layout = tape_block_layout::header_data,
    .header =
        {
            .ident_first = 0,
            .ident_last = 0xFF,
            .data_ident = 0,
            .size = 4,
            .start = 2,
            .end = 0,
            .end_rule = tape_end_rule::end_exclusive,
            .big_endian = true,
            .name = 0,
            .name_length = 0,
            .name_counted = false,
            .start_bias = 0,
            .size_field = 0,
        },
    .header_check = tape_checksum::none,
    .data_check = tape_checksum::none,
    .check_covers_header = false,
    .boot = tape_boot::visiload,
    .back_to_back = true,
};
