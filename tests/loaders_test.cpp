// The table of loaders: every row well formed, and the manual pages naming
// the loaders and their classes as the table has them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "loaders/loaders.h"
#include "process.h"
#include "tape.h"
#include "tape_files.h"

namespace {

const std::string source_dir = ZOLVIK_SOURCE_DIR;

// What is wrong with a row, one line a fault; empty for a good row.
std::vector<std::string> row_faults(const tape_loader_row &row)
{
    std::vector<std::string> faults;
    const auto fault = [&](const std::string &text) { faults.push_back(text); };
    if (row.name == nullptr || row.name[0] == '\0' || row.short_name == nullptr || row.short_name[0] == '\0')
        fault("no name");
    if (row.machines == 0 || row.machines >= 1u << tape_loader_machines)
        fault("machines");
    if (row.copies < 1 || row.copies > 2)
        fault("copies");
    const int want = row.encoding == tape_bit_encoding::pulse_pair ? 3 : 2;
    if (row.classes != want)
        fault("classes for its bit encoding");
    for (int c = 0; c < row.classes && c < 3; ++c) {
        if (row.class_names[c] == nullptr)
            fault("class " + std::to_string(c) + " has no name");
    }
    for (int m = 0; m < tape_loader_machines; ++m) {
        const std::string on = " on machine " + std::to_string(m);
        for (int c = 0; c < row.classes && c < 3; ++c) {
            const tape_pulse_range &r = row.ranges[m][c];
            const std::string cls = "class " + std::to_string(c) + on;
            if (r.from >= r.to)
                fault(cls + " is empty");
            if (row.nominal[m][c] < r.from || row.nominal[m][c] >= r.to)
                fault(cls + ": its nominal length is outside it");
            // A row that writes a 1 bit as two short pulses has its 0 bit's
            // long pulse first: its classes go the other way.
            const bool descending = row.encoding == tape_bit_encoding::pulse_or_pair;
            if (c > 0 && !descending && row.ranges[m][c - 1].to > r.from)
                fault(cls + " overlaps or precedes the one before");
            if (c > 0 && descending && r.to > row.ranges[m][c - 1].from)
                fault(cls + " overlaps or follows the one before");
        }
    }
    if (row.pilot_min == 0)
        fault("no pilot");
    // A longest pilot holds the shortest and the synthesizer's, of bytes.
    const std::uint32_t saved = row.pilot_saved != 0 ? row.pilot_saved : 256;
    if (row.pilot_max != 0 &&
        (row.pilot_max < row.pilot_min || row.pilot_max < saved || row.pilot_kind != tape_pilot_kind::byte))
        fault("longest pilot");
    // Only a sync bit of its own may stand for the whole sync.
    if ((row.sync_length == 0 && row.pilot_kind != tape_pilot_kind::zero_bits_one) ||
        (row.sync_length > tape_loader_sync_max && !row.sync_counts))
        fault("sync");
    // A sync that counts up lists its first byte only, and stays below $100.
    if (row.sync_counts && (row.sync_length < 2 || row.sync[0] + row.sync_length > 0x100))
        fault("sync that counts");
    for (int i = row.sync_counts ? 1 : row.sync_length; i < tape_loader_sync_max; ++i) {
        if (row.sync[i] != 0)
            fault("sync bytes past its length");
    }
    if (row.pilot_kind == tape_pilot_kind::byte && row.sync_length > 0 && row.sync[0] == row.pilot_byte)
        fault("sync that begins with the pilot byte");
    if ((row.pilot_kind == tape_pilot_kind::pulses) != (row.layout == tape_block_layout::rom))
        fault("pilot kind for its layout");
    if ((row.encoding == tape_bit_encoding::pulse_pair) != (row.layout == tape_block_layout::rom))
        fault("bit encoding for its layout");
    if (row.key == nullptr || row.key[0] == '\0')
        fault("no key");
    for (const char *c = row.key; c != nullptr && *c != '\0'; ++c) {
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-'))
            fault("key not lowercase letters, digits and hyphens");
    }
    const tape_loader_header &h = row.header;
    if (row.layout == tape_block_layout::address_sub_blocks) {
        // A lead: a byte of the range before the page, if any, and the page;
        // or the row's opening bytes, the first of them its range, and the
        // page.
        const bool opened = row.lead_length > 0;
        if (!opened && (h.size == 0 || h.size > 2 || h.start != h.size - 1 || h.name_length > 0 || h.name_counted ||
                        (h.size == 2 && h.ident_first > h.ident_last) ||
                        (h.size == 1 && (h.ident_first != 0 || h.ident_last != 0xFF))))
            fault("lead layout");
        if (opened && (row.lead_length > sizeof row.lead || h.size != row.lead_length + 1u ||
                       h.start != row.lead_length || h.ident_first != row.lead[0] || h.ident_last != row.lead[0] ||
                       h.name_length > 0 || h.name_counted))
            fault("lead layout");
        if (row.data_check != tape_checksum::none && row.data_check != tape_checksum::sub_block_add &&
            row.data_check != tape_checksum::sub_block_xor)
            fault("check of sub-blocks that carry their address");
        return faults;
    }
    if (row.lead_length != 0 || row.chain_to_gap || row.sub_block_tail != 0)
        fault("lead, chain or tail without sub-blocks that carry their address");
    if (row.data_check == tape_checksum::sub_block_add || row.data_check == tape_checksum::sub_block_xor)
        fault("check of sub-blocks that carry their address, without them");
    const std::uint32_t end_size = tape_end_field_size(h.end_rule);
    if (h.ident_first > h.ident_last || h.size == 0 || h.start + 2 > h.size || h.end + end_size > h.size ||
        h.name + h.name_length > h.size)
        fault("header layout");
    const bool fields_overlap = h.start < h.end + end_size && h.end < h.start + 2;
    const bool name_overlaps = h.name_length > 0 && ((h.name < h.start + 2 && h.start < h.name + h.name_length) ||
                                                     (h.name < h.end + end_size && h.end < h.name + h.name_length));
    // A check byte in the header lies inside it, apart from the fields.
    const bool check_overlaps = row.data_check == tape_checksum::xor_in_header &&
                                (h.check >= h.size || (h.check >= h.start && h.check < h.start + 2) ||
                                 (h.check >= h.end && h.check < h.end + end_size));
    if (fields_overlap || name_overlaps || check_overlaps)
        fault("header fields overlap");
    // The key of data saved keyed is a header byte of its own.
    const auto in_field = [](std::uint32_t at, std::uint32_t field) { return field <= at && at < field + 2; };
    if (row.data_order == tape_data_order::keyed &&
        (row.layout != tape_block_layout::header_data || h.key >= h.size || in_field(h.key, h.start) ||
         in_field(h.key, h.end) ||
         (row.data_check == tape_checksum::xor_in_header && h.key == h.check)))
        fault("key of keyed data");
    // Identifier strings open the header, before its fields, each with a
    // first byte that the identifier's range holds.
    if (h.ident_count > tape_ident_strings_max || h.ident_length > tape_ident_string_size ||
        (h.ident_count > 0) != (h.ident_length > 0) ||
        (h.ident_count > 0 && (row.layout != tape_block_layout::header_data || h.ident_length > h.start ||
                               h.ident_length > h.end || (h.name_length > 0 && h.ident_length > h.name))))
        fault("identifier strings");
    for (int k = 0; k < h.ident_count && k < tape_ident_strings_max; ++k) {
        if (h.ident_strings[k][0] < h.ident_first || h.ident_strings[k][0] > h.ident_last)
            fault("identifier string out of the identifier's range");
    }
    if (static_cast<int>(h.end_rule) > static_cast<int>(tape_end_rule::size_byte))
        fault("end rule");
    if ((h.end_rule == tape_end_rule::chain) != row.chain.chained ||
        (row.data_check == tape_checksum::block_xors) != row.chain.chained)
        fault("end rule or check for a chain");
    const tape_loader_chain &ch = row.chain;
    if (ch.chained && (ch.next_pilot >= h.size || ch.number >= h.size || ch.load + 2 > h.size ||
                       ch.first_size == 0 || ch.size == 0 || ch.trigger_start + 2 > ch.trigger_size ||
                       ch.trigger_end + 2 > ch.trigger_size || ch.trigger_size > sizeof tape_chain_read{}.bytes ||
                       h.size > sizeof tape_chain_read{}.bytes || row.sync_length != 2 ||
                       row.sync[0] != static_cast<std::uint8_t>(~row.pilot_byte) || row.sync[1] != row.pilot_byte))
        fault("chain layout");
    if (row.layout != tape_block_layout::header_data && h.end_rule != tape_end_rule::end_exclusive)
        fault("end rule for its layout");
    if (row.check_covers_header && row.layout != tape_block_layout::header_data)
        fault("check over the header without a block that holds both");
    // A boot gives a pilot byte and one sync byte, which the reader of a
    // pilot of bytes takes in their place.
    if (row.boot != tape_boot::none &&
        (tape_boot_hooks_of(row.boot) == nullptr || row.pilot_kind != tape_pilot_kind::byte || row.sync_length != 1 ||
         row.layout == tape_block_layout::rom))
        fault("boot parameters for its pilot and sync");
    // A boot is found in a header or in a file's data: a reader and a
    // writer of the one, and neither of the other.
    const tape_boot_hooks *hooks = tape_boot_hooks_of(row.boot);
    if (hooks != nullptr && ((hooks->read == nullptr) == (hooks->read_data == nullptr) ||
                             (hooks->read == nullptr) != (hooks->write == nullptr) ||
                             (hooks->read_data == nullptr) != (hooks->write_data == nullptr)))
        fault("boot hooks of a header or of data, a reader and a writer");
    return faults;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}

TEST(loader_rows, every_row_is_well_formed)
{
    for (const tape_loader_row &row : tape_loader_rows)
        EXPECT_EQ(joined(row_faults(row)), "") << row.name;
}

TEST(loader_rows, names_are_unique)
{
    std::set<std::string> names;
    std::set<std::string> short_names;
    std::set<std::string> keys;
    for (const tape_loader_row &row : tape_loader_rows) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_TRUE(short_names.insert(row.short_name).second) << row.short_name;
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    }
}

// Rows of one timing and bit order whose loaders tell 0 from 1 at the same
// threshold must classify every pulse alike, so that the decoder reads them
// from one stream of bits. Loaders of one timing that decide at thresholds
// of their own (Burner at $2F, Ocean New Tape at Freeload's $2C) keep them,
// and are read from streams of their own.
TEST(loader_rows, rows_of_one_timing_share_their_classes)
{
    for (const tape_loader_row &a : tape_loader_rows) {
        for (const tape_loader_row &b : tape_loader_rows) {
            if (&a == &b || a.encoding != b.encoding || a.order != b.order)
                continue;
            for (int m = 0; m < tape_loader_machines; ++m) {
                bool same_timing = a.ranges[m][0].to == b.ranges[m][0].to;
                bool same_ranges = true;
                for (int c = 0; c < a.classes; ++c) {
                    same_timing &= a.nominal[m][c] == b.nominal[m][c];
                    same_ranges &= a.ranges[m][c].from == b.ranges[m][c].from && a.ranges[m][c].to == b.ranges[m][c].to;
                }
                EXPECT_TRUE(!same_timing || same_ranges) << a.name << " and " << b.name << " on machine " << m;
            }
        }
    }
}

// The decoder reads the first rows of the table; the rest wait for its
// generic reader.
TEST(loader_rows, the_decoder_reads_the_first_rows_of_the_table)
{
    ASSERT_LE(tape_loader_count, tape_loader_row_count);
    for (int i = 0; i < tape_loader_count; ++i)
        EXPECT_EQ(&tape_loaders[i], &tape_loader_rows[i]) << i;
}

// The check above finds each kind of fault in an otherwise good row.
TEST(loader_rows, a_broken_row_is_found_out)
{
    struct breakage {
        const char *fault;
        std::function<void(tape_loader_row &)> apply;
    };
    const breakage cases[] = {
        {"class 1 on machine 0: its nominal length is outside it", [](tape_loader_row &r) { r.nominal[0][1] = 80; }},
        {"class 1 on machine 2 overlaps or precedes the one before",
         [](tape_loader_row &r) { r.ranges[2][1].from = r.ranges[2][0].to - 1; }},
        {"class 0 on machine 1 is empty", [](tape_loader_row &r) { r.ranges[1][0].to = r.ranges[1][0].from; }},
        {"header layout", [](tape_loader_row &r) { r.header.name = r.header.size - 8; }},
        {"classes for its bit encoding", [](tape_loader_row &r) { r.encoding = tape_bit_encoding::pulse_per_bit; }},
        {"copies", [](tape_loader_row &r) { r.copies = 0; }},
    };
    const breakage turbo_cases[] = {
        {"sync", [](tape_loader_row &r) { r.sync_length = tape_loader_sync_max + 1; }},
        {"sync bytes past its length", [](tape_loader_row &r) { r.sync[r.sync_length] = 0x5A; }},
        {"sync that begins with the pilot byte", [](tape_loader_row &r) { r.sync[0] = r.pilot_byte; }},
        {"header layout", [](tape_loader_row &r) { r.header.end = r.header.size - 1; }},
        {"header layout", [](tape_loader_row &r) { r.header.start = r.header.size; }},
        {"header fields overlap", [](tape_loader_row &r) { r.header.end = r.header.start + 1; }},
        {"header fields overlap", [](tape_loader_row &r) { r.header.name = r.header.end + 1; }},
        {"end rule", [](tape_loader_row &r) { r.header.end_rule = static_cast<tape_end_rule>(7); }},
        {"header fields overlap", [](tape_loader_row &r) {
             r.data_check = tape_checksum::xor_in_header;
             r.header.check = r.header.end + 1;
         }},
        {"pilot kind for its layout", [](tape_loader_row &r) { r.pilot_kind = tape_pilot_kind::pulses; }},
        {"longest pilot", [](tape_loader_row &r) { r.pilot_max = 100; }},
        {"key not lowercase letters, digits and hyphens", [](tape_loader_row &r) { r.key = "US Gold"; }},
        {"end rule or check for a chain", [](tape_loader_row &r) { r.header.end_rule = tape_end_rule::chain; }},
    };
    for (const breakage &b : turbo_cases) {
        tape_loader_row row = tape_loader_usgold_row;
        b.apply(row);
        const std::string faults = joined(row_faults(row));
        EXPECT_NE(faults.find(b.fault), std::string::npos) << b.fault << " in:\n" << faults;
    }
    for (const auto &apply : std::initializer_list<std::function<void(tape_loader_row &)>>{
             [](tape_loader_row &r) { r.sync[0] = 0x5A; }, [](tape_loader_row &r) { r.chain.trigger_end = 7; },
             [](tape_loader_row &r) { r.chain.size = 0; }}) {
        tape_loader_row row = tape_loader_bleepload_row;
        apply(row);
        EXPECT_NE(joined(row_faults(row)).find("chain layout"), std::string::npos);
    }
    for (const auto &change : {+[](tape_loader_row &r) { r.header.size = 4; },
                               +[](tape_loader_row &r) { r.header.ident_first = r.header.ident_last = 0x42; },
                               +[](tape_loader_row &r) { r.lead_length = 5; }}) {
        tape_loader_row row = tape_loader_palace_f1_row;
        change(row);
        EXPECT_NE(joined(row_faults(row)).find("lead layout"), std::string::npos);
    }
    {
        tape_loader_row row = tape_loader_usgold_row;
        row.chain_to_gap = true;
        EXPECT_NE(joined(row_faults(row)).find("lead, chain or tail"), std::string::npos);
    }
    for (const auto &change : {+[](tape_loader_row &r) { r.sync_length = 157; },
                               +[](tape_loader_row &r) { r.sync[1] = 0x65; },
                               +[](tape_loader_row &r) { r.sync_length = 1; }}) {
        tape_loader_row row = tape_loader_megasave_t1_row;
        change(row);
        EXPECT_NE(joined(row_faults(row)).find("sync"), std::string::npos);
    }
    {
        tape_loader_row row = tape_loader_tt250_row;
        row.header.end_rule = tape_end_rule::size;
        EXPECT_NE(joined(row_faults(row)).find("end rule for its layout"), std::string::npos);
    }
    for (const auto &change : {+[](tape_loader_row &r) { r.pilot_kind = tape_pilot_kind::zero_bits; },
                               +[](tape_loader_row &r) { r.sync_length = 2; r.sync[1] = 0x42; },
                               +[](tape_loader_row &r) { r.boot = static_cast<tape_boot>(0xFF); }}) {
        tape_loader_row row = tape_loader_burner_row;
        change(row);
        EXPECT_NE(joined(row_faults(row)).find("boot parameters for its pilot and sync"), std::string::npos);
    }
    for (const breakage &b : cases) {
        tape_loader_row row = tape_loader_rom_row;
        b.apply(row);
        const std::string faults = joined(row_faults(row));
        EXPECT_NE(faults.find(b.fault), std::string::npos) << b.fault << " in:\n" << faults;
    }
}

// ---- The manual pages --------------------------------------------------------

// A page as one line of text: its lines joined by spaces, roff's escaped
// hyphens and spaces plain.
std::string page_text(const std::string &program)
{
    std::string page = file_read(source_dir + "/man/" + program + ".1");
    std::string text;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i] == '\n') {
            text += ' ';
        } else if (page[i] == '\\' && i + 1 < page.size() && (page[i + 1] == '-' || page[i + 1] == ' ')) {
            text += page[++i];
        } else {
            text += page[i];
        }
    }
    return text;
}

// The part of text from the first `from` to the next `to` after it.
std::string section(const std::string &text, const std::string &from, const std::string &to)
{
    const std::size_t begin = text.find(from);
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find(to, begin + from.size()) - begin);
}

std::string tap_value(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "$%02X", value);
    return text;
}

class loader_man_page : public ::testing::TestWithParam<std::string> {};

// The decoder's pages name the loaders it reads; zolvik-tape's every row,
// as it saves a file with each.
TEST_P(loader_man_page, names_every_loader)
{
    const std::string text = page_text(GetParam());
    const std::span<const tape_loader_row> rows =
        GetParam() == "zolvik-tape" ? std::span<const tape_loader_row>(tape_loader_rows) : tape_loaders;
    for (const tape_loader_row &row : rows)
        EXPECT_NE(text.find(row.name), std::string::npos) << row.name;
}

INSTANTIATE_TEST_SUITE_P(pages, loader_man_page, ::testing::Values("zolvik", "zolvik-dmp", "zolvik-tape"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 c = c == '-' ? '_' : c;
                             return name;
                         });

// zolvik-tape saves a file with each loader of the table, and with no other.
TEST(loader_man_pages, zolvik_tape_has_one_option_per_loader)
{
    const std::string files = section(page_text("zolvik-tape"), ".SH FILES ON THE TAPE", ".PP");
    ASSERT_NE(files, "");
    int options = 0;
    for (std::size_t at = files.find(".BI --"); at != std::string::npos; at = files.find(".BI --", at + 1))
        ++options;
    EXPECT_EQ(options, tape_loader_row_count) << files;
    for (const tape_loader_row &row : tape_loader_rows)
        EXPECT_NE(files.find(row.name), std::string::npos) << row.name;
}

// ---- zolvik-tape --list-loaders ---------------------------------------------

// The lines of a program's output.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

// The line that --list-loaders gives for a row, spelled out here on its own.
std::string listed_line(const tape_loader_row &row, const char *option)
{
    static const char *const machines[tape_loader_machines] = {"c64", "vic20", "c16"};
    std::string line = std::string(option) + "\t" + row.name + "\t";
    const char *comma = "";
    for (int m = 0; m < tape_loader_machines; ++m) {
        if (row.machines & (1u << m)) {
            line += std::string(comma) + machines[m];
            comma = ",";
        }
    }
    line += "\t" + std::to_string(row.copies);
    line += row.encoding == tape_bit_encoding::pulse_pair      ? "\tpulse-pair"
            : row.encoding == tape_bit_encoding::pulse_or_pair ? "\tpulse-or-pair"
                                                               : "\tpulse-per-bit";
    line += row.order == tape_bit_order::lsb_first ? "\tlsb-first" : "\tmsb-first";
    return line;
}

TEST(loader_list, zolvik_tape_lists_every_row_of_the_table_in_order)
{
    temp_dir dir;
    const process_result r = process_run({ZOLVIK_TAPE_BINARY, "--list-loaders"}, dir.path());
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    std::vector<std::string> expected;
    for (const tape_loader_row &row : tape_loader_rows)
        expected.push_back(listed_line(row, row.key));
    EXPECT_EQ(expected, lines_of(r.out));
}

// Each option that the list gives saves a file with that loader, and the
// manual page has it among the files on the tape.
TEST(loader_list, every_listed_option_saves_a_file_and_is_in_the_manual_page)
{
    temp_dir dir;
    const process_result r = process_run({ZOLVIK_TAPE_BINARY, "--list-loaders"}, dir.path());
    ASSERT_EQ(0, r.status);
    const std::string files = section(page_text("zolvik-tape"), ".SH FILES ON THE TAPE", ".PP");
    ASSERT_NE(files, "");
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(static_cast<std::size_t>(tape_loader_row_count), lines.size()) << r.out;
    for (const std::string &line : lines) {
        const std::string option = line.substr(0, line.find('\t'));
        SCOPED_TRACE(option);
        EXPECT_NE(files.find(".BI --" + option + " "), std::string::npos) << files;
        const process_result saved =
            process_run({ZOLVIK_TAPE_BINARY, "-o", "x.dmp", "--force", "--" + option, "NAME", "--size", "8"},
                        dir.path());
        EXPECT_EQ(0, saved.status) << saved.err;
    }
}

// --help gives each loader's option and name in two columns: the names line
// up, after the longest option and a space.
TEST(loader_list, zolvik_tape_help_lines_up_every_loaders_name)
{
    temp_dir dir;
    const process_result r = process_run({ZOLVIK_TAPE_BINARY, "--help"}, dir.path());
    ASSERT_EQ(0, r.status);
    const std::vector<std::string> lines = lines_of(r.out);
    std::size_t longest = 0;
    for (const tape_loader_row &row : tape_loader_rows)
        longest = std::max(longest, std::string(row.key).size());
    // "  --KEY NAME", and a space.
    const std::size_t column = 2 + 2 + longest + 5 + 1;
    for (const tape_loader_row &row : tape_loader_rows) {
        const std::string option = "  --" + std::string(row.key) + " NAME ";
        SCOPED_TRACE(option);
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string &l) { return l.starts_with(option); });
        ASSERT_NE(line, lines.end()) << r.out;
        EXPECT_EQ(line->find_first_not_of(' ', option.size()), column) << *line;
        EXPECT_EQ(line->substr(column), row.name) << *line;
    }
}

// The histogram's section gives every loader's classes on every machine and
// its nominal lengths as the table has them.
TEST(loader_man_pages, zolvik_dmp_histogram_gives_each_loaders_classes)
{
    const std::string text = section(page_text("zolvik-dmp"), "The classes are the whole-file decoder's", ".IP");
    ASSERT_NE(text, "");
    const std::string lengths = section(page_text("zolvik-dmp"), "each class's nominal length", ".IP");
    ASSERT_NE(lengths, "");
    for (const tape_loader_row &row : tape_loaders) {
        for (int m = 0; m < tape_loader_machines; ++m) {
            std::string ranges;
            std::string nominal;
            std::string nominal_and;
            for (int c = 0; c < row.classes; ++c) {
                const char *comma = c == 0 ? "" : ", ";
                ranges += comma + tap_value(row.ranges[m][c].from) + "\\(en" + tap_value(row.ranges[m][c].to);
                nominal += comma + tap_value(row.nominal[m][c]);
                nominal_and += (c == 0 ? "" : c + 1 == row.classes ? " and " : ", ") + tap_value(row.nominal[m][c]);
            }
            EXPECT_NE(text.find(ranges), std::string::npos) << row.name << " machine " << m << ": " << ranges;
            EXPECT_TRUE(lengths.find(nominal) != std::string::npos || lengths.find(nominal_and) != std::string::npos)
                << row.name << " machine " << m << ": " << nominal;
        }
    }
}

}  // namespace
