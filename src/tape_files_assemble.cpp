// Putting files together from the blocks that the pulse readers find: which
// block is a header, which is data, which copy it is and to which file it
// belongs; each copy's status, the comparison of two copies, and the record
// handed to the caller when a file is over.

#include <algorithm>
#include <bit>
#include <cstring>
#include <tuple>

#include "tape_files.h"
#include "tape_files_internal.h"

namespace {

// Where a relocatable ROM file loads: the start of BASIC of each machine
// (C64; VIC-20 without expansion; C16 and Plus/4).
constexpr std::uint16_t rom_basic_start[tape_loader_machines] = {0x0801, 0x1001, 0x1001};

// Tape time a file waits for its next block once no block or pilot is under
// way: a ROM loader's data pilot begins 0.3 s after its header's repeat.
constexpr std::uint64_t wait_ticks = 6000000;  // 3 s

constexpr const tape_loader_row &rom_row = tape_loader_rom_row;

// The row of a loader the decoder reads, by its index in the table.
constexpr const tape_loader_row &loader_row(int loader)
{
    return tape_loaders[static_cast<std::size_t>(loader)];
}
constexpr std::uint32_t rom_header_payload = rom_row.header.size;

enum : std::uint8_t { kind_none = 0, kind_header = 1, kind_data = 2, kind_seq = 3 };

// A sequential file: a header of type tape_rom_type_seq, then blocks of the
// size of a header that begin with this identifier, each with its repeat;
// the file's bytes are the rest of each block.
constexpr std::uint8_t seq_block_id = 2;
constexpr std::uint32_t seq_block_data = rom_header_payload - 1;

bool present(const tape_copy &copy) { return copy.status != tape_copy_status::missing; }

std::uint8_t xor_of(const std::uint8_t *bytes, std::uint32_t n, std::uint8_t x = 0)
{
    for (std::uint32_t i = 0; i < n; ++i)
        x ^= bytes[i];
    return x;
}

std::uint8_t sum_of(const std::uint8_t *bytes, std::uint32_t n, std::uint8_t x = 0)
{
    for (std::uint32_t i = 0; i < n; ++i)
        x = static_cast<std::uint8_t>(x + bytes[i]);
    return x;
}

// The check of a block: its kind, and what it starts from (the header's
// bytes, for a check that covers them too); and the bytes after its check
// byte that the block holds and the file does not keep (the row's
// after_data).
struct block_check {
    tape_checksum kind;
    std::uint8_t seed;
    std::uint32_t after = 0;
    std::uint16_t start = 0;  // tape_checksum::xor_page_ends: where the first byte loads
};

constexpr block_check xor_check{tape_checksum::xor_byte, 0};

// Bytes that a check adds after the payload, with those after it.
std::uint32_t check_size(const block_check &check)
{
    return (tape_check_after_data(check.kind) ? 1 : 0) + check.after;
}

// The sum after data kept without the check bytes before its sub-blocks:
// each of those, when right, is the sum before it, which it doubles.
std::uint8_t sub_block_sum_of(const std::uint8_t *bytes, std::uint32_t n, std::uint8_t x)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i % tape_sub_block_size == 0)
            x = static_cast<std::uint8_t>(2 * x);
        x = static_cast<std::uint8_t>(x + bytes[i]);
    }
    return x;
}

// The XOR of the bytes, plus 1 after each that loads at the last address of
// a page.
std::uint8_t xor_page_ends_of(const std::uint8_t *bytes, std::uint32_t n, std::uint8_t x, std::uint16_t start)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        x = static_cast<std::uint8_t>(x ^ bytes[i]);
        if (((start + i) & 0xFF) == 0xFF)
            x = static_cast<std::uint8_t>(x + 1);
    }
    return x;
}

std::uint8_t check_value(const block_check &check, const std::uint8_t *bytes, std::uint32_t n)
{
    switch (check.kind) {
    case tape_checksum::xor_page_ends:
        return xor_page_ends_of(bytes, n, check.seed, check.start);
    case tape_checksum::add_byte:
        return sum_of(bytes, n, check.seed);
    case tape_checksum::sub_block_sums:
        return sub_block_sum_of(bytes, n, check.seed);
    case tape_checksum::add_one_byte:
        // Each byte plus 1: the plain sum and the number of bytes.
        return static_cast<std::uint8_t>(sum_of(bytes, n, check.seed) + n);
    case tape_checksum::none:
    case tape_checksum::xor_byte:
    case tape_checksum::xor_in_header:
    case tape_checksum::sub_block_add:  // inside the data, checked as it is read
    case tape_checksum::sub_block_xor:
    case tape_checksum::block_xors:
        break;
    }
    return xor_of(bytes, n, check.seed);
}

// Whether count bytes, the check byte last, pass the check.
bool check_passes(const block_check &check, const std::uint8_t *bytes, std::uint32_t count)
{
    // The bytes after the check byte are not checked; a block without them
    // is not whole.
    if (count < check.after)
        return false;
    count -= check.after;
    // A chain's blocks were checked one by one as they were read: no check
    // byte is kept (tape_block_read::check_failed).
    if (check.kind == tape_checksum::none || check.kind == tape_checksum::block_xors)
        return count > 0;
    // A check held in the header: the seed is that byte.
    if (check.kind == tape_checksum::xor_in_header)
        return count > 0 && xor_of(bytes, count, 0) == check.seed;
    return count > 0 && check_value(check, bytes, count - 1) == bytes[count - 1];
}

// ---- Copies -------------------------------------------------------------------

// One copy as the comparisons see it: count bytes, the check byte last.
struct copy_view {
    const std::uint8_t *bytes;
    const std::uint8_t *bad;
    std::uint32_t count;
    tape_copy_status status;
    std::uint32_t bad_from = 0;  // the bit of `bad` that belongs to bytes[0]
};

bool read_well(const copy_view &v, std::uint32_t i)
{
    return i < v.count && !tape_bit_set(v.bad, v.bad_from + i);
}

bool complete(const copy_view &v)
{
    return v.count > 0 && v.status != tape_copy_status::missing && v.status != tape_copy_status::cut_short &&
           v.status != tape_copy_status::too_long;
}

// ---- Combining two copies ------------------------------------------------------
//
// A block is whole when the XOR of all its bytes, the check byte included,
// is 0. Two copies of it are combined position by position: a byte that both
// copies read well and alike is certain; one that a single copy read well
// has that copy's value; one that both read well but differently (a silent
// error in one of them: a wrong byte whose parity holds) has two candidates;
// one that neither read is unknown. The combination is the one choice of
// candidates whose XOR agrees. When only one position is not certain, the
// check byte alone gives it, whatever the copies say there. The verdict and
// the bytes written both come from the plan made here, so what is written is
// what was checked.

// Positions with two candidates that are tried: 2^4 choices at most. The
// check byte holds 8 bits: every further choice doubles the wrong
// combinations that may agree with it by chance, should neither copy hold the
// right byte somewhere. Copies that differ in more places are not combined.
constexpr std::uint32_t combine_choices_max = 4;

enum class combine_result : std::uint8_t {
    none,       // no choice agrees, or several do, or too much is unknown
    chosen,     // exactly one choice of the copies' bytes agrees
    from_check, // the one uncertain byte worked out from the others
};

struct combine_plan {
    combine_result result;
    std::uint32_t choices;                          // positions with two candidates
    std::uint32_t at[combine_choices_max];          // their offsets
    std::uint32_t pick;                             // bit k set: position at[k] takes copy 1's byte
    bool solve;                                     // the one uncertain byte is worked out:
    std::uint32_t solved_at;                        // its offset
    std::uint8_t solved;                            // and its value
};

// The byte of a position that is not a choice: a copy that read it well,
// copy 0 first.
std::uint8_t settled_byte(const copy_view (&v)[2], std::uint32_t i)
{
    return read_well(v[0], i) || !read_well(v[1], i) ? v[0].bytes[i] : v[1].bytes[i];
}

// The choice of candidates whose XOR agrees with `rest` (the XOR of every
// settled byte), when it is the only one; walks the choices in Gray code
// order, one byte changed per step.
bool choose(const copy_view (&v)[2], std::uint8_t rest, combine_plan &plan)
{
    std::uint8_t x = rest;
    for (std::uint32_t k = 0; k < plan.choices; ++k)
        x ^= v[0].bytes[plan.at[k]];
    std::uint32_t agree = 0;
    std::uint32_t gray = 0;
    const std::uint32_t total = 1u << plan.choices;
    for (std::uint32_t step = 0;; ++step) {
        if (x == 0) {
            ++agree;
            plan.pick = gray;
        }
        if (step + 1 == total)
            break;
        const auto k = static_cast<std::uint32_t>(std::countr_zero(step + 1));
        gray ^= 1u << k;
        x ^= v[0].bytes[plan.at[k]] ^ v[1].bytes[plan.at[k]];
    }
    return agree == 1;
}

// Plans the combination of two whole copies of the same length.
combine_plan plan_combination(const copy_view (&v)[2])
{
    combine_plan plan{};
    if (!complete(v[0]) || !complete(v[1]) || v[0].count != v[1].count)
        return plan;
    std::uint8_t rest = 0;  // XOR of the bytes that are not choices
    std::uint32_t uncertain = 0;
    std::uint32_t unknown = 0;
    for (std::uint32_t i = 0; i < v[0].count; ++i) {
        const bool well[2] = {read_well(v[0], i), read_well(v[1], i)};
        const bool certain = well[0] && well[1] && v[0].bytes[i] == v[1].bytes[i];
        if (!certain) {
            ++uncertain;
            plan.solved_at = i;
        }
        unknown += !well[0] && !well[1];
        if (well[0] && well[1] && !certain) {
            if (plan.choices == combine_choices_max)
                return plan;
            plan.at[plan.choices++] = i;
            continue;
        }
        rest ^= settled_byte(v, i);
    }
    if (uncertain == 1) {
        // Every other byte is certain: the check gives this one.
        const std::uint32_t i = plan.solved_at;
        plan.solved = static_cast<std::uint8_t>(rest ^ (plan.choices > 0 ? 0 : settled_byte(v, i)));
        const bool copied = (read_well(v[0], i) && v[0].bytes[i] == plan.solved) ||
                            (read_well(v[1], i) && v[1].bytes[i] == plan.solved);
        plan.choices = 0;
        plan.solve = true;
        plan.result = copied ? combine_result::chosen : combine_result::from_check;
        return plan;
    }
    if (unknown == 0 && choose(v, rest, plan))
        plan.result = combine_result::chosen;
    return plan;
}

// Writes the planned bytes: at most `limit` of the first `n`.
std::uint32_t write_combination(const copy_view (&v)[2], const combine_plan &plan, std::uint32_t n,
                                std::uint8_t *out, std::size_t limit)
{
    const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(n, limit));
    for (std::uint32_t i = 0; i < m; ++i)
        out[i] = settled_byte(v, i);
    for (std::uint32_t k = 0; k < plan.choices; ++k) {
        if (plan.at[k] < m && (plan.pick >> k & 1) != 0)
            out[plan.at[k]] = v[1].bytes[plan.at[k]];
    }
    if (plan.solve && plan.solved_at < m)
        out[plan.solved_at] = plan.solved;
    return m;
}

bool copies_differ(const copy_view (&v)[2])
{
    if (v[0].status == tape_copy_status::missing || v[1].status == tape_copy_status::missing)
        return false;
    if (v[0].count != v[1].count)
        return true;
    for (std::uint32_t i = 0; i < v[0].count; ++i) {
        if (read_well(v[0], i) && read_well(v[1], i) && v[0].bytes[i] != v[1].bytes[i])
            return true;
    }
    return false;
}

// The copy to start from: one that passes, else a whole one, else the
// longest; fewer bad bytes first among equals. -1 when both are missing.
int base_copy(const copy_view (&v)[2], const std::uint32_t (&bad_bytes)[2])
{
    auto rank = [&](int c) {
        const int whole = v[c].status == tape_copy_status::ok ? 0 : complete(v[c]) ? 1 : 2;
        return std::make_tuple(whole, v[c].count == 0 ? 1 : 0, bad_bytes[c], c);
    };
    int best = -1;
    for (int c = 0; c < 2; ++c) {
        if (v[c].status != tape_copy_status::missing && (best < 0 || rank(c) < rank(best)))
            best = c;
    }
    return best;
}

// The bytes as well as the copies give them: the base copy, each of its bad
// bytes replaced by the other copy's where that one read it well. At most
// `limit` bytes of the base copy, without its check byte if `payload` (a
// copy cut short has none).
std::uint32_t merge_copies(const copy_view (&v)[2], const std::uint32_t (&bad_bytes)[2], bool payload,
                           std::uint8_t *out, std::size_t limit)
{
    const int base = base_copy(v, bad_bytes);
    const std::uint32_t drop = payload && base >= 0 && v[base].status != tape_copy_status::cut_short ? 1 : 0;
    if (base < 0 || v[base].count < drop)
        return 0;
    const copy_view &b = v[base];
    const copy_view &other = v[1 - base];
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(b.count - drop, limit));
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = read_well(b, i) || !read_well(other, i) ? b.bytes[i] : other.bytes[i];
    return n;
}

// The block's bytes as they are best had: a copy that passes, else the
// combination of the copies when there is one, else merge_copies.
std::uint32_t block_bytes(const copy_view (&v)[2], const std::uint32_t (&bad_bytes)[2], bool payload,
                          std::uint8_t *out, std::size_t limit)
{
    const int base = base_copy(v, bad_bytes);
    if (base >= 0 && v[base].status != tape_copy_status::ok) {
        const combine_plan plan = plan_combination(v);
        if (plan.result != combine_result::none)
            return write_combination(v, plan, v[0].count - (payload ? 1 : 0), out, limit);
    }
    return merge_copies(v, bad_bytes, payload, out, limit);
}

tape_block_result block_result(const tape_copy (&copies)[2], const copy_view (&v)[2])
{
    tape_block_result r{};
    r.copy[0] = copies[0];
    r.copy[1] = copies[1];
    r.ok = copies[0].status == tape_copy_status::ok || copies[1].status == tape_copy_status::ok;
    r.copies_differ = copies_differ(v);
    if (!r.ok) {
        const combine_result combined = plan_combination(v).result;
        r.combinable = combined != combine_result::none;
        r.from_check = combined == combine_result::from_check;
    }
    return r;
}

// The status of a block of block.count bytes, its check byte last (if its
// check has one), that a payload of `expected` bytes was due for (-1: not
// known).
tape_copy copy_result(const tape_block_read &block, const std::uint8_t *bytes, tape_block_end end,
                      std::int64_t expected, const block_check &check = xor_check)
{
    tape_copy c{};
    const std::uint32_t trailer = check_size(check);
    const std::uint32_t payload = block.count >= trailer ? block.count - trailer : 0;
    c.bytes = payload;
    c.bad_bytes = block.bad_count;
    std::copy(std::begin(block.first_bad), std::end(block.first_bad), c.first_bad);
    c.position = block.position;
    c.through_pilot = block.through_pilot;
    c.checksum_ok = check_passes(check, bytes, block.count) && !block.check_failed;
    if (expected >= 0 && (block.count == 0 || payload < expected))
        c.status = tape_copy_status::cut_short;
    else if (expected >= 0 && payload > expected)
        c.status = tape_copy_status::too_long;
    else if (expected < 0 && (block.count == 0 || end == tape_block_end::broken || end == tape_block_end::stream_end))
        c.status = tape_copy_status::cut_short;
    else if (expected < 0 && end == tape_block_end::overflow)
        c.status = tape_copy_status::too_long;
    else if (block.bad_count > 0)
        c.status = tape_copy_status::read_errors;
    else
        c.status = c.checksum_ok ? tape_copy_status::ok : tape_copy_status::checksum_error;
    if (c.status == tape_copy_status::cut_short) {
        // The block stopped before its check byte: every byte read is
        // payload, up to the length due (the rest were bytes after the data).
        c.bytes = expected >= 0 ? std::min<std::uint32_t>(block.count, static_cast<std::uint32_t>(expected))
                                : block.count;
        c.checksum_ok = false;
    }
    return c;
}

// ---- Files ------------------------------------------------------------------

copy_view header_view(const tape_files_state &s, int loader, int c)
{
    const tape_file_build &f = s.build[loader];
    if (loader == static_cast<int>(tape_loader::rom))
        return {s.rom_header_bytes[c], s.rom_header_bad[c], f.header_count[c], f.header[c].status};
    // A turbo loader's block has one copy.
    return {f.header_bytes, f.header_bad, c == 0 ? f.header_count[0] : 0, f.header[c].status};
}

copy_view data_view(const tape_files_state &s, int loader, int c)
{
    const tape_file_build &f = s.build[loader];
    if (loader != static_cast<int>(tape_loader::rom) && c == 1)
        return {nullptr, nullptr, 0, tape_copy_status::missing};
    if (loader == static_cast<int>(tape_loader::rom))
        return {s.rom_data[c].bytes, s.rom_data[c].bad, f.data_count[c], f.data[c].status};
    // A turbo file's data is in its reader's buffer from the pool until the
    // file is reported, at the end of the data block.
    const tape_turbo_reader &t = s.turbo[loader - 1];
    if (t.buffer < 0 || !present(f.data[0]))
        return {nullptr, nullptr, 0, tape_copy_status::missing};
    return {s.turbo_pool[t.buffer].bytes + t.base, s.turbo_pool[t.buffer].bad, f.data_count[0], f.data[0].status,
            t.base};
}

// What a file's header says, from its copies merged.
struct header_fields {
    bool present;
    std::uint8_t type;
    std::uint16_t start, end;
    std::uint32_t length;
    std::uint8_t name[tape_files_name_size];
    bool start_known, end_known;  // the address's two bytes can be trusted
};

std::uint16_t word_at(const std::uint8_t *bytes, std::uint32_t n, std::uint32_t at, bool big_endian)
{
    const std::uint32_t first = at < n ? bytes[at] : 0;
    const std::uint32_t second = at + 1 < n ? bytes[at + 1] : 0;
    return static_cast<std::uint16_t>(big_endian ? first << 8 | second : first | second << 8);
}

// The end address (one past the last byte) and the length of the data, from
// the start address and the header's end or size field.
void data_extent(const tape_loader_header &at, std::uint16_t start, std::uint16_t field, std::uint16_t &end,
                 std::uint32_t &length)
{
    std::uint16_t size = 0;
    switch (at.end_rule) {
    case tape_end_rule::end_exclusive:
        size = static_cast<std::uint16_t>(field - start);
        break;
    case tape_end_rule::end_inclusive:
        size = static_cast<std::uint16_t>(field + 1 - start);
        break;
    case tape_end_rule::size:
        size = field;
        break;
    case tape_end_rule::negative_size:
        size = static_cast<std::uint16_t>(-field);
        break;
    case tape_end_rule::size_byte:
        // A byte field: 0 is 256 bytes. The word's high byte is another field.
        size = static_cast<std::uint16_t>(at.big_endian ? field >> 8 : field & 0xFF);
        size = size == 0 ? 256 : size;
        break;
    case tape_end_rule::chain:
        break;  // no field: see fields_of
    }
    end = static_cast<std::uint16_t>(start + size);
    length = size == 0 ? 65536 : size;
}

// Whether the word at `at` of a header that neither passes nor combines can
// be trusted: each of its bytes read well by a copy, and not read otherwise
// by the other.
bool word_known(const copy_view (&v)[2], std::uint32_t at, std::uint32_t size = 2)
{
    for (std::uint32_t i = at; i < at + size; ++i) {
        const bool well[2] = {read_well(v[0], i), read_well(v[1], i)};
        if ((!well[0] && !well[1]) || (well[0] && well[1] && v[0].bytes[i] != v[1].bytes[i]))
            return false;
    }
    return true;
}

header_fields fields_of(const tape_files_state &s, int loader)
{
    const tape_file_build &f = s.build[loader];
    header_fields h{};
    std::memset(h.name, 0x20, sizeof h.name);
    const copy_view v[2] = {header_view(s, loader, 0), header_view(s, loader, 1)};
    const std::uint32_t bad[2] = {f.header[0].bad_bytes, f.header[1].bad_bytes};
    std::uint8_t bytes[tape_files_header_max];
    const std::uint32_t n = block_bytes(v, bad, false, bytes, sizeof bytes);
    if (n == 0)
        return h;
    const tape_loader_header &at = loader_row(loader).header;
    const std::uint32_t named = at.name_counted ? bytes[0] : 0;  // name bytes before the fields
    const bool whole = f.header[0].status == tape_copy_status::ok || f.header[1].status == tape_copy_status::ok ||
                       plan_combination(v).result != combine_result::none;
    h.present = true;
    const tape_block_layout layout = loader_row(loader).layout;
    if (layout == tape_block_layout::address_sub_blocks) {
        // The lead of the first sub-block: the start's page. The end follows
        // from the data (see fill_record).
        h.start = static_cast<std::uint16_t>(bytes[at.start] << 8);
        h.end = h.start;
        h.start_known = whole || read_well(v[0], at.start);
        h.end_known = true;
        return h;
    }
    h.type = layout == tape_block_layout::header_data ? 0 : bytes[0];
    h.start = static_cast<std::uint16_t>(word_at(bytes, n, at.start + named, at.big_endian) + at.start_bias);
    data_extent(at, h.start, word_at(bytes, n, at.end + named, at.big_endian), h.end, h.length);
    if (loader_row(loader).data_order == tape_data_order::backwards_keyed) {
        // The start field holds the last byte's address.
        h.end = static_cast<std::uint16_t>(h.start + 1);
        h.start = static_cast<std::uint16_t>(h.end - h.length);
    }
    h.start_known = whole || word_known(v, at.start + named);
    h.end_known = whole || word_known(v, at.end + named, tape_end_field_size(at.end_rule));
    if (at.end_rule == tape_end_rule::chain) {
        // The program's bytes as the trigger gave them, else those read.
        h.length = f.chain_length != 0 ? f.chain_length : f.data[0].bytes;
        h.end = static_cast<std::uint16_t>(h.start + h.length);
        h.end_known = true;
    }
    const std::uint32_t name_length = at.name_counted ? std::min<std::uint32_t>(named, tape_files_name_size)
                                                      : at.name_length;
    for (std::uint32_t i = 0; i < name_length && at.name + i < n; ++i)
        h.name[i] = bytes[at.name + i];
    return h;
}

bool announces_data(int loader, const header_fields &h)
{
    return h.present &&
           (loader != static_cast<int>(tape_loader::rom) || h.type == 1 || h.type == 3 || h.type == tape_rom_type_seq);
}

// Whether the file is a sequential one: its header says so, or its blocks.
bool seq_file(const tape_file_build &f, const header_fields &h)
{
    return f.seq || (h.present && h.type == tape_rom_type_seq);
}

// The record's data: the blocks of a sequential file as one, each copy the
// sum of that copy of every block.
void fill_seq_data(const tape_file_build &f, tape_file_record &r)
{
    r.seq_blocks = f.seq_blocks;
    r.seq_bad_blocks = f.seq_bad_blocks;
    r.length = f.seq_blocks * seq_block_data;
    r.data = tape_block_result{};
    r.data.copy[0] = f.seq_copy[0];
    r.data.copy[1] = f.seq_copy[1];
    r.data.ok = f.seq_blocks > 0 && f.seq_bad_blocks == 0;
    r.data.combinable = f.seq_blocks > 0 && f.seq_bad_blocks > 0 && f.seq_lost_blocks == 0;
    r.data.from_check = r.data.combinable && f.seq_from_check;
    r.data.copies_differ = f.seq_copies_differ;
}

// The record of a file, or (seq_block) of the block of a sequential file
// that its data copies hold.
void fill_record(const tape_files_state &s, int loader, tape_file_record &r, bool seq_block = false)
{
    const tape_file_build &f = s.build[loader];
    r.loader = static_cast<tape_loader>(loader);
    r.position = f.position;
    const header_fields h = fields_of(s, loader);
    r.has_header = h.present;
    r.file_type = h.present ? h.type : 0;
    std::memcpy(r.name, h.name, sizeof r.name);
    r.start_address = h.start;
    r.end_address = h.end;
    const copy_view hv[2] = {header_view(s, loader, 0), header_view(s, loader, 1)};
    r.header = block_result(f.header, hv);
    for (int c = 0; c < 2; ++c) {
        if (hv[c].status == tape_copy_status::missing)
            continue;
        r.header_bytes[c] = std::span<const std::uint8_t>(hv[c].bytes, hv[c].count);
        r.header_bad[c] = std::span<const std::uint8_t>(hv[c].bad, (hv[c].count + 7) / 8);
    }
    const copy_view dv[2] = {data_view(s, loader, 0), data_view(s, loader, 1)};
    r.data = block_result(f.data, dv);
    r.data_expected = h.present ? announces_data(loader, h) : present(f.data[0]) || present(f.data[1]);
    r.start_unreadable = h.present && !h.start_known;
    r.end_unreadable = h.present && !h.end_known;
    const bool length_known = h.present && h.start_known && h.end_known;
    r.length = length_known ? h.length : std::max(f.data[0].bytes, f.data[1].bytes);
    if (loader_row(loader).layout == tape_block_layout::address_sub_blocks) {
        // Sub-blocks that carry their address: the file is as long as they are.
        r.length = f.data[0].bytes;
        r.end_address = static_cast<std::uint16_t>(h.start + r.length);
    }
    const bool seq = seq_file(f, h);
    r.data_expected = r.data_expected || seq;
    if (seq && seq_block) {
        r.seq_block = f.seq_blocks + 1;
        r.length = seq_block_data;
    } else if (seq) {
        fill_seq_data(f, r);
    }
    const auto sound = [](const tape_block_result &block) { return block.ok || block.combinable; };
    r.good = r.has_header && sound(r.header) && (!r.data_expected || sound(r.data));
    if (seq && !seq_block)
        return;  // its blocks went to the block callback
    for (int c = 0; c < 2; ++c) {
        if (dv[c].status == tape_copy_status::missing)
            continue;
        // Bits that do not begin at a byte are lined up when the file is
        // reported (report_pending).
        r.data_bytes[c] = std::span<const std::uint8_t>(dv[c].bytes, dv[c].count);
        r.data_bad[c] = std::span<const std::uint8_t>(dv[c].bad + dv[c].bad_from / 8, (dv[c].count + 7) / 8);
    }
}

// Adds a copy of a sequential file's block to that copy of the whole file:
// the copies of its blocks laid end to end, each with its check byte
// (`offset` bytes so far), `bytes` the offset of the last check byte.
void seq_add_copy(tape_copy &sum, std::uint32_t &offset, const tape_copy &copy, bool first)
{
    if (first) {
        sum = tape_copy{};
        sum.status = tape_copy_status::ok;
        sum.checksum_ok = true;
        sum.position = copy.position;
    }
    if (sum.status == tape_copy_status::ok)
        sum.status = copy.status;
    sum.checksum_ok = sum.checksum_ok && copy.checksum_ok;
    if (copy.status == tape_copy_status::missing)
        return;
    for (std::uint32_t i = 0; i < copy.bad_bytes && i < tape_files_first_bad_max; ++i) {
        if (sum.bad_bytes + i < tape_files_first_bad_max)
            sum.first_bad[sum.bad_bytes + i] = offset + copy.first_bad[i];
    }
    sum.bytes = offset + copy.bytes;
    sum.bad_bytes += copy.bad_bytes;
    offset += copy.bytes + (copy.status == tape_copy_status::cut_short ? 0 : 1);
}

// The block of a sequential file in the data copies is over: it is handed
// to the block callback, counted into the file, and its copies let go.
void seq_block_done(tape_files_state &s)
{
    const int rom = static_cast<int>(tape_loader::rom);
    tape_file_build &f = s.build[rom];
    if (!present(f.data[0]) && !present(f.data[1]))
        return;
    tape_file_record record{};
    fill_record(s, rom, record, true);
    if (s.seq_callback != nullptr)
        s.seq_callback(record, s.context);
    const tape_block_result &b = record.data;
    for (int c = 0; c < 2; ++c)
        seq_add_copy(f.seq_copy[c], f.seq_offset[c], b.copy[c], f.seq_blocks == 0);
    f.seq_bad_blocks += b.ok ? 0 : 1;
    f.seq_lost_blocks += b.ok || b.combinable ? 0 : 1;
    f.seq_from_check = f.seq_from_check || b.from_check;
    f.seq_copies_differ = f.seq_copies_differ || b.copies_differ;
    ++f.seq_blocks;
    f.data[0] = f.data[1] = tape_copy{};
    f.data_count[0] = f.data_count[1] = 0;
}

// A file goes to the callback.
void report(tape_files_state &s, const tape_file_record &record)
{
    ++s.files;
    if (record.good)
        ++s.good_files;
    if (s.callback != nullptr)
        s.callback(record, s.context);
}

// ---- Turbo files that other loaders may have read too ---------------------------
//
// Loaders of one timing can read the same blocks: a pilot and a sync that
// two share, a header of one that the other takes for its own. Each turbo
// file waits, with the buffer of its data, until no other turbo loader is
// still reading or keeping an open file on its stretch of tape; then of the
// files that overlap it, the one whose structure and timing fit best is
// reported, and the others let go.

bool overlap(const tape_pending_file &a, const tape_pending_file &b)
{
    return a.record.position < b.end && b.record.position < a.end;
}

// Whether a turbo loader may still add a file that begins before end: a
// reader past its pilot, or a file still open.
bool rivals_running(const tape_files_state &s, std::uint64_t end)
{
    for (int r = 0; r < tape_turbo_count; ++r) {
        const tape_turbo_reader &t = s.turbo[r];
        if (t.state >= tape_turbo_sync && t.lock_position < end)
            return true;
        const tape_file_build &f = s.build[1 + r];
        if (f.open && f.position < end)
            return true;
    }
    return false;
}

// What a file makes of the tape: the bytes it read without error (a check
// byte that agrees among them), a file of two blocks counting both, so that
// a loader that takes another's header and the data after it for one block
// of its own explains less of the tape than the loader that saved them.
std::int64_t bytes_read(const tape_pending_file &p)
{
    const tape_file_record &r = p.record;
    const tape_loader_row &row = tape_loader_of(r.loader);
    // A header's identifier, where it has one, was read too.
    std::int64_t n = row.layout == tape_block_layout::ident_blocks && present(r.header.copy[0]) ? 1 : 0;
    const bool checked[2] = {row.header_check != tape_checksum::none, row.data_check != tape_checksum::none};
    const tape_copy *copies[2] = {&r.header.copy[0], &r.data.copy[0]};
    for (int k = 0; k < 2; ++k) {
        const tape_copy &c = *copies[k];
        n += static_cast<std::int64_t>(c.bytes) - c.bad_bytes;
        n += checked[k] && c.checksum_ok && c.status == tape_copy_status::ok ? 1 : 0;
    }
    // The padding after data whole was read too, and the bytes after them
    // that the file does not keep.
    if (r.data.copy[0].status == tape_copy_status::ok)
        n += tape_padding(row, r.data.copy[0].bytes) + row.after_data;
    if (row.layout == tape_block_layout::address_sub_blocks) {
        // The leads after the first, and the checks and tails, were read too.
        const std::int64_t sub_blocks = (r.data.copy[0].bytes + tape_sub_block_size - 1) / tape_sub_block_size;
        const std::int64_t check = (row.data_check == tape_checksum::none ? 0 : 1) + row.sub_block_tail;
        n += sub_blocks * check + std::max<std::int64_t>(sub_blocks - 1, 0) * row.header.size;
    }
    return n;
}

// Whether a block of the file ended elsewhere than its length said, or the
// data its header announced never came.
bool misshapen(const tape_file_record &r)
{
    for (const tape_copy *c : {&r.header.copy[0], &r.data.copy[0]}) {
        if (c->status == tape_copy_status::cut_short || c->status == tape_copy_status::too_long)
            return true;
    }
    return r.data_expected && !present(r.data.copy[0]);
}

// The bytes that a file's header announced and its data block did not hold,
// to a power of two: of two readings of one cut block, the one whose header
// announced about what the tape holds is the loader's, not one whose
// header, another loader's bytes, promised a length of its own. A byte or two
// of difference (a header a byte longer) is no sign either way.
int shortfall(const tape_file_record &r)
{
    const tape_copy &data = r.data.copy[0];
    if (data.status != tape_copy_status::cut_short || data.bytes >= r.length)
        return 0;
    return static_cast<int>(std::bit_width(r.length - data.bytes));
}

// How well a choice of files that do not overlap explains the tape: the
// fewer files whose data ran through a pilot and sync the better, then the
// fewer whose blocks end elsewhere than their lengths say, then the more
// bytes read, then the fewer bytes announced and not read, then the more
// files good, then the nearer their timing is to their loaders', then (as
// the tape cannot tell) the loaders first in the table.
struct choice_rank {
    int swallowing;  // negated
    int misshapen;   // negated
    std::int64_t bytes;
    int shortfall;   // negated
    int good;
    std::int64_t misfit;  // negated
    int rows;             // negated: the sum of the loaders' places in the table
};

bool better(const choice_rank &a, const choice_rank &b)
{
    return std::tie(a.swallowing, a.misshapen, a.bytes, a.shortfall, a.good, a.misfit, a.rows) >
           std::tie(b.swallowing, b.misshapen, b.bytes, b.shortfall, b.good, b.misfit, b.rows);
}

// A timing within this of another's fits as well: 2 %, 14-bit fixed point.
constexpr std::uint32_t misfit_tie = (1u << 14) * 2 / 100;

// The group of waiting files of slot first: those that overlap it, and
// those that overlap them; returns the end of the last of them.
std::uint64_t group_of(const tape_files_state &s, int first, bool (&in)[tape_pending_max])
{
    std::uint64_t end = s.pending[first].end;
    in[first] = true;
    for (bool grown = true; grown;) {
        grown = false;
        for (int i = 0; i < tape_pending_max; ++i) {
            for (int j = 0; j < tape_pending_max && s.pending[i].used && !in[i]; ++j) {
                if (in[j] && overlap(s.pending[i], s.pending[j])) {
                    in[i] = grown = true;
                    end = std::max(end, s.pending[i].end);
                }
            }
        }
    }
    return end;
}

// Whether the files of a choice (a bit per slot) overlap.
bool overlapping(const tape_files_state &s, unsigned choice)
{
    for (int i = 0; i < tape_pending_max; ++i) {
        for (int j = i + 1; j < tape_pending_max; ++j) {
            if ((choice >> i & 1) != 0 && (choice >> j & 1) != 0 && overlap(s.pending[i], s.pending[j]))
                return true;
        }
    }
    return false;
}

// Whether every file of the group that a choice leaves out overlaps one in
// it: a file that no chosen one rivals is never let go (a cut file of a
// chain, say, whose rival also covers a whole file of the chain before it).
bool maximal(const tape_files_state &s, unsigned choice, unsigned group)
{
    for (int i = 0; i < tape_pending_max; ++i) {
        if ((group >> i & 1) == 0 || (choice >> i & 1) != 0)
            continue;
        bool rivalled = false;
        for (int j = 0; j < tape_pending_max && !rivalled; ++j)
            rivalled = (choice >> j & 1) != 0 && overlap(s.pending[i], s.pending[j]);
        if (!rivalled)
            return false;
    }
    return true;
}

choice_rank rank_of(const tape_files_state &s, unsigned choice)
{
    choice_rank rank{};
    for (int i = 0; i < tape_pending_max; ++i) {
        if ((choice >> i & 1) == 0)
            continue;
        rank.swallowing -= s.pending[i].record.data.copy[0].through_pilot ? 1 : 0;
        rank.misshapen -= misshapen(s.pending[i].record) ? 1 : 0;
        rank.bytes += bytes_read(s.pending[i]);
        rank.shortfall -= shortfall(s.pending[i].record);
        rank.good += s.pending[i].record.good ? 1 : 0;
        rank.misfit -= s.pending[i].misfit;
        rank.rows -= static_cast<int>(s.pending[i].record.loader);
    }
    return rank;
}

// A file let go that read the same bytes as one reported, as well, at a
// timing that fits as well, makes the loader ambiguous.
void note_ambiguity(tape_pending_file &kept, const tape_pending_file &gone)
{
    if (!overlap(kept, gone) || gone.record.loader == kept.record.loader ||
        bytes_read(gone) != bytes_read(kept) || gone.record.good != kept.record.good ||
        gone.misfit > kept.misfit + misfit_tie)
        return;
    kept.record.ambiguous = true;
    kept.record.also = gone.record.loader;
}

// Reports a waiting file. Its data's read-error bits lie in its buffer's
// from its first data byte on: where that is not the first bit of a byte,
// they are lined up in a bitmap of their own first.
void report_pending(tape_files_state &s, const tape_pending_file &p)
{
    const std::uint32_t shift = p.base % 8;
    const std::span<const std::uint8_t> bad = p.record.data_bad[0];
    if (shift == 0 || bad.empty()) {
        report(s, p.record);
        return;
    }
    const std::uint32_t count = static_cast<std::uint32_t>(p.record.data_bytes[0].size());
    for (std::uint32_t i = 0; i < count; ++i)
        tape_bit_put(s.report_bad, i, tape_bit_set(bad.data(), shift + i));
    tape_file_record record = p.record;
    record.data_bad[0] = std::span<const std::uint8_t>(s.report_bad, bad.size());
    report(s, record);
}

// Reports the files of a group that explain the tape best, in tape order,
// and lets the others go.
void settle_group(tape_files_state &s, const bool (&in)[tape_pending_max])
{
    unsigned group = 0;
    for (int i = 0; i < tape_pending_max; ++i)
        group |= in[i] ? 1u << i : 0u;
    unsigned best = 0;
    for (unsigned choice = group; choice != 0; choice = (choice - 1) & group) {
        if (!overlapping(s, choice) && maximal(s, choice, group) &&
            (best == 0 || better(rank_of(s, choice), rank_of(s, best))))
            best = choice;
    }
    for (;;) {
        int next = -1;
        for (int i = 0; i < tape_pending_max; ++i) {
            if ((best >> i & 1) != 0 && (next < 0 || s.pending[i].record.position < s.pending[next].record.position))
                next = i;
        }
        if (next < 0)
            break;
        for (int i = 0; i < tape_pending_max; ++i) {
            if ((group >> i & 1) != 0 && (best >> i & 1) == 0)
                note_ambiguity(s.pending[next], s.pending[i]);
        }
        report_pending(s, s.pending[next]);
        best &= ~(1u << next);
    }
    for (int i = 0; i < tape_pending_max; ++i) {
        if ((group >> i & 1) != 0) {
            tape_turbo_free(s, s.pending[i].buffer);
            s.pending[i] = tape_pending_file{};
        }
    }
}

// The waiting file that comes first on the tape, -1 when none waits.
int first_pending(const tape_files_state &s)
{
    int first = -1;
    for (int i = 0; i < tape_pending_max; ++i) {
        if (s.pending[i].used && (first < 0 || s.pending[i].record.position < s.pending[first].record.position))
            first = i;
    }
    return first;
}

// Reports every waiting file that no other loader can still add to, in
// tape order; with force, every waiting file.
void settle(tape_files_state &s, bool force)
{
    for (;;) {
        const int first = first_pending(s);
        if (first < 0)
            return;
        bool in[tape_pending_max] = {};
        const std::uint64_t end = group_of(s, first, in);
        if (!force && rivals_running(s, end))
            return;
        settle_group(s, in);
    }
}

// Reports the group of the waiting file that comes first, whatever may
// still come: a buffer or a place to wait is needed.
void settle_first(tape_files_state &s)
{
    const int first = first_pending(s);
    if (first < 0)
        return;
    bool in[tape_pending_max] = {};
    group_of(s, first, in);
    settle_group(s, in);
}

// A turbo file waits, and takes over the buffer of its data from its reader
// when it has data; its last block ended at end. The caller then lets it
// go if it need not wait.
void pend(tape_files_state &s, int loader, const tape_file_record &record, bool has_data, std::uint64_t end)
{
    int slot = -1;
    for (int i = 0; i < tape_pending_max && slot < 0; ++i)
        slot = s.pending[i].used ? -1 : i;
    if (slot < 0) {
        settle_first(s);
        pend(s, loader, record, has_data, end);
        return;
    }
    tape_turbo_reader &t = s.turbo[loader - 1];
    tape_pending_file &p = s.pending[slot];
    p.used = true;
    p.record = record;
    // The header's copy lives in the build, which the next file takes over.
    const std::size_t n = std::min(record.header_bytes[0].size(), sizeof p.header_bytes);
    std::copy_n(record.header_bytes[0].data(), n, p.header_bytes);
    std::copy_n(record.header_bad[0].data(), (n + 7) / 8, p.header_bad);
    p.record.header_bytes[0] = std::span<const std::uint8_t>(p.header_bytes, n);
    p.record.header_bad[0] = std::span<const std::uint8_t>(p.header_bad, (n + 7) / 8);
    p.record.header_bytes[1] = {};
    p.record.header_bad[1] = {};
    p.buffer = has_data ? t.buffer : -1;
    p.base = t.base;
    if (p.buffer >= 0)
        t.buffer = -1;
    const auto off = static_cast<std::int32_t>(t.speed.tracked) - (1 << 14);
    p.misfit = static_cast<std::uint32_t>(off < 0 ? -off : off);
    p.end = end;
}

void close_file(tape_files_state &s, int loader)
{
    tape_file_build &f = s.build[loader];
    if (!f.open)
        return;
    if (f.seq)
        seq_block_done(s);
    tape_file_record record{};
    fill_record(s, loader, record);
    record.cut_off = s.finishing;
    if (loader == static_cast<int>(tape_loader::rom)) {
        report(s, record);  // its spans point into the build: reported before it is cleared
        std::memset(&f, 0, sizeof f);
        return;
    }
    const bool has_data = present(f.data[0]);
    const std::uint64_t end = f.last_end;
    pend(s, loader, record, has_data, end);
    std::memset(&f, 0, sizeof f);
    settle(s, false);
}

void open_file(tape_files_state &s, int loader, std::uint64_t position)
{
    close_file(s, loader);
    s.build[loader].open = true;
    s.build[loader].position = position;
}

// A block has joined the file: the file is over with the last block it can
// have, else it waits for the next one.
void after_block(tape_files_state &s, int loader, std::uint8_t kind, std::uint8_t copy)
{
    tape_file_build &f = s.build[loader];
    f.last_kind = kind;
    f.last_copy = copy;
    f.last_end = s.position;
    const bool rom = loader == static_cast<int>(tape_loader::rom);
    const bool last_copy = !rom || copy == 1;
    const bool over = kind == kind_seq    ? false
                      : kind == kind_data ? last_copy
                                          : last_copy && !announces_data(loader, fields_of(s, loader));
    if (over)
        close_file(s, loader);
    else
        s.deadline = std::min(s.deadline, s.position + wait_ticks);
}

// ---- ROM loader blocks -------------------------------------------------------

// A header block has 192 bytes and begins with a file type from 1 to 5; a
// block cut short may be a header too.
bool rom_header_like(const tape_files_buffer &buffer, std::uint32_t count, tape_block_end end)
{
    const std::uint32_t payload = count - 1;
    const bool type_read = !tape_bit_set(buffer.bad, 0);
    const bool type = type_read && buffer.bytes[0] >= rom_row.header.ident_first &&
                      buffer.bytes[0] <= rom_row.header.ident_last;
    if (payload == rom_header_payload)
        return type || !type_read;
    return payload < rom_header_payload && end != tape_block_end::complete && type;
}

// What a ROM block is, and whether it opens a new file: the repeat of the
// block before it, the data the open file's header announces (of
// expected_data bytes, -1 when its address is unreadable), or else a new
// file's header or headerless data.
std::uint8_t rom_block_kind(const tape_file_build &f, std::uint8_t copy, bool header_like, std::uint32_t payload,
                            bool announced, std::int64_t expected_data, bool &fresh)
{
    fresh = false;
    const bool expected_length = expected_data >= 0 && payload == expected_data;
    if (f.open && copy == 1 && f.last_copy == 0) {
        if (f.last_kind == kind_header && header_like)
            return kind_header;
        if (f.last_kind == kind_data && (!header_like || expected_length))
            return kind_data;
    }
    const bool wants_data = announced && !present(f.data[copy]) && (copy == 1 || !present(f.data[1]));
    if (f.open && wants_data && (!header_like || expected_length))
        return kind_data;
    fresh = true;
    return header_like ? kind_header : kind_data;
}

void rom_keep_header(tape_files_state &s, const tape_files_buffer &buffer, const tape_block_read &block,
                     tape_block_end end)
{
    tape_file_build &f = s.build[static_cast<int>(tape_loader::rom)];
    const std::uint8_t c = block.copy;
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block.count, tape_files_header_max));
    std::memcpy(s.rom_header_bytes[c], buffer.bytes, n);
    for (std::uint32_t i = 0; i < n; ++i)
        tape_bit_put(s.rom_header_bad[c], i, tape_bit_set(buffer.bad, i));
    f.header_count[c] = n;
    f.header[c] = copy_result(block, buffer.bytes, end, rom_header_payload);
}

}  // namespace

void tape_rom_block_begins(tape_files_state &state, std::uint8_t copy)
{
    // The block is about to overwrite that copy's buffer: a sequential
    // file's block there is over (its repeat is missing), another file is.
    const int rom = static_cast<int>(tape_loader::rom);
    tape_file_build &f = state.build[rom];
    if (f.open && present(f.data[copy]) && f.seq)
        seq_block_done(state);
    else if (f.open && present(f.data[copy]))
        close_file(state, rom);
}

namespace {

// A block of a sequential file: the size of a header (or cut short within a
// sequential file) and its identifier, or the identifier unread within a
// sequential file.
bool rom_seq_block(const tape_files_buffer &buffer, std::uint32_t count, tape_block_end end, bool in_seq_file)
{
    const std::uint32_t payload = count - 1;
    const bool cut = in_seq_file && payload < rom_header_payload && end != tape_block_end::complete;
    if (payload != rom_header_payload && !cut)
        return false;
    return tape_bit_set(buffer.bad, 0) ? in_seq_file : buffer.bytes[0] == seq_block_id;
}

// A block of a sequential file joins it (or begins one without a header);
// the block is over with its repeat.
void rom_seq_block_ends(tape_files_state &state, tape_block_end end, bool in_seq_file)
{
    const int rom = static_cast<int>(tape_loader::rom);
    const tape_block_read &block = state.rom.block;
    tape_file_build &f = state.build[rom];
    if (!in_seq_file)
        open_file(state, rom, block.position);
    f.seq = true;
    f.data[block.copy] = copy_result(block, state.rom_data[block.copy].bytes, end, rom_header_payload);
    f.data_count[block.copy] = block.count;
    after_block(state, rom, kind_seq, block.copy);
    if (block.copy == 1)
        seq_block_done(state);
}

}  // namespace

void tape_rom_block_ends(tape_files_state &state, tape_block_end end)
{
    const int rom = static_cast<int>(tape_loader::rom);
    const tape_block_read &block = state.rom.block;
    if (block.count == 0)
        return;
    const tape_files_buffer &buffer = state.rom_data[block.copy];
    tape_file_build &f = state.build[rom];
    const header_fields h = fields_of(state, rom);
    const bool in_seq_file = f.open && seq_file(f, h);
    if (rom_seq_block(buffer, block.count, end, in_seq_file)) {
        rom_seq_block_ends(state, end, in_seq_file);
        return;
    }
    // Data after a header whose address nobody could read is read to its
    // end marker and checked as headerless data is.
    const bool announced = f.open && announces_data(rom, h) && !in_seq_file;
    const std::int64_t expected_data =
        announced && h.start_known && h.end_known ? static_cast<std::int64_t>(h.length) : -1;
    bool fresh = false;
    const std::uint8_t kind = rom_block_kind(f, block.copy, rom_header_like(buffer, block.count, end), block.count - 1,
                                             announced, expected_data, fresh);
    if (fresh)
        open_file(state, rom, block.position);
    if (kind == kind_header) {
        rom_keep_header(state, buffer, block, end);
        if (f.header[block.copy].status == tape_copy_status::ok)
            tape_boot_header(state, {buffer.bytes, rom_header_payload});
    } else {
        f.data[block.copy] = copy_result(block, buffer.bytes, end, fresh ? -1 : expected_data);
        f.data_count[block.copy] = block.count;
        // Data whose header gave their length may be a loader's boot: they
        // load where the header says, or, a relocatable file's, at the start
        // of BASIC.
        if (!fresh && expected_data >= 0 && f.data[block.copy].status == tape_copy_status::ok) {
            const std::uint16_t load = h.type == tape_rom_type_absolute
                                           ? static_cast<std::uint16_t>(h.start)
                                           : rom_basic_start[static_cast<int>(state.machine)];
            tape_boot_data(state, load, {buffer.bytes, f.data[block.copy].bytes});
        }
    }
    after_block(state, rom, kind, block.copy);
}

namespace {

// The check of a turbo loader's data, with what it starts from: the header's
// bytes when it covers them, or the check byte in the header.
block_check turbo_data_check(const tape_files_state &state, const tape_file_build &f, int loader)
{
    const tape_loader_row &row = loader_row(loader);
    block_check check{row.data_check, 0, row.after_data};
    if (row.data_check == tape_checksum::xor_page_ends)
        check.start = fields_of(state, loader).start;
    if (row.data_check == tape_checksum::xor_in_header) {
        // Held against the XOR of the data: the check byte, with a check
        // over the header too every other byte of the header with it, and
        // the value the check starts from (0, or what the loader's boot
        // gave).
        const std::uint32_t n = row.check_covers_header ? f.header_count[0] : 0;
        check.seed = xor_of(f.header_bytes, n, 0);
        if (!row.check_covers_header || n <= row.header.check)
            check.seed ^= f.header_bytes[row.header.check];
        check.seed ^= state.turbo[loader - 1].check_seed;
        return check;
    }
    if (row.check_covers_header && present(f.header[0])) {
        const std::uint32_t n = f.header_count[0];
        // The header holds no sub-blocks: its bytes add up plainly.
        const block_check header{check.kind == tape_checksum::sub_block_sums ? tape_checksum::add_byte : check.kind,
                                 0};
        check.seed = check_value(header, f.header_bytes, n);
    }
    return check;
}

// Data saved from its last byte down, each byte XORed with the low byte of
// its address (the last one `last`): the first n bytes of the buffer, in
// memory order and as they are in memory, the bytes after them (the check
// byte) as they were, and the bad bytes' offsets those in memory order.
void to_memory_order(tape_files_buffer &buffer, tape_block_read &block, std::uint32_t n, std::uint16_t last)
{
    for (std::uint32_t i = 0; i < n; ++i)
        buffer.bytes[i] = static_cast<std::uint8_t>(buffer.bytes[i] ^ ((last - i) & 0xFF));
    std::reverse(buffer.bytes, buffer.bytes + n);
    for (std::uint32_t i = 0, j = n - 1; i < n / 2; ++i, --j) {
        const bool low = tape_bit_set(buffer.bad, i);
        tape_bit_put(buffer.bad, i, tape_bit_set(buffer.bad, j));
        tape_bit_put(buffer.bad, j, low);
    }
    const std::uint32_t kept = std::min<std::uint32_t>(block.bad_count, tape_files_first_bad_max);
    for (std::uint32_t k = 0; k < kept; ++k) {
        if (block.first_bad[k] < n)
            block.first_bad[k] = n - 1 - block.first_bad[k];
    }
    std::sort(block.first_bad, block.first_bad + kept);
}

}  // namespace

tape_turbo_expect tape_turbo_data_expected(const tape_files_state &state, int reader)
{
    const int loader = 1 + reader;
    const tape_file_build &f = state.build[loader];
    if (!f.open || !present(f.header[0]) || present(f.data[0]))
        return {false, UINT32_MAX};
    if (loader_row(loader).layout == tape_block_layout::address_sub_blocks)
        return {true, UINT32_MAX};  // as long as its run of sub-blocks
    if (loader_row(loader).chain.chained)
        return {true, UINT32_MAX};  // the chain's trigger gives its end
    const header_fields h = fields_of(state, loader);
    const std::uint32_t check = (tape_check_after_data(loader_row(loader).data_check) ? 1 : 0) +
                                loader_row(loader).after_data;
    const std::uint32_t padding = tape_padding(loader_row(loader), h.length);
    return {true, h.start_known && h.end_known ? h.length + padding + check : UINT32_MAX};
}

namespace {

// A turbo data block of unknown length is read to the end of its signal,
// and a trailer of 0 bits may follow its check byte. When the bytes up to
// the last one that is not a well-read 0 check, that byte is taken for the
// check byte and the rest for the trailer: the block is cut there. Without a
// check, nothing tells data from trailer: the block stays as read.
bool without_trailer(tape_block_read &block, const tape_files_buffer &buffer, std::uint32_t base,
                     const block_check &check)
{
    if (check.kind == tape_checksum::none || check.kind == tape_checksum::block_xors)
        return false;
    std::uint32_t n = block.count;
    while (n > 0 && buffer.bytes[base + n - 1] == 0 && !tape_bit_set(buffer.bad, base + n - 1))
        --n;
    if (n == block.count || n == 0 || !check_passes(check, buffer.bytes + base, n))
        return false;
    block.count = n;
    return true;
}

// Data padded on the tape (tape_loader_row::pad_to): the padding read is
// let go, and its bad bytes with it.
void without_padding(tape_block_read &block, const tape_files_buffer &buffer, std::uint32_t base,
                     std::int64_t payload)
{
    const auto n = static_cast<std::uint32_t>(payload);
    if (payload < 0 || block.count <= n)
        return;
    for (std::uint32_t i = n; i < block.count; ++i)
        block.bad_count -= tape_bit_set(buffer.bad, base + i) ? 1 : 0;
    block.count = n;
}

// A chain of blocks is over: one that its trigger ended holds the program up
// to the trigger's end (the rest of its last block is padding); any other
// was cut short.
tape_block_end chain_ends(tape_file_build &f, tape_block_read &block, const tape_chain_read &chain,
                          tape_block_end end)
{
    if (!chain.ended)
        return end == tape_block_end::overflow ? end : tape_block_end::broken;
    const std::uint32_t length = chain.length == 0 ? 65536 : chain.length;
    block.count = std::min(block.count, length);
    f.chain_length = block.count;
    return end;
}

// A turbo header is over: it opens its file. It has no check byte: a whole
// one passes that test.
void turbo_header_ends(tape_files_state &state, int loader, const tape_turbo_reader &t, tape_block_end end)
{
    tape_file_build &f = state.build[loader];
    open_file(state, loader, t.block.position);
    const std::uint32_t n = t.block.count;
    std::memcpy(f.header_bytes, t.header_bytes, n);
    std::memcpy(f.header_bad, t.header_bad, sizeof t.header_bad);
    f.header_count[0] = n;
    tape_copy &c = f.header[0];
    c.bytes = n > 0 && loader_row(loader).layout == tape_block_layout::ident_blocks ? n - 1 : n;
    c.bad_bytes = t.block.bad_count;
    std::copy(std::begin(t.block.first_bad), std::end(t.block.first_bad), c.first_bad);
    c.position = t.block.position;
    const tape_loader_header &at = loader_row(loader).header;
    const std::uint32_t size = at.size + (at.name_counted && n > 0 ? t.header_bytes[0] : 0);
    c.checksum_ok = n >= size;
    c.status = n < size                ? tape_copy_status::cut_short
               : t.block.bad_count > 0 ? tape_copy_status::read_errors
                                       : tape_copy_status::ok;
    after_block(state, loader, kind_header, 0);
    // A header that ends its block announces data that will not come.
    if (end != tape_block_end::complete && loader_row(loader).layout == tape_block_layout::header_data)
        close_file(state, loader);
}

// The data of a run of sub-blocks that carry their address is over: whole
// when its chain goes on elsewhere or ends with its end lead, cut short
// when anything else ended it, inside a sub-block or between two. Each
// sub-block's check, if it has one, was made as it was read.
void chain_data_ends(tape_files_state &state, int loader, const tape_turbo_reader &t, tape_block_end end)
{
    tape_file_build &f = state.build[loader];
    const std::int64_t payload = t.block.count + (end == tape_block_end::complete ? 0 : 1);
    const tape_files_buffer &buffer = state.turbo_pool[t.buffer];
    f.data[0] = copy_result(t.block, buffer.bytes, end, payload, block_check{tape_checksum::none, 0});
    f.data_count[0] = t.block.count;
    after_block(state, loader, kind_data, 0);
}

}  // namespace

void tape_turbo_block_ends(tape_files_state &state, int reader, tape_block_end end)
{
    const int loader = 1 + reader;
    const tape_turbo_reader &t = state.turbo[reader];
    tape_file_build &f = state.build[loader];
    if (t.header) {
        turbo_header_ends(state, loader, t, end);
        return;
    }
    if (loader_row(loader).layout == tape_block_layout::address_sub_blocks) {
        chain_data_ends(state, loader, t, end);
        return;
    }
    const tape_turbo_expect expected = tape_turbo_data_expected(state, reader);
    if (!expected.announced)
        open_file(state, loader, t.block.position);
    const block_check check = turbo_data_check(state, f, loader);
    const std::uint32_t padding = expected.bytes == UINT32_MAX ? 0 : tape_padding(loader_row(loader), fields_of(state, loader).length);
    const std::int64_t payload =
        expected.bytes == UINT32_MAX ? -1 : static_cast<std::int64_t>(expected.bytes - check_size(check) - padding);
    tape_block_read block = t.block;
    if (padding > 0)
        without_padding(block, state.turbo_pool[t.buffer], t.base, payload);
    tape_files_buffer &buffer = state.turbo_pool[t.buffer];
    if (loader_row(loader).data_order == tape_data_order::backwards_keyed) {
        const header_fields h = fields_of(state, loader);
        const std::uint32_t check_bytes = block.count > 0 ? check_size(check) : 0;
        const std::uint32_t n = payload < 0 ? block.count - check_bytes
                                            : std::min(block.count, static_cast<std::uint32_t>(payload));
        to_memory_order(buffer, block, n, static_cast<std::uint16_t>(h.end - 1));
    }
    if (loader_row(loader).data_order == tape_data_order::keyed && present(f.header[0])) {
        // Deciphered as the loader does, each byte XORed with the header's key.
        const std::uint8_t key = f.header_bytes[loader_row(loader).header.key];
        for (std::uint32_t i = 0; i < block.count; ++i)
            buffer.bytes[t.base + i] = static_cast<std::uint8_t>(buffer.bytes[t.base + i] ^ key);
    }
    if (loader_row(loader).chain.chained)
        end = chain_ends(f, block, state.chains[reader], end);
    if (payload < 0 && without_trailer(block, buffer, t.base, check)) {
        end = tape_block_end::complete;
    }
    f.data[0] = copy_result(block, buffer.bytes + t.base, end, payload, check);
    f.data_count[0] = block.count;
    after_block(state, loader, kind_data, 0);
}

void tape_turbo_chain_dropped(tape_files_state &state, int reader)
{
    std::memset(&state.build[1 + reader], 0, sizeof state.build[1 + reader]);
}

void tape_files_deadline(tape_files_state &state)
{
    std::uint64_t next = UINT64_MAX;
    for (int loader = 0; loader < tape_loader_count; ++loader) {
        const tape_file_build &f = state.build[loader];
        if (!f.open)
            continue;
        const std::uint64_t due = f.last_end + wait_ticks;
        const bool busy = loader == static_cast<int>(tape_loader::rom)
                              ? state.rom.state != tape_rom_search || state.rom.run >= rom_row.pilot_min
                              : state.turbo[loader - 1].state != tape_turbo_search;
        if (state.position < due)
            next = std::min(next, due);
        else if (busy)
            next = std::min(next, state.position + wait_ticks / 4);
        else
            close_file(state, loader);
    }
    settle(state, false);
    state.deadline = next;
}

void tape_files_close_all(tape_files_state &state)
{
    for (;;) {
        int first = -1;
        for (int loader = 0; loader < tape_loader_count; ++loader) {
            const tape_file_build &f = state.build[loader];
            if (f.open && (first < 0 || f.position < state.build[first].position))
                first = loader;
        }
        if (first < 0)
            break;
        close_file(state, first);
    }
    settle(state, true);
}

int tape_turbo_claim(tape_files_state &state)
{
    if (state.pool_free == 0)
        settle_first(state);
    if (state.pool_free == 0)
        return -1;
    const int buffer = std::countr_zero(state.pool_free);
    state.pool_free = static_cast<std::uint8_t>(state.pool_free & (state.pool_free - 1));
    state.pool_holders[buffer] = 1;
    state.pool_filled[buffer] = 0;
    return buffer;
}

std::size_t tape_files_extract(const tape_file_record &file, std::span<std::uint8_t> out)
{
    copy_view v[2];
    std::uint32_t bad[2];
    for (int c = 0; c < 2; ++c) {
        v[c] = {file.data_bytes[c].data(), file.data_bad[c].data(), static_cast<std::uint32_t>(file.data_bytes[c].size()),
                file.data_bytes[c].empty() ? tape_copy_status::missing : file.data.copy[c].status};
        bad[c] = file.data.copy[c].bad_bytes;
    }
    if (file.seq_block == 0) {
        const tape_loader_row &row = tape_loader_of(file.loader);
        const bool check = tape_check_after_data(row.data_check);
        // Bytes after the data that the file does not keep: the program is
        // the first `length` bytes.
        const std::size_t limit = row.after_data > 0 ? std::min<std::size_t>(out.size(), file.length) : out.size();
        return block_bytes(v, bad, check, out.data(), limit);
    }
    // A block of a sequential file: its bytes after the identifier.
    std::uint8_t bytes[rom_header_payload];
    const std::uint32_t n = block_bytes(v, bad, true, bytes, sizeof bytes);
    const std::size_t m = std::min<std::size_t>(n > 0 ? n - 1 : 0, out.size());
    std::copy(bytes + 1, bytes + 1 + m, out.data());
    return m;
}

void tape_files_on_seq_block(tape_files_state &state, tape_files_callback callback)
{
    state.seq_callback = callback;
}

const char *tape_copy_status_text(tape_copy_status status)
{
    switch (status) {
    case tape_copy_status::missing:
        return "missing";
    case tape_copy_status::ok:
        return "ok";
    case tape_copy_status::checksum_error:
        return "checksum error";
    case tape_copy_status::read_errors:
        return "read errors";
    case tape_copy_status::cut_short:
        return "cut short";
    case tape_copy_status::too_long:
        return "too long";
    }
    return "unknown";
}

const char *tape_loader_text(tape_loader loader)
{
    return static_cast<int>(loader) < tape_loader_count ? tape_loader_of(loader).name : "unknown";
}
