/*
 * Builds the text of a tape scan report: one line per decoded file and one summary line for the
 * whole tape. Each piece is appended into a caller's fixed buffer with a running count of bytes
 * used, so a long report is cut at the buffer's end instead of running past it. A file's verdict
 * depends on whether it decoded, whether it was cut off, and whether every copy of its header and
 * data blocks read ok. tape_report_add folds each file's verdict and block notes into a summary,
 * which tape_report_summary_line then writes out together with the tape's unrecognised stretches
 * and pilots that have no block.
 */
#include "tape_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "format/dump_format.h"

namespace {

// Stretches and pilots that a summary line lists; the rest are counted.
constexpr std::uint32_t tape_report_listed_max = 3;

// tape_report_append with a format.
template <typename... Args>
void tape_report_appendf(char *out, std::size_t size, std::size_t *used, const char *format, Args... args)
{
    // A buffer that is already full takes nothing; returning here also keeps size - *used below
    // from wrapping around.
    if (*used >= size)
        return;
    // snprintf returns the length it would have written, which can be larger than the room left,
    // or negative on an error.
    int n = std::snprintf(out + *used, size - *used, format, args...);
    // Advance by n, but never past size - 1, where snprintf put the terminator when it cut the
    // text. Example: size 10, used 6, n 7 leaves used at 9. A later call then gets room 1, writes
    // only the terminator, and adds nothing.
    if (n > 0)
        *used += static_cast<std::size_t>(n) < size - *used ? static_cast<std::size_t>(n) : size - *used - 1;
}

// The byte as a character of the name, or 0 when it needs to be spelt out.
char tape_report_petscii_char(std::uint8_t byte)
{
    // Bytes 0x20 to 0x5D pass through as the same character code.
    if (byte >= 0x20 && byte <= 0x5D)
        return static_cast<char>(byte);
    // Example: 0xC1 gives 'a' and 0xDA gives 'z'.
    if (byte >= 0xC1 && byte <= 0xDA)  // shifted letters
        return static_cast<char>(byte - 0xC1 + 'a');
    return 0;
}

// Whether the loader of the file saves a check byte of its data.
bool tape_report_data_checked(const tape_file_record &file)
{
    // Taken from the loader's row in the loader table.
    return tape_loader_of(file.loader).data_check != tape_checksum::none;
}

// Whether every copy of the header or data block that the loader saves read ok; only
// tape_copies(loader) copies are checked. A data block that was not expected and whose first copy
// is missing counts as clean.
bool tape_report_block_clean(const tape_file_record &file, bool data)
{
    const tape_block_result &block = data ? file.data : file.header;
    if (data && !file.data_expected && block.copy[0].status == tape_copy_status::missing)
        return true;
    const int copies = tape_copies(file.loader);
    for (int i = 0; i < copies; ++i)
        if (block.copy[i].status != tape_copy_status::ok)
            return false;
    return true;
}

// "; 2 unrecognised stretches: A, B" with the first few of the list.
void tape_report_stretches(const tape_stretch *list, std::uint32_t count, bool pilot, const char *what,
                           const char *whats, char *out, std::size_t size, std::size_t *used)
{
    // An empty list writes nothing at all, so no "; 0 ..." part appears.
    if (count == 0)
        return;
    tape_report_appendf(out, size, used, "; %u %s: ", count, count == 1 ? what : whats);
    // The list holds at most tape_cover_list_max entries even when count is larger, and at most
    // three of those are shown. Example: count 7 gives shown 3 and " and 4 more".
    const std::uint32_t kept = count < tape_cover_list_max ? count : static_cast<std::uint32_t>(tape_cover_list_max);
    const std::uint32_t shown = kept < tape_report_listed_max ? kept : tape_report_listed_max;
    for (std::uint32_t i = 0; i < shown; ++i) {
        char text[tape_report_line_max];
        tape_report_stretch(list[i], pilot, text, sizeof text);
        tape_report_appendf(out, size, used, "%s%s", i > 0 ? ", " : "", text);
    }
    // The remainder is taken from count, so stretches that did not fit in the list are still
    // counted.
    if (count > shown)
        tape_report_appendf(out, size, used, " and %u more", count - shown);
}

}  // namespace

void tape_report_append(char *out, std::size_t size, std::size_t *used, const char *text)
{
    tape_report_appendf(out, size, used, "%s", text);
}

// Trailing 0x20 and 0xA0 bytes are dropped. Bytes without a character are spelt out, so 0x0D
// becomes "{$0D}". The return value is the length written, which is cut at tape_report_name_max -
// 1.
std::size_t tape_report_name(const std::uint8_t name[tape_files_name_size], char out[tape_report_name_max])
{
    std::size_t length = tape_files_name_size;
    while (length > 0 && (name[length - 1] == 0x20 || name[length - 1] == 0xA0))
        --length;
    std::size_t used = 0;
    out[0] = '\0';
    for (std::size_t i = 0; i < length; ++i) {
        char c = tape_report_petscii_char(name[i]);
        if (c != 0)
            tape_report_appendf(out, tape_report_name_max, &used, "%c", c);
        else
            tape_report_appendf(out, tape_report_name_max, &used, "{$%02X}", name[i]);
    }
    return used;
}

// Read errors and cut-short copies give their counts; every other status gives its fixed text.
std::size_t tape_report_copy(const tape_copy &copy, char *out, std::size_t size)
{
    std::size_t used = 0;
    out[0] = '\0';
    switch (copy.status) {
    case tape_copy_status::read_errors:
        tape_report_appendf(out, size, &used, "%u bad byte%s", copy.bad_bytes, copy.bad_bytes == 1 ? "" : "s");
        break;
    case tape_copy_status::cut_short:
        tape_report_appendf(out, size, &used, "cut short after %u bytes", copy.bytes);
        break;
    default:
        tape_report_appendf(out, size, &used, "%s", tape_copy_status_text(copy.status));
        break;
    }
    return used;
}

std::size_t tape_report_block_copy(const tape_file_record &file, bool data, int copy, char *out, std::size_t size)
{
    const tape_copy &c = (data ? file.data : file.header).copy[copy];
    // Without a data check byte, ok only means the pulses decoded, so the wording claims no more
    // than that.
    if (data && c.status == tape_copy_status::ok && !tape_report_data_checked(file)) {
        std::size_t used = 0;
        out[0] = '\0';
        tape_report_append(out, size, &used, "read without pulse errors");
        return used;
    }
    return tape_report_copy(c, out, size);
}

// A good file whose loader saves no data check byte and whose first data copy read ok: its data
// could not be verified.
bool tape_report_unchecked(const tape_file_record &file)
{
    return file.good && !tape_report_data_checked(file) && file.data.copy[0].status == tape_copy_status::ok;
}

// The text stays empty unless a second loader reads the same blocks.
std::size_t tape_report_ambiguity(const tape_file_record &file, char *out, std::size_t size)
{
    std::size_t used = 0;
    out[0] = '\0';
    if (file.ambiguous)
        tape_report_appendf(out, size, &used, "%s or %s: the same blocks read alike", tape_loader_text(file.loader),
                            tape_loader_text(file.also));
    return used;
}

// A clean block returns 0 and empty text. Only the ROM loader has both of its copies described.
// Other loaders are described by the first copy alone.
std::size_t tape_report_block_note(const tape_file_record &file, bool data, char *out, std::size_t size)
{
    std::size_t used = 0;
    out[0] = '\0';
    if (tape_report_block_clean(file, data))
        return 0;
    const tape_block_result &block = data ? file.data : file.header;
    const char *part = data ? "data" : "header";
    char first[64];
    char second[64];
    tape_report_copy(block.copy[0], first, sizeof first);
    tape_report_copy(block.copy[1], second, sizeof second);
    if (file.loader != tape_loader::rom)
        tape_report_appendf(out, size, &used, "%s %s", part, first);
    else if (block.copy[0].status == tape_copy_status::missing && block.copy[1].status == tape_copy_status::missing)
        tape_report_appendf(out, size, &used, "%s missing", part);
    else
        tape_report_appendf(out, size, &used, "%s copy 1 %s, copy 2 %s", part, first, second);
    // A block that is not ok on its own but can be combined from its copies says so. from_check
    // marks that one byte was taken from the check byte.
    if (!block.ok && block.combinable)
        tape_report_appendf(out, size, &used, "%s",
                            block.from_check ? ", combinable, a byte from the check byte" : ", combinable");
    return used;
}

// Writes start and end as lowercase hex with "?" for an unreadable end, e.g. "$0801-$0a00" or
// "$0801-?".
std::size_t tape_report_address(const tape_file_record &file, char *out, std::size_t size)
{
    std::size_t used = 0;
    out[0] = '\0';
    for (int end = 0; end < 2; ++end) {
        const bool unreadable = end != 0 ? file.end_unreadable : file.start_unreadable;
        const unsigned address = end != 0 ? file.end_address : file.start_address;
        tape_report_append(out, size, &used, end != 0 ? "-" : "");
        if (unreadable)
            tape_report_append(out, size, &used, "?");
        else
            tape_report_appendf(out, size, &used, "$%04x", address);
    }
    return used;
}

const char *tape_verdict_text(tape_verdict verdict)
{
    switch (verdict) {
    case tape_verdict::clean:
        return "clean";
    case tape_verdict::recovered:
        return "recovered";
    case tape_verdict::unverified:
        return "unverified";
    case tape_verdict::incomplete:
        return "incomplete";
    case tape_verdict::bad:
        return "bad";
    }
    return "unknown";
}

// A file that did not decode is incomplete when it was cut off and bad otherwise. A good file is
// clean only when both its header and data blocks are clean.
tape_verdict tape_report_file_verdict(const tape_file_record &file)
{
    if (!file.good)
        return file.cut_off ? tape_verdict::incomplete : tape_verdict::bad;
    const bool clean = tape_report_block_clean(file, false) && tape_report_block_clean(file, true);
    return clean ? tape_verdict::clean : tape_verdict::recovered;
}

// Good files read "unchecked" when their data could not be verified; other files use their verdict
// word.
const char *tape_report_file_word(const tape_file_record &file)
{
    const tape_verdict verdict = tape_report_file_verdict(file);
    if (verdict != tape_verdict::clean && verdict != tape_verdict::recovered)
        return tape_verdict_text(verdict);
    return tape_report_unchecked(file) ? "unchecked" : "good";
}

// Ticks at dump_sample_clock_hz are truncated to tenths of a second and written as
// minutes:seconds.tenths, so 754 tenths gives "01:15.4". Minutes are not wrapped at 60.
void tape_report_time(std::uint64_t ticks, char *out, std::size_t size)
{
    const std::uint64_t tenths = ticks / (dump_sample_clock_hz / 10);
    std::snprintf(out, size, "%02" PRIu64 ":%02u.%u", tenths / 600, static_cast<unsigned>(tenths % 600 / 10),
                  static_cast<unsigned>(tenths % 10));
}

std::size_t tape_report_stretch(const tape_stretch &stretch, bool pilot, char *out, std::size_t size)
{
    std::size_t used = 0;
    out[0] = '\0';
    char time[32];
    tape_report_time(stretch.position, time, sizeof time);
    // A pilot also names the loader stored in the stretch's loader field.
    if (pilot)
        tape_report_appendf(out, size, &used, "%s ", tape_loader_text(static_cast<tape_loader>(stretch.loader)));
    // The length is truncated to tenths, the same way as the position.
    const std::uint64_t tenths = stretch.ticks / (dump_sample_clock_hz / 10);
    tape_report_appendf(out, size, &used, "%s (%" PRIu64 " pulses, %" PRIu64 ".%u s)", time, stretch.pulses,
                        tenths / 10, static_cast<unsigned>(tenths % 10));
    return used;
}

std::size_t tape_report_file_line(const tape_file_record &file, char *out, std::size_t size)
{
    std::size_t used = 0;
    out[0] = '\0';
    char name[tape_report_name_max];
    tape_report_name(file.name, name);
    tape_report_appendf(out, size, &used, "%s ", tape_loader_text(file.loader));
    // An end-of-tape marker shows its name in quotes only when the name is not empty.
    if (tape_file_end_of_tape(file)) {
        tape_report_appendf(out, size, &used, "end-of-tape marker%s%s%s", name[0] != '\0' ? " \"" : "", name,
                           name[0] != '\0' ? "\"" : "");
    } else if (tape_file_sequential(file)) {
        if (file.has_header)
            tape_report_appendf(out, size, &used, "\"%s\" ", name);
        else
            tape_report_append(out, size, &used, "(no header) ");
        tape_report_appendf(out, size, &used, "sequential file of %u block%s", file.seq_blocks,
                           file.seq_blocks == 1 ? "" : "s");
    } else if (file.has_header) {
        char address[tape_report_address_max];
        tape_report_address(file, address, sizeof address);
        tape_report_appendf(out, size, &used, "\"%s\" %s", name, address);
    } else
        tape_report_appendf(out, size, &used, "(no header) %u bytes", file.length);
    tape_report_appendf(out, size, &used, ": %s", tape_report_file_word(file));
    // What went wrong, what was not checked, and who else reads it: each
    // part after the one before it, "; " between them.
    char parts[4][tape_report_line_max] = {"", "", "", ""};
    if (file.start_unreadable || file.end_unreadable)
        std::snprintf(parts[0], sizeof parts[0], "address unreadable");
    tape_report_block_note(file, false, parts[1], sizeof parts[1]);
    // Unverified data gets this plain note in place of its block note.
    if (tape_report_unchecked(file))
        std::snprintf(parts[2], sizeof parts[2], "data read without pulse errors");
    else
        tape_report_block_note(file, true, parts[2], sizeof parts[2]);
    tape_report_ambiguity(file, parts[3], sizeof parts[3]);
    bool open = false;
    // The first non-empty part opens " (", later ones follow "; ", and ")" closes only when a part
    // was written.
    for (const char *part : parts) {
        if (part[0] == '\0')
            continue;
        tape_report_appendf(out, size, &used, "%s%s", open ? "; " : " (", part);
        open = true;
    }
    if (open)
        tape_report_append(out, size, &used, ")");
    return used;
}

// Counts the file under one verdict. The fallthrough also counts recovered files as good, and
// unverified files are counted among the good ones. The file's block notes are then added to the
// summary's notes.
void tape_report_add(tape_report_summary &summary, const tape_file_record &file)
{
    ++summary.files;
    switch (tape_report_file_verdict(file)) {
    case tape_verdict::recovered:
        ++summary.recovered;
        [[fallthrough]];
    case tape_verdict::clean:
        ++summary.good;
        summary.unchecked += tape_report_unchecked(file) ? 1 : 0;
        break;
    case tape_verdict::incomplete:
        ++summary.incomplete;
        break;
    default:
        ++summary.bad;
        break;
    }
    char notes[2][tape_report_line_max];
    tape_report_block_note(file, false, notes[0], sizeof notes[0]);
    tape_report_block_note(file, true, notes[1], sizeof notes[1]);
    // A file without a header or data note adds nothing here, even when its address was
    // unreadable.
    if (notes[0][0] == '\0' && notes[1][0] == '\0')
        return;
    char name[tape_report_name_max];
    if (file.has_header)
        tape_report_name(file.name, name);
    else
        std::snprintf(name, sizeof name, "(no header)");
    // A loader that saves no name: the file's tape time tells which it is.
    if (name[0] == '\0')
        tape_report_time(file.position, name, sizeof name);
    // A note goes in whole or not at all, never cut in the middle of a word;
    // those left out are counted.
    char note[sizeof summary.notes];
    // The note is built whole in a buffer as large as summary.notes, together with its "; "
    // separator. It is copied only when it fits after the existing text with its terminator;
    // otherwise it is counted as left out.
    const std::size_t used = std::strlen(summary.notes);
    int n = std::snprintf(note, sizeof note, "%s%s: %s%s%s%s", used > 0 ? "; " : "", name,
                          file.start_unreadable || file.end_unreadable ? "address unreadable, " : "", notes[0],
                          notes[0][0] != '\0' && notes[1][0] != '\0' ? ", " : "", notes[1]);
    // n <= 0 also covers a failed snprintf.
    if (n <= 0 || used + static_cast<std::size_t>(n) >= sizeof summary.notes) {
        ++summary.notes_left_out;
        return;
    }
    // n + 1 bytes copy the terminator too.
    std::memcpy(summary.notes + used, note, static_cast<std::size_t>(n) + 1);
}

// The first case that holds decides, in the order bad, incomplete, unverified, recovered, clean.
// Having no files, any unrecognised stretch, or any pilot without a block makes an otherwise good
// tape unverified.
tape_verdict tape_report_verdict(const tape_report_summary &summary, const tape_cover &cover)
{
    if (summary.bad > 0)
        return tape_verdict::bad;
    if (summary.incomplete > 0)
        return tape_verdict::incomplete;
    if (summary.files == 0 || cover.stretch_count > 0 || cover.pilot_count > 0)
        return tape_verdict::unverified;
    return summary.recovered > 0 ? tape_verdict::recovered : tape_verdict::clean;
}

std::size_t tape_report_summary_line(const tape_report_summary &summary, const tape_cover &cover, char *out,
                                     std::size_t size)
{
    std::size_t used = 0;
    out[0] = '\0';
    tape_report_appendf(out, size, &used, "%s: ", tape_verdict_text(tape_report_verdict(summary, cover)));
    if (summary.files == 0) {
        tape_report_append(out, size, &used, "no files found");
    } else {
        tape_report_appendf(out, size, &used, "%u file%s, %u good", summary.files, summary.files == 1 ? "" : "s",
                            summary.good);
        if (summary.unchecked > 0)
            tape_report_appendf(out, size, &used, " (%u without a check)", summary.unchecked);
        tape_report_appendf(out, size, &used, ", %u bad", summary.bad);
        if (summary.incomplete > 0)
            tape_report_appendf(out, size, &used, ", %u incomplete", summary.incomplete);
        // The count of notes left out is only mentioned when some notes are shown.
        if (summary.notes[0] != '\0' && summary.notes_left_out > 0)
            tape_report_appendf(out, size, &used, " (%s; %u more file%s with notes)", summary.notes,
                                summary.notes_left_out, summary.notes_left_out == 1 ? "" : "s");
        else if (summary.notes[0] != '\0')
            tape_report_appendf(out, size, &used, " (%s)", summary.notes);
    }
    // Coverage comes in tenths of a percent, so 987 prints "98.7%".
    const std::uint32_t permille = tape_cover_recognised_permille(cover);
    tape_report_appendf(out, size, &used, "; %u.%u%% of the tape recognised", permille / 10, permille % 10);
    tape_report_stretches(cover.stretches, cover.stretch_count, false, "unrecognised stretch",
                          "unrecognised stretches", out, size, &used);
    tape_report_stretches(cover.pilots, cover.pilot_count, true, "pilot without a block", "pilots without a block",
                          out, size, &used);
    return used;
}
