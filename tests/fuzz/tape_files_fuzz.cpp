// libFuzzer target: arbitrary pulses through the whole-file decoder, fed as
// pulses and as a dump's sample bytes. Fails (aborts) if a file record breaks
// its own rules: a copy that passes with bad bytes, a bad byte's offset past
// the copy, data spans that disagree with the copies, a good file without a
// good header, an extraction longer than its copies, a block of a
// sequential file that breaks them or gives more than 191 bytes, a block
// worked out from its check byte that is not combinable; or if the decoder
// reports a different number of files than it counts, or keeps a file open
// after the end of the stream.
//
// Input: byte 0 picks the machine (bits 0-1, modulo 3) and the video standard
// (bit 2); then records of three bytes, each a pulse fed a number of times in
// a row (a trailing partial record is ignored):
//   byte 0  bits 0-7 of the pulse in 2 MHz counts
//   byte 1  bit 7: fed as a dump sample rather than as a pulse;
//           bits 0-6: the number of times less one (1 to 128)
//   byte 2  bits 8-15 of the pulse
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "tape_files.h"

namespace {

void fuzz_check(bool condition)
{
    if (!condition)
        std::abort();
}

// A copy of one block, or (many) of the blocks of a sequential file laid
// end to end.
void fuzz_check_copy(const tape_copy &copy, bool many)
{
    fuzz_check(static_cast<int>(copy.status) <= static_cast<int>(tape_copy_status::too_long));
    if (copy.status == tape_copy_status::missing)
        return;
    fuzz_check(many || copy.bytes < tape_files_block_max);
    fuzz_check(copy.bad_bytes <= copy.bytes + 1);
    fuzz_check(copy.status != tape_copy_status::cut_short || !copy.checksum_ok);
    for (std::size_t i = 0; i < copy.bad_bytes && i < tape_files_first_bad_max; ++i)
        fuzz_check(copy.first_bad[i] <= copy.bytes && (i == 0 || copy.first_bad[i] > copy.first_bad[i - 1]));
    if (copy.status == tape_copy_status::ok)
        fuzz_check(copy.bad_bytes == 0 && copy.checksum_ok);
}

void fuzz_check_block(const tape_block_result &block, bool many)
{
    for (const tape_copy &copy : block.copy)
        fuzz_check_copy(copy, many);
    // A sequential file passes when each block does in one copy or the
    // other, which may leave neither copy of the whole without a failure.
    const bool ok = block.copy[0].status == tape_copy_status::ok || block.copy[1].status == tape_copy_status::ok;
    fuzz_check(block.ok == ok || (many && block.ok));
    fuzz_check(!(block.ok && block.combinable));
    fuzz_check(!block.from_check || block.combinable);
}

std::uint8_t fuzz_out[65536 + 16];
unsigned fuzz_reports;

// A file's data spans against its copies, and its extraction against them.
void fuzz_check_spans(const tape_file_record &file)
{
    // A whole copy holds its check byte after its bytes, where the loader
    // saves one, and the bytes after the data that the file does not keep; a
    // copy cut short among those holds some of them.
    const tape_loader_row &row = tape_loader_of(file.loader);
    const std::size_t after = row.after_data;
    const std::size_t check = (tape_check_after_data(row.data_check) ? 1 : 0) + after;
    std::size_t longest = 0;
    for (int c = 0; c < 2; ++c) {
        const std::size_t n = file.data_bytes[c].size();
        fuzz_check(file.data_bad[c].size() == (n + 7) / 8);
        if (file.data.copy[c].status == tape_copy_status::missing)
            fuzz_check(n == 0);
        else if (file.data.copy[c].status == tape_copy_status::cut_short)
            fuzz_check(n >= file.data.copy[c].bytes && n <= file.data.copy[c].bytes + after);
        else if (n > 0)
            fuzz_check(n == file.data.copy[c].bytes + check);
        longest = n > longest ? n : longest;
    }
    const std::size_t extracted = tape_files_extract(file, fuzz_out);
    fuzz_check(extracted <= sizeof fuzz_out && extracted <= longest);
}

void fuzz_file(const tape_file_record &file, void *)
{
    ++fuzz_reports;
    fuzz_check(static_cast<int>(file.loader) < tape_loader_count);
    fuzz_check_block(file.header, false);
    fuzz_check_block(file.data, file.seq_blocks > 0);
    // Good: a header, and each block passes in a copy or its copies combine.
    const auto sound = [](const tape_block_result &block) { return block.ok || block.combinable; };
    fuzz_check(file.good == (file.has_header && sound(file.header) && (!file.data_expected || sound(file.data))));
    fuzz_check(file.seq_block == 0 && file.seq_bad_blocks <= file.seq_blocks);
    // A sequential file's blocks went to fuzz_seq_block: it has no data here.
    fuzz_check(file.seq_blocks == 0 || (file.data_bytes[0].empty() && file.data_bytes[1].empty()));
    if (file.seq_blocks == 0)
        fuzz_check_spans(file);
}

// A block of a sequential file: a block of its own, its 191 bytes at most.
void fuzz_seq_block(const tape_file_record &block, void *)
{
    fuzz_check(block.seq_block >= 1 && block.seq_blocks == 0);
    fuzz_check_block(block.data, false);
    fuzz_check_spans(block);
    fuzz_check(tape_files_extract(block, fuzz_out) <= 191);
}

tape_files_state *fuzz_state()
{
    static std::unique_ptr<tape_files_state> state = std::make_unique<tape_files_state>();
    return state.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    tape_files_state &state = *fuzz_state();
    const auto machine = static_cast<tape_machine>((data[0] & 3) % 3);
    const auto video = static_cast<tape_video>((data[0] >> 2) & 1);
    tape_files_init(state, machine, video, fuzz_file, nullptr);
    tape_files_on_seq_block(state, fuzz_seq_block);
    fuzz_reports = 0;
    for (std::size_t at = 1; at + 3 <= size; at += 3) {
        const std::uint32_t ticks = data[at] | static_cast<std::uint32_t>(data[at + 2]) << 8;
        const int run = (data[at + 1] & 0x7F) + 1;
        const std::uint8_t sample[2] = {data[at], data[at + 2]};
        for (int i = 0; i < run; ++i) {
            if (data[at + 1] & 0x80)
                tape_files_feed_samples(state, sample);
            else
                tape_files_feed(state, std::span<const std::uint32_t>(&ticks, 1));
        }
    }
    tape_files_finish(state);
    fuzz_check(fuzz_reports == state.files);
    for (const tape_file_build &build : state.build)
        fuzz_check(!build.open);
    // The account of the tape: every pulse counted once, the stretches in
    // tape order, the share never above the whole.
    const tape_cover &cover = state.cover;
    fuzz_check(cover.unrecognised <= tape_cover_pulses(cover));
    fuzz_check(tape_cover_recognised_permille(cover) <= 1000);
    fuzz_check(cover.mark.pulse == tape_cover_pulses(cover));
    for (std::uint32_t i = 0; i < cover.stretch_count && i < tape_cover_list_max; ++i) {
        fuzz_check(cover.stretches[i].pulses > 0);
        fuzz_check(i == 0 || cover.stretches[i].position >= cover.stretches[i - 1].position);
    }
    return 0;
}
