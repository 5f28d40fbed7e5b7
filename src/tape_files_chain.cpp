// Chains of blocks, each naming the next one's pilot (tape_loader_chain):
// what each byte after the first block's header is, and the seek for a
// pilot byte that is known only from the block before. The reader
// (tape_files_read.cpp) reads the whole chain as one data block and asks
// here what to do with each byte; the state is the reader's own
// (tape_chain_read), and nothing is allocated.

#include "tape_files_internal.h"

namespace {

// The parts of a block and of the stretch between two blocks, in tape order.
enum : std::uint8_t {
    chain_data = 0,  // the block's data
    chain_count,     // the count of padding bytes
    chain_pad,       // the padding
    chain_check,     // the XOR of the data
    chain_after,     // the bytes after the check (an execution address)
    chain_next,      // the trigger's 0, or the next block's pilot
    chain_sync,      // the sync's second byte, the pilot byte again
    chain_header,    // its header
    chain_trigger,   // the trigger that ends the chain
};

// Bits sought between two blocks, other than those of a run of the pilot
// byte, before the chain is taken for cut: a few bytes of noise.
constexpr std::uint32_t seek_bits_max = 8 * 64;

// A byte's bits in the order they come.
std::uint8_t as_played(std::uint8_t byte, bool lsb_first)
{
    if (!lsb_first)
        return byte;
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<std::uint8_t>(r | ((byte >> i) & 1) << (7 - i));
    return r;
}

std::uint16_t word_of(const std::uint8_t *bytes, std::uint32_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A block's header is read: its data follows. A block number read with an
// error gives a block of the usual size.
void block_begins(tape_chain_read &c, const tape_loader_chain &row, const std::uint8_t *header, bool bad)
{
    c.next_pilot = header[row.next_pilot];
    c.left = !bad && header[row.number] == 0 ? row.first_size : row.size;
    c.sum = 0;
    c.phase = chain_data;
}

// The next block's pilot and the first byte of its sync, its complement,
// are sought bit by bit: the pilot need not come in the step of the bytes
// before, and only the sync tells the step of a pilot such as $FF.
tape_chain_step seek(tape_chain_read &c)
{
    c.seek_bits = 0;
    c.window = 0;
    c.pilot = c.next_pilot;
    return tape_chain_step::seek;
}

// The byte where the trigger or the next block's pilot begins.
tape_chain_step next_byte(tape_chain_read &c, std::uint8_t byte, bool bad)
{
    c.kept = 0;
    c.kept_bad = false;
    if (!bad && byte == 0) {
        c.bytes[c.kept++] = byte;
        c.phase = chain_trigger;
        return tape_chain_step::skip;
    }
    return seek(c);
}

// A byte of a header or of the trigger; true when it is the last.
bool keep(tape_chain_read &c, std::uint8_t byte, bool bad, std::uint32_t size)
{
    c.bytes[c.kept++] = byte;
    c.kept_bad = c.kept_bad || bad;
    return c.kept == size;
}

// The trigger is whole: the program ends at its end address.
tape_chain_step trigger_read(tape_chain_read &c, const tape_loader_chain &row)
{
    if (c.kept_bad)
        return tape_chain_step::broken;
    c.ended = true;
    c.length = static_cast<std::uint16_t>(word_of(c.bytes, row.trigger_end) - c.first_load);
    return tape_chain_step::end;
}

// Between two blocks: the pilot, the sync and the header of the next.
tape_chain_step between_blocks(tape_chain_read &c, const tape_loader_row &row, std::uint8_t byte, bool bad)
{
    switch (c.phase) {
    case chain_sync:
        if (bad || byte != c.pilot)
            return seek(c);
        c.phase = chain_header;
        return tape_chain_step::skip;
    case chain_header:
        if (keep(c, byte, bad, row.header.size))
            block_begins(c, row.chain, c.bytes, c.kept_bad);
        return tape_chain_step::skip;
    default:  // chain_trigger
        if (keep(c, byte, bad, row.chain.trigger_size))
            return trigger_read(c, row.chain);
        return tape_chain_step::skip;
    }
}

}  // namespace

void tape_chain_begin(tape_chain_read &chain, const tape_loader_row &row, const std::uint8_t *header, bool bad)
{
    chain = tape_chain_read{};
    chain.pilot = row.pilot_byte;
    chain.first_load = word_of(header, row.chain.load);
    block_begins(chain, row.chain, header, bad);
}

tape_chain_step tape_chain_byte(tape_chain_read &chain, const tape_loader_row &row, tape_block_read &block,
                                std::uint8_t byte, bool bad)
{
    tape_chain_read &c = chain;
    switch (c.phase) {
    case chain_data:
        c.sum = static_cast<std::uint8_t>(c.sum ^ byte);
        if (--c.left == 0)
            c.phase = chain_count;
        return tape_chain_step::store;
    case chain_count:
        // Without the count, nothing tells where the check byte lies.
        if (bad)
            return tape_chain_step::broken;
        c.left = byte;
        c.phase = byte == 0 ? chain_check : chain_pad;
        return tape_chain_step::skip;
    case chain_pad:
        if (--c.left == 0)
            c.phase = chain_check;
        return tape_chain_step::skip;
    case chain_check:
        block.check_failed = block.check_failed || bad || byte != c.sum;
        c.left = row.chain.after_check;
        c.phase = c.left == 0 ? chain_next : chain_after;
        return tape_chain_step::skip;
    case chain_after:
        if (--c.left == 0)
            c.phase = chain_next;
        return tape_chain_step::skip;
    case chain_next:
        return next_byte(c, byte, bad);
    default:
        return between_blocks(c, row, byte, bad);
    }
}

tape_chain_seek tape_chain_seek_bit(tape_chain_read &chain, bool bit, bool lsb_first)
{
    tape_chain_read &c = chain;
    c.window = static_cast<std::uint16_t>(c.window << 1 | (bit ? 1 : 0));
    const auto pilot = static_cast<std::uint16_t>(as_played(c.pilot, lsb_first));
    const auto sync = static_cast<std::uint16_t>(as_played(static_cast<std::uint8_t>(~c.pilot), lsb_first));
    if (c.window == (pilot << 8 | sync)) {
        c.phase = chain_sync;
        return tape_chain_seek::found;
    }
    // A run of the pilot byte, however long, is no noise.
    c.seek_bits = (c.window & 0xFF) == pilot ? 0 : c.seek_bits + 1;
    return c.seek_bits > seek_bits_max ? tape_chain_seek::lost : tape_chain_seek::going;
}
