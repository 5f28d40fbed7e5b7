// What a whole-file decoder needs to know of a tape loader, as one row of
// named facts: its name, the machines it runs on, how its bits are written
// as pulses, the lengths of those pulses and the classes that read them, its
// pilot and sync, its header and its check. Each loader is one file with its
// row (rom.h, tt250.h, freeload.h, ...); loaders.h lists them in one table.
//
// Pulse lengths are in the units of tape images: machine cycles / 8 at the
// machine's own clock. A class is the half-open range [from, to) of pulse
// values rounded to the nearest unit, so that a tape image's value v is in
// the class exactly when v is. The decoders turn these into counts of the
// device's 2 MHz sample clock for the machine and video standard of a dump.
#pragma once

#include <cstdint>

#include "boot.h"
#include "tape_pulses.h"

enum class tape_loader : std::uint8_t {
    rom = 0,
    tt250 = 1,
    turrican = 2,
    freeload = 3,
    usgold = 4,
    microload = 5,
    rasterload = 6,
    hitec = 7,
    virgin = 8,
    firebird_t1 = 9,
    firebird_t2 = 10,
    anirog = 11,
    jetload = 12,
    hitload = 13,
    microload_var_t1 = 14,
    microload_var_t2 = 15,
    novaload = 16,
    novaload_special = 17,
    ocean_f1 = 18,
    ocean_f2 = 19,
    burner = 20,
    oceannew_f1_t1 = 21,
    oceannew_f1_t2 = 22,
    oceannew_f2 = 23,
    rainbowarts_f1 = 24,
    rainbowarts_f2 = 25,
    pavloda = 26,
    wildload = 27,
    bleepload = 28,
    burner_var = 29,
    oceannew_f4 = 30,
    rackit = 31,
    visiload = 32,
    cyberload_f3_t1 = 33,
    cyberload_f3_t2 = 34,
    megasave_t1 = 35,
    palace_f2 = 36,
    palace_f1 = 37,
    snakeload50_t1 = 38,
    snakeload50_t2 = 39,
    snakeload51 = 40,
    aces = 41,
};

// Machines, as rows index their lengths: C64, VIC-20, C16 and Plus/4.
inline constexpr int tape_loader_machines = 3;

// How bits become pulses.
enum class tape_bit_encoding : std::uint8_t {
    pulse_pair,     // each bit a pair of pulses of two classes
    pulse_per_bit,  // one pulse a bit, its class the bit
    pulse_or_pair,  // a 0 bit one pulse of class 0, a 1 bit two pulses of class 1 (Pavloda:
                    // one long pulse, or two short ones of about the same length together)
};

// Pulses of class 1 that make a 1 bit.
[[nodiscard]] constexpr int tape_one_pulses(tape_bit_encoding encoding)
{
    return encoding == tape_bit_encoding::pulse_or_pair ? 2 : 1;
}

enum class tape_bit_order : std::uint8_t { lsb_first, msb_first };

// The check a block carries.
enum class tape_checksum : std::uint8_t {
    none,      // nothing to check: a block read whole passes
    xor_byte,  // a byte after the payload, the XOR of the payload's bytes
    add_byte,  // a byte after the payload, the sum of the payload's bytes modulo 256
    sub_block_sums,  // the data in sub-blocks of tape_sub_block_size bytes, a byte before each and
                     // one after the last: the sum modulo 256 of every byte before it, those check
                     // bytes included (the header's too when the check covers it)
    sub_block_add,   // address_sub_blocks: a byte after each sub-block, the sum modulo 256 of its
                     // address byte and its data
    add_one_byte,    // a byte after the payload, the sum modulo 256 of each payload byte plus 1
    block_xors,  // a chain of blocks (tape_loader_chain), each with the XOR of its data after it:
                 // the reader checks each one, and the record keeps the data without them
    xor_in_header,  // header_data: the XOR of the data's bytes, a byte of the header (header.check);
                    // with check_covers_header, of the header's other bytes too
    sub_block_xor,  // address_sub_blocks: a byte after each sub-block, the XOR of its data
    xor_page_ends,  // a byte after the payload, the XOR of the payload's bytes, plus 1 after each byte
                    // that loads at the last address of a page ($xxFF): the loader counts it so
};

// Whether a block's data, as read, ends in a check byte: the checks of
// sub-blocks that carry their address, and of the blocks of a chain, lie
// between them, and are not kept.
[[nodiscard]] constexpr bool tape_check_after_data(tape_checksum check)
{
    return check != tape_checksum::none && check != tape_checksum::sub_block_add &&
           check != tape_checksum::sub_block_xor && check != tape_checksum::block_xors &&
           check != tape_checksum::xor_in_header;
}

// Data bytes of a sub-block of tape_checksum::sub_block_sums (the last may
// hold fewer) and of tape_block_layout::address_sub_blocks.
inline constexpr std::uint32_t tape_sub_block_size = 256;

// How a loader's pilot is written.
enum class tape_pilot_kind : std::uint8_t {
    pulses,  // a run of pulses of pilot_pulses (the ROM loader)
    byte,    // repeats of pilot_byte, then the sync bytes
    zero_bits,  // pilot_min or more 0 bits (pulses of class 0, none out of class); the 1 bit
                // that ends them is the first bit of the first sync byte. pilot_byte is 0.
    zero_bits_one,  // as zero_bits, but the 1 bit that ends them is a sync bit of its own:
                    // the first sync byte follows it whole, or the header when the row has
                    // no sync byte (sync_length 0)
};

// Whether a pilot is a run of 0 bits.
[[nodiscard]] constexpr bool tape_pilot_of_zero_bits(tape_pilot_kind kind)
{
    return kind == tape_pilot_kind::zero_bits || kind == tape_pilot_kind::zero_bits_one;
}

// What follows a turbo loader's sync.
enum class tape_block_layout : std::uint8_t {
    rom,           // the ROM loader's blocks, read by a reader of its own
    ident_blocks,  // an identifier byte: ident_first..ident_last opens a header block of
                   // its own, data_ident a data block of the length the last header gave
    header_data,   // a header, the data it announces and the check, as one block
    // A chain of sub-blocks after one pilot: each its lead (header.size bytes: a byte of
    // ident_first..ident_last, if any, then the high byte of its load address, at
    // header.start), tape_sub_block_size data bytes and, with tape_checksum::sub_block_add, a
    // check byte. A lead whose address is header.chain_end, or whose every byte is
    // header.chain_end_other, ends the chain. A file is a run of
    // sub-blocks at consecutive pages: one that loads elsewhere begins the next file.
    address_sub_blocks,
};

// How a header gives the data's length.
enum class tape_end_rule : std::uint8_t {
    end_exclusive,  // the address after the last byte
    end_inclusive,  // the address of the last byte
    size,           // the number of bytes
    negative_size,  // the number of bytes, negated (two's complement, 16 bits)
    chain,          // no end field: the data are a chain's blocks, up to the end that its
                    // trigger gives (tape_loader_chain)
    size_byte,      // the number of bytes in one byte, 0 for 256 (the field's second byte is
                    // not its)
};

// Bytes of a header's end field.
[[nodiscard]] constexpr std::uint32_t tape_end_field_size(tape_end_rule rule)
{
    return rule == tape_end_rule::size_byte ? 1 : 2;
}

// Identifier strings that may open a header: how many a row may have, and
// their longest.
inline constexpr int tape_ident_strings_max = 3;
inline constexpr int tape_ident_string_size = 4;

// Where the fields lie in a header: the ROM loader's payload, a turbo header
// from its identifier on (ident_blocks), or from the first byte after the
// sync (header_data). An identifier (the ROM loader's file type) is the
// header's first byte.
struct tape_loader_header {
    std::uint8_t ident_first, ident_last;  // the identifier values that open a header
    std::uint8_t data_ident;    // ident_blocks: the identifier of a data block
    std::uint32_t size;         // bytes of a header, the identifier included, no check byte
    std::uint32_t start;        // offset of the start address
    std::uint32_t end;          // offset of the end address, or of the size
    tape_end_rule end_rule;
    bool big_endian;            // addresses and sizes high byte first
    std::uint32_t name;         // offset of the name
    std::uint32_t name_length;  // bytes of the name; 0 for a loader that saves none
    // The name's length is the header's first byte, and the name follows it
    // (name is 1, name_length 0): size, start and end count a name of 0
    // bytes, and every field after the name lies that many bytes further.
    bool name_counted;
    std::uint16_t start_bias;   // added to the start field for the start address (Novaload saves it - 256)
    std::uint32_t size_field;   // offset of a size field (the size + start_bias) that no reader
                                // trusts over the addresses; 0 for none
    std::uint8_t chain_end = 0; // address_sub_blocks: the address byte of the lead that ends the chain
    std::uint8_t chain_end_other = 0;  // ... and a lead all of this byte ends it too (0: none)
    std::uint32_t check = 0;    // tape_checksum::xor_in_header: offset of the data's check byte
                                // (with check_covers_header, the XOR of every other byte of
                                // the header and of the data)
    std::uint32_t key = 0;      // tape_data_order::keyed: offset of the byte the data are XORed with
    // header_data: strings of ident_length bytes, one of which every header
    // begins with (ident_count of them; ident_first..ident_last then holds
    // each one's first byte); a header that begins with none is no block of
    // the loader. The synthesizer writes the first. 0 for none.
    std::uint8_t ident_strings[tape_ident_strings_max][tape_ident_string_size] = {};
    std::uint8_t ident_count = 0;
    std::uint8_t ident_length = 0;
};

// How a header_data row's data bytes lie on the tape.
enum class tape_data_order : std::uint8_t {
    forward,  // from the start address up, as they are in memory
    // From the last byte down (Wildload): the header's start field holds the
    // address of the first byte on tape, the last in memory (with an end rule
    // of size, the start address is that less the size plus 1), and each byte
    // is saved XORed with the low byte of its address. The data's check is
    // over the bytes as they are in memory.
    backwards_keyed,
    // From the start address up, each byte saved XORed with the header's
    // byte at header.key (Rack-It). The data's check is over the bytes as
    // they are in memory.
    keyed,
};

// A loader whose blocks form a chain, each block's pilot named by the block
// before (Bleepload): the first block's pilot is the row's pilot byte, and
// the sync of a block whose pilot is p is the complement of p, then p. Each
// block has a header (the next block's pilot, the block number, the load
// address low byte first), then its data: first_size bytes for block 0,
// size for any other; then a count n, n bytes of padding, the XOR of the
// data and an execution address. A byte 0 where the next pilot would begin
// opens the trigger that ends the chain: its bytes, the program's start
// address at trigger_start and its end (after the last byte) at trigger_end,
// low byte first. A file is the chain: its blocks' data joined in tape
// order, up to that end. `chained` false for any other row.
struct tape_loader_chain {
    bool chained;
    std::uint32_t next_pilot;    // header offsets
    std::uint32_t number;
    std::uint32_t load;
    std::uint32_t first_size;    // data bytes of block 0, and of every other block
    std::uint32_t size;
    std::uint32_t after_check;   // bytes after the check byte (the execution address)
    std::uint32_t trigger_size;  // bytes of the trigger, its first (0) included
    std::uint32_t trigger_start;
    std::uint32_t trigger_end;
};

// The longest sync sequence that a row lists (one that counts up may be
// longer: tape_loader_row::sync_counts).
inline constexpr int tape_loader_sync_max = 16;

struct tape_loader_row {
    tape_loader id;
    const char *name;        // in reports: "ROM loader"
    const char *short_name;  // in the histogram's class names: "ROM"
    const char *key;         // lowercase, no spaces: zolvik-tape's option that saves with it, "rom"
    std::uint8_t machines;   // a bit per machine that it saves on, 1 << machine
    std::uint8_t copies;     // copies of each block: the ROM loader repeats every block
    tape_bit_encoding encoding;
    tape_bit_order order;
    // Pulse classes: short, medium and long for a pulse pair; bit 0 and bit 1
    // for one pulse per bit. Per machine: each class's nominal length, the one
    // that the saver writes, and the range of values that reads as it.
    std::uint8_t classes;
    const char *class_names[3];
    std::uint16_t nominal[tape_loader_machines][3];
    tape_pulse_range ranges[tape_loader_machines][3];
    // The pilot: a run of pulses of pilot_pulses (the ROM loader), or of a
    // pilot byte (turbo loaders); pilot_min of them make one.
    tape_pilot_kind pilot_kind;
    tape_pulse_range pilot_pulses[tape_loader_machines];
    std::uint8_t pilot_byte;
    std::uint32_t pilot_min;
    // The sync: these bytes, in this order, after the pilot. The ROM
    // loader's repeat has them with bit 7 clear.
    std::uint8_t sync[tape_loader_sync_max];
    std::uint8_t sync_length;
    tape_block_layout layout;
    tape_loader_header header;
    tape_checksum header_check;
    tape_checksum data_check;
    bool check_covers_header;  // header_data: the data's check covers the header's bytes too
    // A loader whose pilot byte, sync and bit order come from its boot file
    // (boot.h): pilot_byte, sync and order are then those that the
    // synthesizer writes, and the decoder reads none of its blocks before a
    // boot has given their parameters. None for every other loader.
    tape_boot boot = tape_boot::none;
    // Pilot bytes before a one-block file as the synthesizer writes it, for a
    // loader whose real pilots are much shorter or longer than most (TAPClean
    // takes only pilots within what real tapes hold); 0 for the synthesizer's
    // usual length.
    std::uint32_t pilot_saved = 0;
    // A pilot of bytes longer than this is another format's, whose block
    // the reader lets go at its sync (Cyberload F3's pilots of about 8 bytes
    // beside the long ones of its other stages, with the same pilot byte);
    // 0 for no limit.
    std::uint32_t pilot_max = 0;
    // Facts that few rows have, given their usual value here so that the
    // other rows leave them out.
    tape_data_order data_order = tape_data_order::forward;
    // header_data: after a block's check byte the next block's header
    // follows at once, with no pilot or sync, until a header of size 0 (a
    // stop block, no file) ends the chain; each block is a file.
    bool back_to_back = false;
    tape_loader_chain chain = {};  // a chain of blocks, each naming the next one's pilot
    // header_data: bytes after the data (and its check byte, if any) that
    // the loader reads and the file does not keep (Burner's Mastertronic
    // variant: an end-of-file marker and the execution address). The block
    // is whole once they are read; the record and the extract hold the data
    // without them. The synthesizer writes a marker of 1, then the start
    // address, low byte first.
    std::uint32_t after_data = 0;
    // header_data: the data on the tape padded up to a multiple of this many
    // bytes, with bytes that the loader reads and ignores; 0 for none.
    std::uint32_t pad_to = 0;
    // The sync counts up by one from sync[0], for sync_length bytes (Mega-Save:
    // $64 to $FF, 156 bytes, longer than sync can list); sync[] holds its
    // first byte only.
    bool sync_counts = false;
    // address_sub_blocks: the bytes that open every lead, before its address
    // (Palace: $4A $50 $47 $10, then the block number); the reader holds each
    // lead to them. 0 for a lead of the identifier range and the address.
    std::uint8_t lead_length = 0;
    std::uint8_t lead[4] = {};
    // address_sub_blocks: no lead ends the chain; it ends after a whole
    // sub-block, where the signal ends or the next lead is not one (Palace).
    bool chain_to_gap = false;
    // address_sub_blocks: bytes after each sub-block's check byte that the
    // loader reads and the file does not keep (Palace F1: one).
    std::uint8_t sub_block_tail = 0;
};

// Sync byte i of a row.
[[nodiscard]] constexpr std::uint8_t tape_sync_byte(const tape_loader_row &row, int i)
{
    return row.sync_counts ? static_cast<std::uint8_t>(row.sync[0] + i) : row.sync[i];
}

// Bytes of padding after data of `length` bytes on the tape.
[[nodiscard]] constexpr std::uint32_t tape_padding(const tape_loader_row &row, std::uint32_t length)
{
    return row.pad_to == 0 || length % row.pad_to == 0 ? 0 : row.pad_to - length % row.pad_to;
}
