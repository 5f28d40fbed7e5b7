// Every loader of the table, round trip: a tape that the synthesizer saves
// with the loader, read back by the whole-file decoder. A clean file comes
// back with its name, addresses and length and passes; a damaged one, one
// cut short and one with a wrong check byte are found with the verdict that
// each deserves. A loader whose parameters come from its boot file has the
// boot before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "loaders/loaders.h"
#include "tape.h"
#include "tape_files.h"

namespace {

enum class trip { clean, damaged, cut, bad_checksum };

struct trip_case {
    tape_loader loader;
    trip what;
};

// A case as test names and messages give it: "freeload damaged".
void PrintTo(const trip_case &c, std::ostream *out)
{
    static const char *const what[] = {"clean", "damaged", "cut", "bad checksum"};
    *out << tape_loader_of(c.loader).key << " " << what[static_cast<int>(c.what)];
}

struct seen_file {
    tape_file_record record;
    std::size_t extracted;
};

void keep_file(const tape_file_record &file, void *context)
{
    auto *seen = static_cast<std::vector<seen_file> *>(context);
    std::vector<std::uint8_t> out(65536);
    seen_file f{file, tape_files_extract(file, out)};
    f.record.data_bytes[0] = f.record.data_bytes[1] = {};
    f.record.data_bad[0] = f.record.data_bad[1] = {};
    seen->push_back(f);
}

constexpr std::uint16_t start = 0x2000;
const char name[] = "ROUND TRIP";

// The file's size: 1000 bytes, or for a loader whose header gives the size
// in a byte (Cyberload F3, each block a file) as much as one block holds.
std::uint32_t size_of(const tape_loader_row &row)
{
    return row.header.end_rule == tape_end_rule::size_byte ? 200 : 1000;
}

// One file of the loader, done to as the case says, between silences.
std::vector<std::uint32_t> tape_of(const trip_case &c)
{
    const std::uint32_t size = size_of(tape_loader_of(c.loader));
    tape_desc tape;
    tape_desc_init(&tape);
    tape_file *file = tape_add_file(&tape, tape_format_of(c.loader), reinterpret_cast<const std::uint8_t *>(name),
                                    std::strlen(name));
    file->start_address = start;
    file->data_size = size;
    switch (c.what) {
    case trip::damaged:
        // Two bytes lost in every copy: no copy passes, and the check byte
        // can stand in for one of them only.
        for (tape_block block : {TAPE_BLOCK_DATA, TAPE_BLOCK_DATA_REPEAT}) {
            if (tape_block_bytes(file, block) > 0) {
                (void)tape_add_damage(file, block, 10);
                (void)tape_add_damage(file, block, 20);
            }
        }
        break;
    case trip::cut:
        file->cut_block = TAPE_BLOCK_DATA;
        file->cut_bytes = size / 2;
        break;
    case trip::bad_checksum:
        file->bad_checksum = true;
        break;
    case trip::clean:
        break;
    }
    std::vector<std::uint32_t> pulses;
    tape_synthesize(&tape, &pulses);
    return pulses;
}

std::vector<seen_file> decode(const std::vector<std::uint32_t> &pulses)
{
    std::vector<seen_file> seen;
    auto state = std::make_unique<tape_files_state>();
    tape_files_init(*state, tape_machine::c64, tape_video::pal, keep_file, &seen);
    tape_files_feed(*state, pulses);
    tape_files_finish(*state);
    return seen;
}

class loader_roundtrip : public ::testing::TestWithParam<trip_case> {};

TEST_P(loader_roundtrip, file_comes_back_with_its_verdict)
{
    const trip_case c = GetParam();
    const tape_loader_row &row = tape_loader_of(c.loader);
    const std::uint32_t size = size_of(row);
    std::vector<seen_file> seen = decode(tape_of(c));
    if (row.boot != tape_boot::none) {
        // The boot that gives the loader its parameters comes first: a
        // whole file of the ROM loader.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(tape_loader::rom, seen[0].record.loader);
        EXPECT_TRUE(seen[0].record.good);
        seen.erase(seen.begin());
    }
    ASSERT_EQ(1u, seen.size()) << "one file, and nothing else";
    const tape_file_record &f = seen[0].record;
    // Sub-blocks that carry their address hold whole pages: the file is
    // saved up to its last page's end, and is as long as the pages read.
    const bool chain = row.layout == tape_block_layout::address_sub_blocks;
    const std::uint32_t saved = chain ? (size + tape_sub_block_size - 1) / tape_sub_block_size * tape_sub_block_size
                                      : size;
    // A chain of blocks gives its end only in the trigger after its last
    // block: one cut short is as long as what was read of it.
    const std::uint32_t length = (chain || row.chain.chained) && c.what == trip::cut ? size / 2 : saved;
    EXPECT_EQ(c.loader, f.loader);
    EXPECT_TRUE(f.has_header);
    EXPECT_EQ(start, f.start_address);
    EXPECT_EQ(static_cast<std::uint16_t>(start + length), f.end_address) << "one past the last byte";
    EXPECT_EQ(length, f.length);
    if (row.header.name_length > 0) {
        // As much of the name as the header holds, padded with spaces.
        std::uint8_t padded[tape_files_name_size];
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, name, std::min<std::size_t>(std::strlen(name), row.header.name_length));
        EXPECT_EQ(0, std::memcmp(padded, f.name, sizeof padded)) << std::string(f.name, f.name + sizeof f.name);
    }
    EXPECT_TRUE(f.header.ok);
    const tape_copy &data = f.data.copy[0];
    switch (c.what) {
    case trip::clean:
        EXPECT_TRUE(f.good);
        EXPECT_EQ(tape_copy_status::ok, data.status) << tape_copy_status_text(data.status);
        EXPECT_EQ(saved, seen[0].extracted);
        break;
    case trip::damaged:
        EXPECT_FALSE(f.good);
        EXPECT_EQ(tape_copy_status::read_errors, data.status) << tape_copy_status_text(data.status);
        EXPECT_EQ(2u, data.bad_bytes);
        if (row.data_order == tape_data_order::backwards_keyed) {
            // Saved from the last byte down: bytes 10 and 20 on the tape
            // lie that far below the end.
            EXPECT_EQ(size - 1 - 20, data.first_bad[0]);
            EXPECT_EQ(size - 1 - 10, data.first_bad[1]);
        } else {
            EXPECT_EQ(10u, data.first_bad[0]);
            EXPECT_EQ(20u, data.first_bad[1]);
        }
        break;
    case trip::cut:
        // The ROM loader's repeat is whole and passes.
        EXPECT_EQ(row.copies == 2, f.good);
        EXPECT_EQ(tape_copy_status::cut_short, data.status) << tape_copy_status_text(data.status);
        EXPECT_EQ(size / 2, data.bytes);
        // Data saved from the last byte down: the bytes read before the cut
        // are the file's last, and lie that far into its data.
        EXPECT_EQ(row.data_order == tape_data_order::backwards_keyed ? size - size / 2 : 0u, tape_file_data_from(f, 0));
        EXPECT_EQ(0u, tape_file_data_from(f, 1));
        break;
    case trip::bad_checksum:
        EXPECT_FALSE(f.good);
        EXPECT_EQ(tape_copy_status::checksum_error, data.status) << tape_copy_status_text(data.status);
        EXPECT_FALSE(data.checksum_ok);
        EXPECT_EQ(saved, data.bytes);
        break;
    }
}

std::vector<trip_case> every_row()
{
    std::vector<trip_case> cases;
    for (const tape_loader_row &row : tape_loader_rows) {
        for (trip what : {trip::clean, trip::damaged, trip::cut, trip::bad_checksum}) {
            if (what == trip::bad_checksum && row.data_check == tape_checksum::none)
                continue;
            cases.push_back({row.id, what});
        }
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<trip_case> &info)
{
    std::string name = ::testing::PrintToString(info.param);
    for (char &ch : name)
        ch = ch == '-' || ch == ' ' ? '_' : ch;
    return name;
}

INSTANTIATE_TEST_SUITE_P(rows, loader_roundtrip, ::testing::ValuesIn(every_row()), case_name);

}  // namespace
