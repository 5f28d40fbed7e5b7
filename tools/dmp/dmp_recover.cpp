/*
 * Writes each file of a matched capture set and reports what became of it. dmp_recover_write goes
 * through the set's rows in order. A row with a source capture gets that capture's staged file
 * renamed into place. A row without one is classified, and when possible its combined bytes are
 * written with a map of the unknown bytes. The staged files left over are then removed, which is
 * why a taken file's temp name is cleared. dmp_recover_print and dmp_recover_status then read only
 * the entries and the set, so they must come after dmp_recover_write has filled the entries.
 */
#include "dmp_recover.h"

#include <algorithm>
#include <cstring>

#include "dmp_compare.h"
#include "user_text.h"

namespace {

// Bit i sits in byte i/8, lowest bit first; an index past the vector's end counts as known, so a
// short or empty bitset marks nothing unknown.
bool unknown_at(const std::vector<uint8_t> &unknown, size_t i)
{
    return i / 8 < unknown.size() && ((unknown[i / 8] >> (i % 8)) & 1) != 0;
}

// Gives a file taken from a capture the name extract gives it, from the
// file staged while that capture was read.
void place_from_source(dmp_capture_set *set, size_t r, int dir, dmp_recover_entry &e)
{
    // row.source picks the capture, and row.in[source] is this file's index within that capture.
    const dmp_set_file &row = set->files[r];
    const auto k = static_cast<size_t>(row.source);
    dmp_capture_file &source = set->captures[k].files[static_cast<size_t>(row.in[k])];
    dmp_staged_file &staged = source.staged;
    const tape_file_record &file = source.file;
    // A file without a name is written as file-N, N its number in the set.
    char base[dmp_extract_name_max];
    // Eight characters are held back for the dot and extension added when the staged file is
    // placed.
    dmp_extract_safe_name(file.name, r + 1, base, sizeof base - 8);
    const char *extension = file.seq_blocks > 0 ? "seq" : "prg";
    e.within = staged.outcome == dmp_extract_outcome::combined;
    e.within_from_check = e.within && file.data.from_check;
    switch (staged.outcome) {
    case dmp_extract_outcome::written:
    case dmp_extract_outcome::combined:
        e.outcome = dmp_recover_outcome::written;
        e.size = staged.size;
        e.error = dmp_extract_place_staged(dir, staged.temp, base, e.name, sizeof e.name, extension);
        // Clearing the temp name keeps dmp_captures_unstage, run after every row, from removing a
        // file that now carries its final name.
        staged.temp[0] = '\0';
        if (e.error != 0)
            e.outcome = dmp_recover_outcome::write_failed;
        break;
    case dmp_extract_outcome::write_failed:
        e.outcome = dmp_recover_outcome::write_failed;
        e.error = staged.error;
        // The precision leaves five bytes for the dot, the three-letter extension and the
        // terminator, so the extension survives a long base name.
        snprintf(e.name, sizeof e.name, "%.*s.%s", static_cast<int>(sizeof e.name - 5), base, extension);
        break;
    case dmp_extract_outcome::no_data:
        e.outcome = dmp_recover_outcome::no_data;
        break;
    case dmp_extract_outcome::no_header:
        e.outcome = dmp_recover_outcome::no_header;
        break;
    case dmp_extract_outcome::bad_header:
        e.outcome = dmp_recover_outcome::bad_header;
        break;
    case dmp_extract_outcome::unrecoverable:
        e.outcome = dmp_recover_outcome::unrecoverable;
        break;
    }
}

// Writes the load address and the data under the name, NAME.bad.prg for a
// file that is not recovered, and its map beside it.
void write_held(const dmp_set_file &row, const tape_file_record &file, size_t number, int dir, dmp_recover_entry &e)
{
    // The two-byte load address goes first, low byte then high, as in a PRG file; the map's
    // offsets count from this first byte.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(file.start_address),
                                  static_cast<uint8_t>(file.start_address >> 8)};
    bytes.insert(bytes.end(), row.data.begin(), row.data.end());
    char base[dmp_extract_name_max];
    // Sixteen characters are held back for ".bad" and whatever dmp_extract_write appends.
    dmp_extract_safe_name(file.name, number, base, sizeof base - 16);
    if (!row.combined)
        strcat(base, ".bad");
    e.outcome = row.combined ? dmp_recover_outcome::combined : dmp_recover_outcome::marked_bad;
    e.error = dmp_extract_write(dir, base, bytes.data(), bytes.size(), e.name, sizeof e.name);
    if (e.error != 0) {
        e.outcome = dmp_recover_outcome::write_failed;
        return;
    }
    e.size = bytes.size();
    // A combined file is fully known, so it gets no map.
    if (row.combined)
        return;
    const std::string map = dmp_recover_map(e.name, row.unknown, row.data.size());
    e.error = dmp_extract_write(dir, e.name, reinterpret_cast<const uint8_t *>(map.data()), map.size(), e.map,
                                sizeof e.map, "map");
    if (e.error != 0)
        e.outcome = dmp_recover_outcome::write_failed;
}

// What is done with a file that no capture has good.
void write_without_source(const dmp_capture_set &set, const dmp_set_file &row, size_t number, int dir,
                          dmp_recover_entry &e)
{
    const tape_file_record &file = dmp_captures_record(set, row);
    // The order decides which reason wins: a dispute is reported even when the header is also
    // missing, and a missing header before an untrusted one. Only a row that passes every test,
    // with data held and not sequential, gets written.
    if (row.dispute != dmp_dispute::none)
        e.outcome = dmp_recover_outcome::disputed;
    else if (!file.has_header)
        e.outcome = dmp_recover_outcome::no_header;
    else if (!row.trusted_header)
        e.outcome = dmp_recover_outcome::bad_header;
    else if (!file.data_expected)
        e.outcome = dmp_recover_outcome::no_data;
    else if (row.data.empty() || tape_file_sequential(file))
        e.outcome = dmp_recover_outcome::unrecoverable;
    else
        write_held(row, file, number, dir, e);
}

const char *reason_text(const dmp_recover_entry &e, const tape_file_record &file)
{
    switch (e.outcome) {
    case dmp_recover_outcome::no_data:
        return tape_file_end_of_tape(file) ? "Nothing to write, the end-of-tape marker"
                                           : "Nothing to write, a header without data";
    case dmp_recover_outcome::no_header:
        return "Not written, no header in any capture to give its address";
    case dmp_recover_outcome::bad_header:
        return "Not written, its header unreadable in every capture";
    case dmp_recover_outcome::disputed:
        return "Not written, copies that passed differ and most captures agree on none";
    // Reached by unrecoverable, the only remaining outcome write_without_source gives without
    // writing.
    default:
        return tape_file_sequential(file) ? "Not written, no capture reads it whole (a sequential file's blocks "
                                            "are not combined across captures)"
                                          : "Not written, no capture reads it and its copies do not combine";
    }
}

void print_entry(const dmp_capture_set &set, const dmp_set_file &row, const dmp_recover_entry &e, FILE *out)
{
    const tape_file_record &file = dmp_captures_record(set, row);
    char head[tape_report_line_max];
    dmp_compare_file_head(file, head, sizeof head);
    const char *verdict = tape_verdict_text(row.verdict);
    char how[tape_report_line_max];
    switch (e.outcome) {
    case dmp_recover_outcome::written:
        fprintf(out, "Wrote %s (%zu bytes) from capture %d%s%s: %s: %s\n", e.name, e.size, row.source + 1,
                e.within ? ", combined from both copies" : "", e.within_from_check ? " and the check byte" : "", head,
                verdict);
        break;
    case dmp_recover_outcome::combined:
        dmp_captures_combined_text(row, how, sizeof how);
        fprintf(out, "Wrote %s (%zu bytes), %s: %s: %s\n", e.name, e.size, how, head, verdict);
        break;
    case dmp_recover_outcome::marked_bad:
        fprintf(out, "Wrote %s (%zu bytes) and its map %s, %u byte%s still unread: %s: %s\n", e.name, e.size, e.map,
                row.unread, row.unread == 1 ? "" : "s", head, verdict);
        break;
    case dmp_recover_outcome::write_failed:
        // A set map name means the file itself was written and the map after it failed, so the map
        // is the one named.
        fprintf(out, "Not written, %s: %s: %s: %s\n", e.map[0] != '\0' ? e.map : e.name, strerror(e.error), head,
                verdict);
        break;
    default:
        fprintf(out, "%s: %s: %s\n", reason_text(e, file), head, verdict);
        break;
    }
}

bool wrote(const dmp_recover_entry &e)
{
    // Only these three outcomes leave a file on disk; write_failed does not count.
    return e.outcome == dmp_recover_outcome::written || e.outcome == dmp_recover_outcome::combined ||
           e.outcome == dmp_recover_outcome::marked_bad;
}

}  // namespace

std::string dmp_recover_map(const char *name, const std::vector<uint8_t> &unknown, size_t data_size)
{
    // Offsets 0 and 1 hold the load address and are never marked unknown; data byte i is at offset
    // i + 2.
    const size_t address = 2;  // the load address, known
    std::string map = std::string("# Map of ") + name + ": bytes that no copy of any capture gave for sure\n";
    map += "# current_pos  current_status  current_pass\n0x00000000     +               1\n";
    map += "#      pos        size  status\n";
    char line[64];
    size_t start = 0;
    const size_t total = address + data_size;
    // Each pass extends a run of bytes sharing one status. For example, 4 data bytes with only
    // data byte 1 unknown make total 6 and three lines: 0x0 size 0x3 '+', 0x3 size 0x1 '-', 0x4
    // size 0x2 '+'.
    while (start < total) {
        const bool bad = start >= address && unknown_at(unknown, start - address);
        size_t end = start + 1;
        while (end < total && (end >= address && unknown_at(unknown, end - address)) == bad)
            ++end;
        snprintf(line, sizeof line, "0x%08zX  0x%08zX  %c\n", start, end - start, bad ? '-' : '+');
        map += line;
        start = end;
    }
    return map;
}

void dmp_recover_write(dmp_capture_set *set, int dir, std::vector<dmp_recover_entry> *entries)
{
    // One default entry per row, so entries[r] always matches set->files[r], even for rows the
    // loop leaves unchanged.
    entries->assign(set->files.size(), dmp_recover_entry{});
    for (size_t r = 0; r < set->files.size(); ++r) {
        if (set->files[r].source >= 0)
            place_from_source(set, r, dir, (*entries)[r]);
        else
            write_without_source(*set, set->files[r], r + 1, dir, (*entries)[r]);
    }
    // Runs after every row, so only the staged files that no row took are removed.
    dmp_captures_unstage(set, dir);
}

void dmp_recover_print(const dmp_capture_set &set, const std::vector<dmp_recover_entry> &entries, const char *dir,
                       FILE *out)
{
    size_t written = 0;
    for (size_t r = 0; r < set.files.size(); ++r) {
        print_entry(set, set.files[r], entries[r], out);
        written += wrote(entries[r]) ? 1u : 0u;
    }
    char line[tape_report_summary_max];
    // The summary line comes from the set alone, not from what was written.
    dmp_captures_summary(set, line, sizeof line);
    fprintf(out, "%s\n", line);
    // An empty set prints no count line.
    if (!set.files.empty())
        fprintf(out, "%zu of %zu file%s written to %s\n", written, set.files.size(),
                set.files.size() == 1 ? "" : "s", user_text_shown(dir).text);
}

int dmp_recover_status(const dmp_capture_set &set, const std::vector<dmp_recover_entry> &entries)
{
    // Any failed write makes the status 1, whatever the set's own status would be.
    for (const dmp_recover_entry &e : entries)
        if (e.outcome == dmp_recover_outcome::write_failed)
            return 1;
    return dmp_captures_status(set);
}
