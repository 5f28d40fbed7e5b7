#include "tape.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "format/machine_clocks.h"

namespace {

// splitmix64: small, fast and the same on every platform, so a seed always
// gives the same tape.
uint64_t rng_next(uint64_t *state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A number from 0 to bound - 1; the modulo bias is far below what matters here.
uint32_t rng_below(uint64_t *state, uint32_t bound)
{
    return static_cast<uint32_t>(rng_next(state) % bound);
}

struct synth {
    std::vector<uint32_t> *out;
    uint64_t rng;
    uint32_t jitter_percent;
    bool stopped;  // a cut has ended the tape: nothing more is written
    int32_t speed_percent;
    uint32_t wow_percent;
    uint64_t elapsed;  // counts of the tape written so far, for the wow's phase
};

void emit_exact(synth *s, uint32_t counts)
{
    if (s->stopped)
        return;
    s->out->push_back(counts);
    s->elapsed += counts;
}

// A nominal length as the deck plays it: shorter on a tape that runs fast,
// and with the wow's slow sine on top.
uint32_t played(const synth *s, uint32_t nominal)
{
    if (s->speed_percent == 0 && s->wow_percent == 0)
        return nominal;
    const double seconds = static_cast<double>(s->elapsed) / TAPE_SAMPLE_CLOCK;
    const double pi = 3.14159265358979323846;
    const double wow = 1.0 + s->wow_percent / 100.0 * std::sin(2.0 * pi * TAPE_WOW_HZ * seconds);
    return static_cast<uint32_t>(std::lround(nominal * 100.0 / (100.0 + s->speed_percent) * wow));
}

// A pulse of the nominal length as played, moved by up to jitter_percent
// either way.
void emit(synth *s, uint32_t length)
{
    const uint32_t nominal = played(s, length);
    uint32_t spread = nominal * s->jitter_percent / 100;
    if (spread == 0) {
        emit_exact(s, nominal);
        return;
    }
    uint32_t offset = rng_below(&s->rng, 2 * spread + 1);
    emit_exact(s, nominal - spread + offset);
}

// Replaces the pulse just emitted. The pulse is drawn all the same, so that a
// glitch leaves the jitter of every later pulse as it was.
void put_glitch(synth *s)
{
    if (!s->stopped)
        s->out->back() = TAPE_GLITCH;
}

void emit_silence(synth *s, uint32_t ms, uint32_t noise_pulses)
{
    uint32_t counts = ms * (TAPE_SAMPLE_CLOCK / 1000);
    if (noise_pulses == 0) {
        if (counts > 0)
            emit_exact(s, counts);
        return;
    }
    // Dropouts and hum: pulses of any length from 50 us to 2 ms, so that
    // some fall into every class of every format and most into none.
    if (counts / 2 > 0)
        emit_exact(s, counts / 2);
    for (uint32_t i = 0; i < noise_pulses; i++)
        emit_exact(s, 100 + rng_below(&s->rng, 3900));
    if (counts - counts / 2 > 0)
        emit_exact(s, counts - counts / 2);
}

// The data bytes of a file. A generator of their own, so that the jitter
// setting does not change them.
void fill_data(std::vector<uint8_t> *data, uint32_t size, uint32_t seed, int file_index)
{
    uint64_t rng = (static_cast<uint64_t>(seed) << 32) ^ static_cast<uint64_t>(file_index + 1) * 0x51ED27u;
    data->resize(size);
    for (uint32_t i = 0; i < size; i++)
        (*data)[i] = static_cast<uint8_t>(rng_next(&rng));
    // A ROM data block that begins with 1 or 3 would pass for a program
    // header; real programs begin with a link or load address instead.
    if (size > 0 && ((*data)[0] & 0xFD) == 1)
        (*data)[0] ^= 0x10;
}

// A sequential file's data: text, for the byte 0 ends it when it is read.
void fill_text(std::vector<uint8_t> *data)
{
    for (uint8_t &b : *data)
        b = static_cast<uint8_t>(0x20 + b % 0x40);
}

// The ROM loader's 192-byte header block: file type, start and end address
// (little-endian), the name, and spaces.
void fill_header(uint8_t block[TAPE_HEADER_BLOCK_SIZE], const tape_file *file)
{
    // A sequential file's header holds the bounds of the tape buffer.
    const uint32_t start = file->seq ? TAPE_SEQ_BUFFER : file->start_address;
    const uint32_t end = file->seq ? TAPE_SEQ_BUFFER + TAPE_HEADER_BLOCK_SIZE : start + file->data_size;
    uint32_t n = 0;
    block[n++] = file->seq ? TAPE_SEQ_FILE_TYPE : file->file_type;
    block[n++] = static_cast<uint8_t>(start & 0xFF);
    block[n++] = static_cast<uint8_t>(start >> 8);
    block[n++] = static_cast<uint8_t>(end & 0xFF);
    block[n++] = static_cast<uint8_t>((end >> 8) & 0xFF);
    memcpy(block + n, file->name, TAPE_NAME_SIZE);
    n += TAPE_NAME_SIZE;
    memset(block + n, 0x20, TAPE_HEADER_BLOCK_SIZE - n);
}

uint8_t xor_of(const uint8_t *bytes, uint32_t size)
{
    uint8_t x = 0;
    for (uint32_t i = 0; i < size; i++)
        x ^= bytes[i];
    return x;
}

// What is done to one block of a file as it is written: the damaged bytes
// and the cut, with the block's bytes counted as tape_damage counts them
// from `first` on (a turbo data block's identifier comes before), and
// `offset` more for the blocks of a sequential file after its first.
struct block_plan {
    const tape_file *file;
    tape_block block;
    uint32_t first;
    uint32_t offset;
};

bool plan_damaged(const block_plan &plan, uint32_t index)
{
    if (index < plan.first)
        return false;
    for (uint32_t i = 0; i < plan.file->damage_count; i++) {
        const tape_damage &d = plan.file->damage[i];
        if (d.block == plan.block && d.byte == index - plan.first + plan.offset)
            return true;
    }
    return false;
}

// True when the block stops before byte index: the rest of the block is
// silence, or the end of the tape.
bool plan_cut(synth *s, const block_plan &plan, uint32_t index)
{
    if (plan.file->cut_block != plan.block || index < plan.first ||
        index - plan.first + plan.offset != plan.file->cut_bytes)
        return false;
    if (plan.file->cut_ends_tape)
        s->stopped = true;
    else
        emit_silence(s, 200, 0);
    return true;
}

// ---- ROM format ----------------------------------------------------------

void rom_bit(synth *s, int bit, bool glitch)
{
    emit(s, bit ? TAPE_ROM_MEDIUM : TAPE_ROM_SHORT);
    if (glitch)
        put_glitch(s);
    emit(s, bit ? TAPE_ROM_SHORT : TAPE_ROM_MEDIUM);
}

// Byte marker, eight bits least significant first, odd parity.
void rom_byte(synth *s, uint8_t byte, bool glitch)
{
    emit(s, TAPE_ROM_LONG);
    emit(s, TAPE_ROM_MEDIUM);
    int ones = 0;
    for (int i = 0; i < 8; i++) {
        int bit = (byte >> i) & 1;
        ones += bit;
        rom_bit(s, bit, glitch && i == 0);
    }
    rom_bit(s, (ones & 1) == 0, false);
}

// Pilot, countdown (0x89.. for the first copy, 0x09.. for the repeat), the
// block, its checksum (off by 0xFF with `bad_check`) and the end-of-block
// marker. glitch_byte counts the bytes from the first countdown byte on; 0
// for none.
void rom_block(synth *s, uint32_t pilot, uint8_t countdown_top, const uint8_t *block, uint32_t size,
               uint32_t glitch_byte, const block_plan &plan, bool bad_check)
{
    for (uint32_t i = 0; i < pilot; i++)
        emit(s, TAPE_ROM_SHORT);
    uint32_t ordinal = 1;
    for (int i = 0; i < 9; i++, ordinal++)
        rom_byte(s, static_cast<uint8_t>(countdown_top - i), ordinal == glitch_byte);
    for (uint32_t i = 0; i <= size; i++, ordinal++) {
        if (plan_cut(s, plan, i))
            return;
        const uint8_t byte = i < size ? block[i] : static_cast<uint8_t>(xor_of(block, size) ^ (bad_check ? 0xFF : 0));
        rom_byte(s, byte, ordinal == glitch_byte || plan_damaged(plan, i));
    }
    emit(s, TAPE_ROM_LONG);
    emit(s, TAPE_ROM_SHORT);
}

// A block and its repeat, each followed by a short run of short pulses.
// `offset`: damage bytes of the same kind of block before this one.
void rom_block_pair(synth *s, uint32_t pilot, const uint8_t *block, uint32_t size, uint32_t glitch_byte,
                    const tape_file *file, tape_block first, bool bad_check, uint32_t offset = 0)
{
    const block_plan plan = {file, first, 0, offset};
    const block_plan repeat = {file, static_cast<tape_block>(first + 1), 0, offset};
    rom_block(s, pilot, 0x89, block, size, glitch_byte, plan, bad_check);
    rom_block(s, TAPE_ROM_REPEAT_GAP, 0x09, block, size, 0, repeat, bad_check);
    for (uint32_t i = 0; i < TAPE_ROM_REPEAT_GAP; i++)
        emit(s, TAPE_ROM_SHORT);
}

// The blocks of a sequential file, as the ROM writes them from its tape
// buffer: each the identifier 2 and 191 bytes of the data, the byte after
// the data 0 and the rest of the last block 0. Each block and its repeat
// have the pilot of a header.
void rom_seq_blocks(synth *s, const tape_file *file, const std::vector<uint8_t> &data)
{
    const uint32_t blocks = tape_seq_blocks(file->data_size);
    for (uint32_t k = 0; k < blocks; k++) {
        uint8_t block[TAPE_HEADER_BLOCK_SIZE] = {TAPE_SEQ_BLOCK_ID};
        for (uint32_t i = 0; i < TAPE_SEQ_BLOCK_DATA; i++) {
            const size_t at = static_cast<size_t>(k) * TAPE_SEQ_BLOCK_DATA + i;
            block[1 + i] = at < data.size() ? data[at] : 0;
        }
        emit_silence(s, 330, 0);
        rom_block_pair(s, TAPE_ROM_HEADER_PILOT, block, TAPE_HEADER_BLOCK_SIZE, 0, file, TAPE_BLOCK_DATA,
                       file->bad_checksum, k * (TAPE_HEADER_BLOCK_SIZE + 1));
    }
}

// What the ROM saves: header, its repeat, a pause, the data and its repeat
// (a sequential file: its blocks).
void rom_file_with(synth *s, const tape_file *file, const uint8_t (&header)[TAPE_HEADER_BLOCK_SIZE],
                   const std::vector<uint8_t> &data)
{
    if (!file->no_header)
        rom_block_pair(s, TAPE_ROM_HEADER_PILOT, header, TAPE_HEADER_BLOCK_SIZE, file->glitch_byte, file,
                       TAPE_BLOCK_HEADER, false);
    if (file->seq) {
        rom_seq_blocks(s, file, data);
        return;
    }
    if (data.empty())
        return;
    emit_silence(s, 330, 0);
    rom_block_pair(s, TAPE_ROM_DATA_PILOT, data.data(), static_cast<uint32_t>(data.size()), 0, file, TAPE_BLOCK_DATA,
                   file->bad_checksum);
}

void rom_file(synth *s, const tape_file *file, const std::vector<uint8_t> &data)
{
    uint8_t header[TAPE_HEADER_BLOCK_SIZE];
    fill_header(header, file);
    rom_file_with(s, file, header, data);
}

static_assert(TAPE_BOOT_DATA_SIZE >= tape_rackit_boot_size, "a boot's data hold Rack-It's code");

// Where the data of a loader's boot load, for a loader whose boot is its
// data (Rack-It).
uint16_t boot_data_start(tape_boot boot)
{
    return boot == tape_boot::rackit ? tape_rackit_boot_start : TAPE_BOOT_START;
}

// The ROM boot file of a loader whose parameters it holds: a clean file of
// the turbo file's name, the parameters written into its header, or its
// data, where the loader's code keeps them, and a second of silence before
// the turbo blocks.
void boot_file(synth *s, const tape_file *file, uint32_t seed, int index)
{
    tape_file boot;
    memset(&boot, 0, sizeof boot);
    boot.format = TAPE_FORMAT_ROM;
    boot.file_type = 1;
    memcpy(boot.name, file->name, TAPE_NAME_SIZE);
    const tape_boot kind = tape_format_row(file->format).boot;
    const tape_boot_hooks &hooks = *tape_boot_hooks_of(kind);
    boot.start_address = TAPE_BOOT_START;
    boot.data_size = TAPE_BOOT_DATA_SIZE;
    if (kind == tape_boot::rackit) {
        // Data that load where their header says.
        boot.file_type = 3;
        boot.start_address = boot_data_start(kind);
    } else if (kind == tape_boot::visiload) {
        boot.data_size = tape_visiload_boot_size;
    }
    uint8_t header[TAPE_HEADER_BLOCK_SIZE];
    fill_header(header, &boot);
    if (hooks.write != nullptr)
        hooks.write({header, TAPE_HEADER_BLOCK_SIZE}, file->boot);
    std::vector<uint8_t> data;
    fill_data(&data, boot.data_size, seed, TAPE_MAX_FILES + index);
    // The loader's mark at the end of the program: a first byte of 1 to 5
    // would make the block look like a header to a reader that guesses.
    const std::span<const uint8_t> mark = hooks.mark;
    const auto marked = static_cast<std::ptrdiff_t>(std::min<std::size_t>(mark.size(), data.size()));
    std::copy(mark.begin(), mark.begin() + marked, data.end() - marked);
    if (hooks.write_data != nullptr)
        hooks.write_data(boot.start_address, data, file->boot);
    rom_file_with(s, &boot, header, data);
    emit_silence(s, 1000, 0);
}

// ---- One pulse per bit, from a row -------------------------------------

// Lengths that Turbo Tape 250 and the Turrican loader have always been
// written with: the middle of each bit's window, not the rows' nominal
// lengths. Kept, so that their tapes stay as they were.
struct kept_lengths {
    tape_loader loader;
    uint32_t zero, one;
};

constexpr kept_lengths kept[] = {
    {tape_loader::tt250, TAPE_TT250_ZERO, TAPE_TT250_ONE},
    {tape_loader::turrican, TAPE_TURRICAN_ZERO, TAPE_TURRICAN_ONE},
};

// A row's lengths, and its pilot byte, sync and bit order: those its boot
// gives, for a loader whose parameters come from one.
struct bit_coder {
    const tape_loader_row *row;
    uint32_t zero, one;
    uint8_t pilot;
    uint8_t sync_first;  // the rest of the sync is the row's
    bool msb;
    bool pairs;  // a 1 bit is two pulses of class 1
    uint8_t lead_bits;    // 1 bits before each byte's data bits
    uint8_t header_lead;  // bytes before a header's fields
};

bit_coder bit_coder_of(const tape_loader_row &row, const tape_file *file)
{
    bit_coder c{&row, tape_class_counts(row, 0), tape_class_counts(row, 1), row.pilot_byte, row.sync[0],
                row.order == tape_bit_order::msb_first, tape_one_pulses(row.encoding) == 2, 0, 0};
    if (row.boot != tape_boot::none) {
        c.pilot = file->boot.pilot_byte;
        c.sync_first = file->boot.sync;
        c.msb = !file->boot.lsb_first;
        c.lead_bits = file->boot.lead_bits;
        c.header_lead = file->boot.header_lead;
    }
    return c;
}

// One pulse per bit in the row's bit order, or two for a 1 bit of a row that
// writes it so; a glitch takes the byte's first pulse.
void bit_byte(synth *s, const bit_coder &c, uint8_t byte, bool glitch)
{
    const bool msb = c.msb;
    for (int n = 0; n < c.lead_bits; n++)
        emit(s, c.one);
    for (int n = 0; n < 8; n++) {
        const int bit = (byte >> (msb ? 7 - n : n)) & 1;
        emit(s, bit ? c.one : c.zero);
        if (glitch && n == 0)
            put_glitch(s);
        if (bit && c.pairs)
            emit(s, c.one);
    }
}

// The pilot bytes and the sync. glitch_byte counts the bytes from the first
// sync byte on, as for rom_block; *ordinal is left at the byte after the sync.
void bit_lead_in(synth *s, const bit_coder &c, uint32_t pilot, uint32_t glitch_byte, uint32_t *ordinal)
{
    for (uint32_t i = 0; i < pilot; i++)
        bit_byte(s, c, c.pilot, false);
    if (c.row->pilot_kind == tape_pilot_kind::zero_bits_one) {
        emit(s, c.one);  // the sync bit that ends a pilot of 0 bits
        if (c.pairs)
            emit(s, c.one);
    }
    for (uint32_t i = 0; i < c.row->sync_length; i++, ++*ordinal) {
        const uint8_t sync = i == 0 ? c.sync_first : tape_sync_byte(*c.row, static_cast<int>(i));
        bit_byte(s, c, sync, *ordinal == glitch_byte);
    }
}

// Bytes of a block under the plan; false when the plan cuts the block.
bool bit_bytes(synth *s, const bit_coder &c, const uint8_t *bytes, uint32_t size, uint32_t glitch_byte,
               const block_plan &plan, uint32_t *ordinal)
{
    for (uint32_t i = 0; i < size; i++, ++*ordinal) {
        if (plan_cut(s, plan, i))
            return false;
        bit_byte(s, c, bytes[i], *ordinal == glitch_byte || plan_damaged(plan, i));
    }
    return true;
}

// Pilot, sync, block.
void bit_block(synth *s, const bit_coder &c, uint32_t pilot, const uint8_t *block, uint32_t size,
               uint32_t glitch_byte, const block_plan &plan)
{
    uint32_t ordinal = 1;
    bit_lead_in(s, c, pilot, glitch_byte, &ordinal);
    (void)bit_bytes(s, c, block, size, glitch_byte, plan, &ordinal);
}

// The check of a row's kind over bytes, and on into more (the data after a
// header it covers); off by 0xFF with `bad`. `first` is where the first
// byte loads, for a check that counts the ends of pages.
uint8_t check_byte(tape_checksum kind, const uint8_t *bytes, uint32_t size, uint8_t before, bool bad,
                   uint32_t first = 0)
{
    uint8_t check = before;
    for (uint32_t i = 0; i < size; i++) {
        switch (kind) {
        case tape_checksum::xor_page_ends:
            check ^= bytes[i];
            if (((first + i) & 0xFF) == 0xFF)
                check = static_cast<uint8_t>(check + 1);
            break;
        case tape_checksum::add_byte:
            check = static_cast<uint8_t>(check + bytes[i]);
            break;
        case tape_checksum::add_one_byte:
            check = static_cast<uint8_t>(check + bytes[i] + 1);
            break;
        default:
            check ^= bytes[i];
            break;
        }
    }
    return static_cast<uint8_t>(check ^ (bad ? 0xFF : 0));
}

// A 16-bit field of a header in the row's byte order.
void put_word(uint8_t *at, uint32_t value, bool big_endian)
{
    at[big_endian ? 1 : 0] = static_cast<uint8_t>(value & 0xFF);
    at[big_endian ? 0 : 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// The header's end field for a file: the address after its data, that of
// its last byte, its size or its size negated.
uint32_t end_field(tape_end_rule rule, uint32_t start, uint32_t size)
{
    switch (rule) {
    case tape_end_rule::end_inclusive:
        return start + size - 1;
    case tape_end_rule::size:
    case tape_end_rule::size_byte:  // one byte: 256 is 0
        return size;
    case tape_end_rule::negative_size:
        return 0x10000 - size;
    case tape_end_rule::end_exclusive:
    case tape_end_rule::chain:  // no end field: chain_file writes its trigger
        break;
    }
    return start + size;
}

// The bytes of a name that a header saves with its length: the name
// without the spaces that pad it.
uint32_t counted_name_size(const tape_file *file)
{
    uint32_t n = TAPE_NAME_SIZE;
    while (n > 0 && file->name[n - 1] == 0x20)
        --n;
    return n;
}

// Bytes of a turbo header of a header_data row, its name included.
uint32_t row_header_size(const tape_loader_row &row, const tape_file *file)
{
    return row.header.size + (row.header.name_counted ? counted_name_size(file) : 0);
}

// A turbo header as the row lays it out, `size` bytes of `pad`: the start
// address and the end field, the name (after its length when the row counts
// it), the size field, and the file type in the first byte when no field is
// there, or the row's first identifier string.
void fill_row_header(uint8_t *header, uint32_t size, uint8_t pad, const tape_loader_row &row, const tape_file *file)
{
    const tape_loader_header &h = row.header;
    const uint32_t named = h.name_counted ? counted_name_size(file) : 0;
    memset(header, pad, size);
    memset(header, 0, h.size + named);
    const bool first_free = h.start != 0 && h.end != 0 && (h.name_length == 0 || h.name != 0) && !h.name_counted;
    if (first_free)
        header[0] = file->file_type;
    // Data saved backwards: the start field holds the last byte's address.
    const uint32_t first = row.data_order == tape_data_order::backwards_keyed
                               ? file->start_address + file->data_size - 1
                               : file->start_address;
    put_word(header + named + h.start, first - h.start_bias, h.big_endian);
    const uint32_t end = end_field(h.end_rule, file->start_address, file->data_size);
    if (tape_end_field_size(h.end_rule) == 1)
        header[named + h.end] = static_cast<uint8_t>(end & 0xFF);
    else
        put_word(header + named + h.end, end, h.big_endian);
    if (h.size_field != 0)
        put_word(header + named + h.size_field, file->data_size + h.start_bias, h.big_endian);
    if (h.name_length > 0)
        memcpy(header + h.name, file->name, std::min<std::size_t>(h.name_length, TAPE_NAME_SIZE));
    if (h.name_counted) {
        header[0] = static_cast<uint8_t>(named);
        memcpy(header + h.name, file->name, named);
    }
    if (h.ident_count > 0)
        memcpy(header, h.ident_strings[0], h.ident_length);
}

// The data in sub-blocks, each after the sum of every byte before it (the
// header's from `sum` on, check bytes included), and that sum after the
// last; the last off by 0xFF with `bad`.
std::vector<uint8_t> sub_blocks(const std::vector<uint8_t> &data, uint8_t sum, bool bad)
{
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < data.size(); i++) {
        if (i % tape_sub_block_size == 0) {
            out.push_back(sum);
            sum = static_cast<uint8_t>(sum + sum);
        }
        out.push_back(data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    out.push_back(static_cast<uint8_t>(sum ^ (bad ? 0xFF : 0)));
    return out;
}

// A header block of its own (Turbo Tape 250: the identifier, the header
// padded with spaces to 192 bytes, a check byte if the row has one), then
// the data block: its identifier, the data and the check byte.
void ident_blocks_file(synth *s, const bit_coder &c, const tape_file *file, const std::vector<uint8_t> &data)
{
    const tape_loader_row &row = *c.row;
    std::vector<uint8_t> block(TAPE_HEADER_BLOCK_SIZE);
    fill_row_header(block.data(), TAPE_HEADER_BLOCK_SIZE, 0x20, row, file);
    if (row.header_check != tape_checksum::none)
        block.push_back(check_byte(row.header_check, block.data(), TAPE_HEADER_BLOCK_SIZE, 0, false));
    if (!file->no_header)
        bit_block(s, c, TAPE_TURBO_HEADER_PILOT, block.data(), static_cast<uint32_t>(block.size()),
                  file->glitch_byte, {file, TAPE_BLOCK_HEADER, 0, 0});
    if (data.empty())
        return;
    block.assign(1, row.header.data_ident);
    block.insert(block.end(), data.begin(), data.end());
    if (row.data_check != tape_checksum::none)
        block.push_back(check_byte(row.data_check, data.data(), static_cast<uint32_t>(data.size()), 0,
                                   file->bad_checksum));
    bit_block(s, c, TAPE_TURBO_DATA_PILOT, block.data(), static_cast<uint32_t>(block.size()), 0,
              {file, TAPE_BLOCK_DATA, 1, 0});
}

// Data in sub-blocks under the plan, which counts the data bytes and the
// final check as a block without sub-blocks would: the check byte before a
// sub-block is never damaged, and a cut before a sub-block's first byte
// leaves out the check before it too.
bool sub_block_bytes(synth *s, const bit_coder &c, const std::vector<uint8_t> &rest, const block_plan &plan,
                     uint32_t *ordinal)
{
    uint32_t i = 0;
    for (std::size_t k = 0; k < rest.size(); k++, ++*ordinal) {
        if (plan_cut(s, plan, i))
            return false;
        const bool check_before = k % (tape_sub_block_size + 1) == 0 && k + 1 < rest.size();
        bit_byte(s, c, rest[k], !check_before && plan_damaged(plan, i));
        i += check_before ? 0 : 1;
    }
    return true;
}

// Data saved from its last byte down, each byte XORed with the low byte of
// its address.
std::vector<uint8_t> backwards_keyed(const std::vector<uint8_t> &data, uint32_t start)
{
    std::vector<uint8_t> out(data.size());
    for (std::size_t i = 0; i < data.size(); i++) {
        const std::size_t at = data.size() - 1 - i;
        out[i] = static_cast<uint8_t>(data[at] ^ ((start + at) & 0xFF));
    }
    return out;
}

// The block that ends a chain: a header of size 0 (and of 0 bytes
// throughout), and a byte of 0 bits whose last pulse the saver stops
// before.
void stop_block(synth *s, const bit_coder &c)
{
    const uint8_t header[TAPE_HEADER_BLOCK_SIZE] = {};
    for (uint32_t i = 0; i < c.row->header.size; i++)
        bit_byte(s, c, header[i], false);
    for (int n = 0; n < 7; n++)
        emit(s, c.zero);
}

// One block: the header, the data it announces and the check byte (over the
// header too when the row says so). Damage and cuts count the header's
// bytes as the header block's and the rest as the data block's.
void header_data_file(synth *s, const bit_coder &c, const tape_file *file, const std::vector<uint8_t> &data,
                      bool lead_in = true)
{
    const tape_loader_row &row = *c.row;
    const uint32_t header_size = row_header_size(row, file);
    std::vector<uint8_t> header(header_size);
    fill_row_header(header.data(), header_size, 0, row, file);
    // A header that the boot says lacks its first byte, the data's key: the
    // data are saved as they are.
    const uint32_t header_from = row.boot != tape_boot::none && file->boot.short_header ? 1 : 0;
    if (header_from > 0)
        header[0] = 0;
    std::vector<uint8_t> rest(data);
    if (row.data_order == tape_data_order::keyed) {
        for (uint8_t &byte : rest)
            byte = static_cast<uint8_t>(byte ^ header[row.header.key]);
    }
    if (row.data_check == tape_checksum::xor_in_header) {
        // From the value that the boot gives, for a loader whose boot does,
        // and over the header's other bytes too, where the row says so: its
        // check byte is still 0.
        const uint8_t seed = row.boot != tape_boot::none ? file->boot.check_seed : 0;
        const uint8_t before =
            row.check_covers_header ? check_byte(tape_checksum::xor_byte, header.data(), header_size, 0, false) : 0;
        header[row.header.check] = check_byte(tape_checksum::xor_byte, data.data(), static_cast<uint32_t>(data.size()),
                                              static_cast<uint8_t>(before ^ seed), file->bad_checksum);
        rest.resize(rest.size() + tape_padding(row, static_cast<uint32_t>(data.size())), 0);
    } else if (row.data_check == tape_checksum::sub_block_sums) {
        const uint8_t sum = check_byte(tape_checksum::add_byte, header.data(), header_size, 0, false);
        rest = sub_blocks(data, row.check_covers_header ? sum : 0, file->bad_checksum);
    } else if (row.data_check != tape_checksum::none) {
        const uint8_t before =
            row.check_covers_header ? check_byte(row.data_check, header.data(), row.header.size, 0, false) : 0;
        if (row.data_order == tape_data_order::backwards_keyed)
            rest = backwards_keyed(data, file->start_address);
        rest.push_back(check_byte(row.data_check, data.data(), static_cast<uint32_t>(data.size()), before,
                                  file->bad_checksum, file->start_address));
    }
    // The bytes after the data: an end-of-file marker and the execution
    // address, the start address.
    const uint8_t after[] = {1, static_cast<uint8_t>(file->start_address & 0xFF),
                             static_cast<uint8_t>(file->start_address >> 8)};
    for (uint32_t i = 0; i < row.after_data; i++)
        rest.push_back(i < sizeof after ? after[i] : 0);
    uint32_t ordinal = 1;
    if (lead_in)
        bit_lead_in(s, c, tape_block_pilot(row), file->glitch_byte, &ordinal);
    for (uint32_t i = 0; i < c.header_lead; i++)
        bit_byte(s, c, 0, false);  // bytes before the header's fields, which the loader skips
    if (!bit_bytes(s, c, header.data() + header_from, header_size - header_from, file->glitch_byte,
                   {file, TAPE_BLOCK_HEADER, 0, 0}, &ordinal))
        return;
    if (row.data_check == tape_checksum::sub_block_sums)
        (void)sub_block_bytes(s, c, rest, {file, TAPE_BLOCK_DATA, 0, 0}, &ordinal);
    else if (bit_bytes(s, c, rest.data(), static_cast<uint32_t>(rest.size()), 0, {file, TAPE_BLOCK_DATA, 0, 0},
                       &ordinal) &&
             row.back_to_back && row.header.end_rule == tape_end_rule::size)
        stop_block(s, c);
}

// A file of a row whose header gives its size in a byte (Cyberload F3): a
// run of blocks of up to 256 bytes at consecutive addresses, each with its
// pilot, sync and header, and no pause between them, as the loader's saver
// writes a program. Damage and cuts count the first block's header as the
// header block and the data of every block as one data block; with
// bad_checksum the last block's check is off.
void byte_sized_file(synth *s, const bit_coder &c, const tape_file *file, const std::vector<uint8_t> &data)
{
    const tape_loader_row &row = *c.row;
    const uint32_t size = static_cast<uint32_t>(data.size());
    const uint32_t blocks = (size + tape_sub_block_size - 1) / tape_sub_block_size;
    std::vector<uint8_t> header(row.header.size);
    for (uint32_t k = 0; k < blocks; k++) {
        const uint32_t from = k * tape_sub_block_size;
        tape_file part = *file;
        part.start_address = static_cast<uint16_t>(file->start_address + from);
        part.data_size = std::min(tape_sub_block_size, size - from);
        fill_row_header(header.data(), row.header.size, 0, row, &part);
        const uint8_t before = check_byte(tape_checksum::xor_byte, header.data(), row.header.size, 0, false);
        header[row.header.check] = check_byte(tape_checksum::xor_byte, data.data() + from, part.data_size, before,
                                              file->bad_checksum && k + 1 == blocks);
        const uint32_t glitch = k == 0 ? file->glitch_byte : 0;
        uint32_t ordinal = 1;
        bit_lead_in(s, c, tape_block_pilot(row), glitch, &ordinal);
        if (k == 0 && !bit_bytes(s, c, header.data(), row.header.size, glitch, {file, TAPE_BLOCK_HEADER, 0, 0},
                                 &ordinal))
            return;
        for (uint32_t i = 0; k > 0 && i < row.header.size; i++, ++ordinal)
            bit_byte(s, c, header[i], false);
        if (!bit_bytes(s, c, data.data() + from, part.data_size, 0, {file, TAPE_BLOCK_DATA, 0, from}, &ordinal))
            return;
    }
}

// Whole pages of a file of sub-blocks that carry their address.
uint32_t page_chain_pages(const tape_file *file)
{
    return (file->data_size + tape_sub_block_size - 1) / tape_sub_block_size;
}

// Bytes of the pilot of a chain of sub-blocks: 256 bytes, or twice the
// least that the row takes for a pilot (Ocean/Imagine: 6,000 0 bits, as
// real tapes have 4,000 to 12,000).
uint32_t page_chain_pilot(const tape_loader_row &row)
{
    return std::max<uint32_t>(TAPE_TURBO_BLOCK_PILOT, row.pilot_min * 2 / 8);
}

// A sub-block's lead: the row's opening bytes, or the first byte of its
// range if it has one, and the page.
void page_chain_lead(uint8_t *lead, const tape_loader_row &row, uint8_t page)
{
    lead[0] = row.header.ident_first;
    for (int i = 0; i < row.lead_length; i++)
        lead[i] = row.lead[i];
    lead[row.header.start] = page;
}

// A chain of sub-blocks after one pilot, from the start address's page on:
// the data padded with 0 to whole pages, each page after its lead and
// before its check byte (the last off by 0xFF with bad_checksum) and its
// tail of 0s, then a trailer of the row's end page (0 bits) whose first
// bytes make the lead that ends the chain, unless no lead ends it. Damage
// and cuts count the first lead as the header block and the data bytes
// alone as the data block.
void page_chain_file(synth *s, const bit_coder &c, const tape_file *file, const std::vector<uint8_t> &data)
{
    const tape_loader_row &row = *c.row;
    const uint32_t pages = page_chain_pages(file);
    std::vector<uint8_t> lead(row.header.size);
    uint32_t ordinal = 1;
    bit_lead_in(s, c, page_chain_pilot(row), file->glitch_byte, &ordinal);
    const block_plan header_plan{file, TAPE_BLOCK_HEADER, 0, 0};
    const block_plan data_plan{file, TAPE_BLOCK_DATA, 0, 0};
    for (uint32_t k = 0; k < pages; k++) {
        const auto page = static_cast<uint8_t>((file->start_address >> 8) + k);
        page_chain_lead(lead.data(), row, page);
        if (k == 0 && !bit_bytes(s, c, lead.data(), row.header.size, 0, header_plan, &ordinal))
            return;
        for (uint32_t i = 0; k > 0 && i < row.header.size; i++, ++ordinal)
            bit_byte(s, c, lead[i], false);
        const bool xored = row.data_check == tape_checksum::sub_block_xor;
        uint8_t sum = xored ? 0 : page;
        for (uint32_t i = k * tape_sub_block_size; i < (k + 1) * tape_sub_block_size; i++, ++ordinal) {
            if (plan_cut(s, data_plan, i))
                return;
            const uint8_t byte = i < data.size() ? data[i] : 0;
            bit_byte(s, c, byte, plan_damaged(data_plan, i));
            sum = xored ? static_cast<uint8_t>(sum ^ byte) : static_cast<uint8_t>(sum + byte);
        }
        if (row.data_check != tape_checksum::none)
            bit_byte(s, c, static_cast<uint8_t>(sum ^ (file->bad_checksum && k + 1 == pages ? 0xFF : 0)), false);
        for (uint32_t i = 0; i < row.sub_block_tail; i++)
            bit_byte(s, c, 0, false);
    }
    if (row.chain_to_gap)
        return;
    // The trailer's first bytes are the lead that ends the chain.
    for (uint32_t i = 0; i < row.header.size + 16; i++)
        bit_byte(s, c, row.header.chain_end, false);
}

// Pilot bytes between two blocks of a chain, and the 1 bits after its
// trigger.
constexpr uint32_t chain_pilot = 16;
constexpr uint32_t chain_trailer = 64;

// The pilot byte that a chain's block k names for block k + 1: never 0 (a
// Bleepload Special chain) nor the first block's, so that only the header
// before tells it.
uint8_t chain_next_pilot(const tape_loader_row &row, uint32_t k)
{
    const auto pilot = static_cast<uint8_t>(0x10 + (k * 0x35) % 0xE0);
    return pilot == row.pilot_byte ? static_cast<uint8_t>(pilot + 1) : pilot;
}

// Bytes of the plan's data block from index on, each damaged or cut as the
// plan says; false when the plan cuts the block.
bool chain_data_bytes(synth *s, const bit_coder &c, const uint8_t *bytes, uint32_t size, uint32_t index,
                      const block_plan &plan)
{
    for (uint32_t i = 0; i < size; i++) {
        if (plan_cut(s, plan, index + i))
            return false;
        bit_byte(s, c, bytes[i], plan_damaged(plan, index + i));
    }
    return true;
}

// A chain of blocks (tape_loader_chain): the data in blocks of the row's
// sizes at consecutive load addresses, the last padded with 0s; each block
// after a pilot of the byte that the one before named and the sync of its
// complement and itself, with its header, one byte of padding, the XOR of its
// data (the last block's off by 0xFF with `bad_checksum`) and the execution
// address; then the trigger and a trailer of 1 bits. Damage and cuts count
// the data's bytes, the last block's check byte after them, and the first
// block's header as the header block.
void chain_file(synth *s, const bit_coder &c, const tape_file *file, const std::vector<uint8_t> &data)
{
    const tape_loader_row &row = *c.row;
    const tape_loader_chain &ch = row.chain;
    const block_plan header_plan{file, TAPE_BLOCK_HEADER, 0, 0};
    const block_plan data_plan{file, TAPE_BLOCK_DATA, 0, 0};
    const uint32_t end = file->start_address + static_cast<uint32_t>(data.size());
    uint8_t pilot = row.pilot_byte;
    uint32_t at = 0;
    for (uint32_t k = 0; at < data.size() || k == 0; k++) {
        const uint32_t size = k == 0 ? ch.first_size : ch.size;
        std::vector<uint8_t> block(size, 0);
        memcpy(block.data(), data.data() + at, std::min<std::size_t>(size, data.size() - at));
        const bool last = at + size >= data.size();
        const uint8_t next = chain_next_pilot(row, k);
        uint8_t header[4] = {next, static_cast<uint8_t>(k), 0, 0};
        put_word(header + ch.load, file->start_address + at, false);
        for (uint32_t i = 0; i < (k == 0 ? TAPE_TURBO_BLOCK_PILOT : chain_pilot); i++)
            bit_byte(s, c, pilot, false);
        bit_byte(s, c, static_cast<uint8_t>(~pilot), k == 0 && file->glitch_byte == 1);
        bit_byte(s, c, pilot, k == 0 && file->glitch_byte == 2);
        for (uint32_t i = 0; i < row.header.size; i++) {
            if (k == 0 && plan_cut(s, header_plan, i))
                return;
            bit_byte(s, c, header[i], k == 0 && (file->glitch_byte == 3 + i || plan_damaged(header_plan, i)));
        }
        const uint32_t filled = std::min<uint32_t>(size, static_cast<uint32_t>(data.size()) - at);
        if (!chain_data_bytes(s, c, block.data(), filled, at, data_plan))
            return;
        for (uint32_t i = filled; i < size; i++)
            bit_byte(s, c, 0, false);
        at += size;
        bit_byte(s, c, 1, false);  // a byte of padding, after its count
        bit_byte(s, c, 0x55, false);
        const uint8_t check = check_byte(tape_checksum::xor_byte, block.data(), size, 0, last && file->bad_checksum);
        if (last && !chain_data_bytes(s, c, &check, 1, static_cast<uint32_t>(data.size()), data_plan))
            return;
        if (!last)
            bit_byte(s, c, check, false);
        bit_byte(s, c, static_cast<uint8_t>(file->start_address & 0xFF), false);
        bit_byte(s, c, static_cast<uint8_t>(file->start_address >> 8), false);
        pilot = next;
    }
    uint8_t trigger[8] = {};
    put_word(trigger, file->start_address & 0xFF00, false);
    put_word(trigger + ch.trigger_start, file->start_address, false);
    put_word(trigger + ch.trigger_end, end, false);
    put_word(trigger + 6, file->start_address, false);
    for (uint32_t i = 0; i < ch.trigger_size; i++)
        bit_byte(s, c, trigger[i], false);
    for (uint32_t i = 0; i < chain_trailer; i++)
        emit(s, c.one);
}

// A block of one byte that loads into one of Visiload's own variables, in
// the framing of `was`, and that framing as the block leaves it.
void visiload_setter(synth *s, tape_file *was, uint16_t variable, uint8_t value)
{
    tape_file block = *was;
    block.start_address = variable;
    block.data_size = 1;
    block.glitch_byte = 0;
    block.damage_count = 0;
    block.cut_block = TAPE_BLOCK_NONE;
    header_data_file(s, bit_coder_of(tape_format_row(block.format), &block), &block, {value}, false);
    tape_visiload_frame_next(variable, std::span<const uint8_t>(&value, 1), was->boot);
}

// A Visiload file that follows the one before at once, in its chain: first
// the blocks that set each part of the framing that differs (the bits a
// byte, the header's leading bytes, the bit order), then the file, without
// pilot or sync.
void visiload_chained(synth *s, const tape_file *before, const tape_file *file, const std::vector<uint8_t> &data)
{
    tape_file was = *before;
    const tape_boot_params &want = file->boot;
    if (was.boot.lead_bits != want.lead_bits)
        visiload_setter(s, &was, tape_visiload_bits_var, static_cast<uint8_t>(8 + want.lead_bits));
    if (was.boot.header_lead != want.header_lead)
        visiload_setter(s, &was, tape_visiload_header_var, static_cast<uint8_t>(3 + want.header_lead));
    if (was.boot.lsb_first != want.lsb_first)
        visiload_setter(s, &was, tape_visiload_order_var, want.lsb_first ? 0x66 : tape_visiload_rol);
    header_data_file(s, bit_coder_of(tape_format_row(file->format), file), file, data, false);
}

void bit_file(synth *s, const tape_file *file, const std::vector<uint8_t> &data)
{
    const bit_coder c = bit_coder_of(tape_format_row(file->format), file);
    if (c.row->chain.chained)
        chain_file(s, c, file, data);
    else if (c.row->header.end_rule == tape_end_rule::size_byte)
        byte_sized_file(s, c, file, data);
    else if (c.row->layout == tape_block_layout::header_data)
        header_data_file(s, c, file, data);
    else if (c.row->layout == tape_block_layout::address_sub_blocks)
        page_chain_file(s, c, file, data);
    else
        ident_blocks_file(s, c, file, data);
}

void append_sample(std::vector<uint8_t> *dump, uint16_t sample)
{
    dump->push_back(static_cast<uint8_t>(sample & 0xFF));
    dump->push_back(static_cast<uint8_t>(sample >> 8));
}

} // namespace

void tape_desc_init(tape_desc *tape)
{
    memset(tape, 0, sizeof *tape);
    tape->trailing_gap_ms = 500;
    tape->seed = 1;
    tape->jitter_percent = 4;
}

tape_file *tape_add_file(tape_desc *tape, tape_format format, const uint8_t *name, size_t name_size)
{
    if (tape->file_count >= TAPE_MAX_FILES || name_size > TAPE_NAME_SIZE)
        return nullptr;
    tape_file *file = &tape->files[tape->file_count++];
    memset(file, 0, sizeof *file);
    file->format = format;
    file->file_type = 1;
    memset(file->name, 0x20, TAPE_NAME_SIZE);
    if (name_size > 0)
        memcpy(file->name, name, name_size);
    file->start_address = 0x0801;
    file->data_size = 512;
    file->gap_ms = 1000;
    const tape_loader_row &row = tape_format_row(format);
    file->boot = {row.pilot_byte, row.sync[0], row.order == tape_bit_order::lsb_first, 0, 0, false, 0, 0, false};
    if (row.boot == tape_boot::visiload)
        file->boot.lead_bits = TAPE_VISILOAD_LEAD_BITS;
    return file;
}

// Bytes of a turbo file's blocks: the header block's, and the data block's
// after its identifier, each with its check byte.
uint32_t bit_block_bytes(const tape_file *file, tape_block block)
{
    const tape_loader_row &row = tape_format_row(file->format);
    // The checks before sub-blocks are not counted: damage and cuts count
    // data bytes (see sub_block_bytes).
    const uint32_t data_check = tape_check_after_data(row.data_check) ? 1 : 0;
    if (row.layout == tape_block_layout::address_sub_blocks) {
        if (block == TAPE_BLOCK_HEADER)
            return row.header.size;
        return block == TAPE_BLOCK_DATA ? page_chain_pages(file) * tape_sub_block_size : 0;
    }
    if (row.layout == tape_block_layout::header_data) {
        if (block == TAPE_BLOCK_HEADER)
            return row_header_size(row, file);
        return block == TAPE_BLOCK_DATA
                   ? file->data_size + tape_padding(row, file->data_size) + data_check + row.after_data
                   : 0;
    }
    if (block == TAPE_BLOCK_HEADER)
        return TAPE_HEADER_BLOCK_SIZE + (row.header_check == tape_checksum::none ? 0 : 1);
    return block == TAPE_BLOCK_DATA && file->data_size > 0 ? file->data_size + data_check : 0;
}

uint32_t tape_block_bytes(const tape_file *file, tape_block block)
{
    if (tape_format_row(file->format).layout != tape_block_layout::rom)
        return bit_block_bytes(file, block);
    switch (block) {
    case TAPE_BLOCK_HEADER:
        return TAPE_HEADER_BLOCK_SIZE + 1;
    case TAPE_BLOCK_HEADER_REPEAT:
        return TAPE_HEADER_BLOCK_SIZE + 1;
    case TAPE_BLOCK_DATA:
    case TAPE_BLOCK_DATA_REPEAT:
        if (file->seq)
            return tape_seq_blocks(file->data_size) * (TAPE_HEADER_BLOCK_SIZE + 1);
        return file->data_size > 0 ? file->data_size + 1 : 0;
    case TAPE_BLOCK_NONE:
        break;
    }
    return 0;
}

bool tape_add_damage(tape_file *file, tape_block block, uint32_t byte)
{
    if (file->damage_count >= TAPE_MAX_DAMAGE)
        return false;
    file->damage[file->damage_count++] = {block, byte};
    return true;
}

const char *tape_file_problem(const tape_file *file)
{
    for (uint32_t i = 0; i < file->damage_count; i++) {
        const uint32_t bytes = tape_block_bytes(file, file->damage[i].block);
        if (bytes == 0)
            return "the file has no such block to damage";
        if (file->damage[i].byte >= bytes)
            return "the block has fewer bytes than the damaged byte";
    }
    if (file->cut_block == TAPE_BLOCK_NONE)
        return nullptr;
    const uint32_t bytes = tape_block_bytes(file, file->cut_block);
    if (bytes == 0)
        return "the file has no such block to cut";
    if (file->cut_bytes >= bytes)
        return "the block has no more bytes than are kept of it";
    return nullptr;
}

uint32_t tape_seq_blocks(uint32_t data_size)
{
    return data_size / TAPE_SEQ_BLOCK_DATA + 1;
}

uint32_t tape_header_bytes(tape_format format)
{
    const tape_loader_row &row = tape_format_row(format);
    switch (row.layout) {
    case tape_block_layout::rom:
        return row.sync_length + TAPE_HEADER_BLOCK_SIZE + 1;
    case tape_block_layout::ident_blocks:
        return row.sync_length + TAPE_HEADER_BLOCK_SIZE + (row.header_check == tape_checksum::none ? 0 : 1);
    case tape_block_layout::header_data:
    case tape_block_layout::address_sub_blocks:
        break;
    }
    return row.sync_length + row.header.size;
}

bool tape_file_chained(const tape_desc *tape, int index)
{
    const tape_file *file = &tape->files[index];
    return index > 0 && tape_format_row(file->format).boot == tape_boot::visiload && file->no_boot &&
           tape->files[index - 1].format == file->format;
}

bool tape_has_header_block(tape_format format)
{
    const tape_block_layout layout = tape_format_row(format).layout;
    return layout == tape_block_layout::rom || layout == tape_block_layout::ident_blocks;
}

uint32_t tape_class_counts(const tape_loader_row &row, int pulse_class)
{
    for (const kept_lengths &k : kept) {
        if (k.loader == row.id)
            return pulse_class == 0 ? k.zero : k.one;
    }
    // Units of 8 cycles of a C64 PAL, in counts of the sample clock.
    const double cycles = row.nominal[0][pulse_class] * 8.0;
    return static_cast<uint32_t>(std::lround(cycles * TAPE_SAMPLE_CLOCK / tape_machine_clocks[0][0]));
}

void tape_synthesize(const tape_desc *tape, std::vector<uint32_t> *pulses)
{
    synth s{pulses, 0, tape->jitter_percent, false, tape->speed_percent, tape->wow_percent, 0};
    s.rng = static_cast<uint64_t>(tape->seed) * 0x2545F4914F6CDD1Dull + 1;
    std::vector<uint8_t> data;
    for (int i = 0; i < tape->file_count; i++) {
        const tape_file *file = &tape->files[i];
        fill_data(&data, file->data_size, tape->seed, i);
        if (tape_file_chained(tape, i)) {
            visiload_chained(&s, &tape->files[i - 1], file, data);
            continue;
        }
        emit_silence(&s, file->gap_ms, file->noise_pulses);
        if (file->seq)
            fill_text(&data);
        // A pair of pulses a bit: the ROM loader's blocks; else one pulse a bit.
        if (tape_format_row(file->format).boot != tape_boot::none && !file->no_boot)
            boot_file(&s, file, tape->seed, i);
        if (tape_format_row(file->format).encoding == tape_bit_encoding::pulse_pair)
            rom_file(&s, file, data);
        else
            bit_file(&s, file, data);
    }
    emit_silence(&s, tape->trailing_gap_ms, 0);
}

void tape_split_half_waves(std::vector<uint32_t> *pulses)
{
    size_t n = pulses->size();
    pulses->resize(2 * n);
    // From the back, so that no pulse is overwritten before it is split.
    for (size_t i = n; i-- > 0;) {
        uint32_t whole = (*pulses)[i];
        (*pulses)[2 * i] = whole / 2;
        (*pulses)[2 * i + 1] = whole - whole / 2;
    }
}

void tape_dump_header(uint8_t header[TAPE_DUMP_HEADER_SIZE], int mode, int machine, int video)
{
    dump_header_write(header, mode, machine, video);
}

void tape_append_samples(std::vector<uint8_t> *dump, uint32_t counts)
{
    for (; counts >= dump_overflow_ticks; counts -= dump_overflow_ticks)
        append_sample(dump, dump_overflow_sample);
    // A rest of 65,535 cannot be one sample: that value would go on counting.
    append_sample(dump, static_cast<uint16_t>(counts == dump_overflow_sample ? dump_overflow_sample - 1 : counts));
}

void tape_write_dump(const std::vector<uint32_t> &pulses, int mode, int machine, int video,
                     std::vector<uint8_t> *dump)
{
    uint8_t header[TAPE_DUMP_HEADER_SIZE];
    tape_dump_header(header, mode, machine, video);
    dump->reserve(dump->size() + sizeof header + 2 * pulses.size());
    dump->insert(dump->end(), header, header + sizeof header);
    for (uint32_t counts : pulses)
        tape_append_samples(dump, counts);
}

void tape_demo(tape_desc *tape)
{
    struct demo_file {
        tape_format format;
        const char *name;
        uint8_t file_type;
        uint16_t start;
        uint32_t size;
        uint32_t noise;
    };
    static const demo_file files[] = {
        {TAPE_FORMAT_ROM, "ZOLVIK DEMO", 1, 0x0801, 600, 0},
        {TAPE_FORMAT_TT250, "TURBO GAME", 1, 0x0801, 2000, 300},
        {TAPE_FORMAT_TURRICAN, "LEVEL 1", 1, 0x2000, 1500, 300},
        {TAPE_FORMAT_ROM, "SPRITES   ", 3, 0x3000, 256, 300},
        {TAPE_FORMAT_TT250, "HISCORE", 2, 0xC000, 64, 0},
        {TAPE_FORMAT_TURRICAN, "LEVEL 2  ", 2, 0x2000, 1200, 300},
    };
    tape_desc_init(tape);
    for (const demo_file &d : files) {
        tape_file *file = tape_add_file(tape, d.format, reinterpret_cast<const uint8_t *>(d.name), strlen(d.name));
        file->file_type = d.file_type;
        file->start_address = d.start;
        file->data_size = d.size;
        file->noise_pulses = d.noise;
        file->gap_ms = tape->file_count == 1 ? 500 : 1500;
    }
}

void tape_build_demo(std::vector<uint8_t> *dump, int mode, int machine, int video)
{
    tape_desc tape;
    tape_demo(&tape);
    std::vector<uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    if (mode == 2 || mode == 3)
        tape_split_half_waves(&pulses);
    tape_write_dump(pulses, mode, machine, video, dump);
}
