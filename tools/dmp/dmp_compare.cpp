/*
 * Builds the compare report for a capture set, either as text lines or as one JSON object, and
 * both forms read the same dmp_capture_set. For each capture it gives that capture's own verdict,
 * summary line and status (capture_line, capture_status). For each file row it gives the copy each
 * capture holds (found through file_in) together with the set-wide fields of the row.
 * dmp_compare_file_line builds a row's text from dmp_compare_file_head, one item per capture and
 * how_had's reason, and json_file embeds that same line, so the text and JSON lines of a row
 * match.
 */
#include "dmp_compare.h"

#include <cinttypes>
#include <cstring>

#include "dmp_check.h"
#include "dmp_json.h"
#include "user_text.h"

namespace {

// The row's copy in capture k (counted from 0), or nullptr when that capture holds none; every
// per-capture column below shows "missing" for nullptr.
const tape_file_record *file_in(const dmp_capture_set &set, const dmp_set_file &row, size_t k)
{
    return dmp_captures_file_in(set, row, k);
}

// Called only when the row has a dispute; any value other than by_chance reads as a different
// tape.
const char *dispute_text(dmp_dispute dispute)
{
    return dispute == dmp_dispute::by_chance ? "a check passed by chance" : "not the same tape";
}

// How the file was had, or what is missing: "" for a good copy taken
// without a doubt.
void how_had(const dmp_set_file &row, const tape_file_record &file, bool has_header, char *out, size_t size)
{
    // The checks run in order: a dispute outranks everything, then a combination, and the
    // remaining cases apply only when no capture's copy was taken (source < 0). A row taken from
    // one capture with no dispute leaves the text empty. Every text starts with "; " because it is
    // appended straight after the list of captures.
    out[0] = '\0';
    if (row.dispute != dmp_dispute::none) {
        snprintf(out, size, "; copies that passed differ: %s%s", dispute_text(row.dispute),
                 row.source >= 0 ? "; the copy most captures agree on taken" : "");
    } else if (row.combined) {
        char text[tape_report_line_max];
        dmp_captures_combined_text(row, text, sizeof text);
        snprintf(out, size, "; %s, %08" PRIx32, text, row.crc);
    } else if (row.source < 0 && !has_header) {
        snprintf(out, size, "; no header in any capture");
    } else if (row.source < 0 && !row.trusted_header) {
        snprintf(out, size, "; header unreadable in every capture");
    } else if (row.source < 0 && tape_file_sequential(file)) {
        snprintf(out, size, "; a sequential file, not combined across captures");
    } else if (row.source < 0 && row.unread > 0) {
        snprintf(out, size, "; %" PRIu32 " byte%s still unread", row.unread, row.unread == 1 ? "" : "s");
    }
}

// True when any capture's copy carries a header; how_had uses this to tell "no header in any
// capture" from "header unreadable in every capture".
bool has_header_anywhere(const dmp_capture_set &set, const dmp_set_file &row)
{
    for (size_t k = 0; k < set.captures.size(); ++k)
        if (const tape_file_record *f = file_in(set, row, k); f != nullptr && f->has_header)
            return true;
    return false;
}

// Copies out the records of the capture's files, the form that dmp_check_status and
// dmp_check_verdict take.
std::vector<tape_file_record> records_of(const dmp_capture &capture)
{
    std::vector<tape_file_record> files;
    for (const dmp_capture_file &f : capture.files)
        files.push_back(f.file);
    return files;
}

// The capture's own exit status, as files gives it.
int capture_status(const dmp_capture &capture)
{
    // A capture that was not opened, or whose reading ended in a failure, gets status 1 without
    // its files being looked at.
    if (!capture.opened || capture.result != DMP_OK)
        return 1;
    return dmp_check_status(records_of(capture), capture.cover);
}

void capture_line(const dmp_capture &capture, char *out, size_t size)
{
    // An unopened capture has no files to sum, so its line is just "not read".
    if (!capture.opened) {
        snprintf(out, size, "not read");
        return;
    }
    tape_report_summary summary;
    for (const dmp_capture_file &f : capture.files)
        tape_report_add(summary, f.file);
    tape_report_summary_line(summary, capture.cover, out, size);
}

}  // namespace

// The file line ends with ": " and the file's word, sometimes followed by " (...)". The loop keeps
// the last match that either ends the string or is followed by " (", so the same text appearing
// earlier, such as inside a name, is never the cut. For `ROM loader "HELLO" $0801-$0a00: WORD` the
// cut leaves `ROM loader "HELLO" $0801-$0a00`. When nothing matches, the line stays whole.
void dmp_compare_file_head(const tape_file_record &file, char *out, size_t size)
{
    tape_report_file_line(file, out, size);
    char tail[32];
    snprintf(tail, sizeof tail, ": %s", tape_report_file_word(file));
    const size_t n = strlen(tail);
    char *cut = nullptr;
    for (char *at = strstr(out, tail); at != nullptr; at = strstr(at + 1, tail))
        if (at[n] == '\0' || (at[n] == ' ' && at[n + 1] == '('))
            cut = at;
    if (cut != nullptr)
        *cut = '\0';
}

void dmp_compare_file_line(const dmp_capture_set &set, const dmp_set_file &row, char *out, size_t size)
{
    size_t used = 0;
    out[0] = '\0';
    char text[tape_report_line_max];
    // The head is appended before the loop reuses text for each capture's item.
    dmp_compare_file_head(dmp_captures_record(set, row), text, sizeof text);
    tape_report_append(out, size, &used, tape_verdict_text(row.verdict));
    tape_report_append(out, size, &used, ": ");
    tape_report_append(out, size, &used, text);
    tape_report_append(out, size, &used, ":");
    for (size_t k = 0; k < set.captures.size(); ++k) {
        const tape_file_record *f = file_in(set, row, k);
        // Captures are numbered from 1, and only the first item has no leading comma. A CRC is
        // shown only for a copy that passed and holds data, e.g. "1 clean 3c9a1b2f, 2 missing".
        if (f == nullptr)
            snprintf(text, sizeof text, "%s %zu missing", k > 0 ? "," : "", k + 1);
        else if (f->good && f->data_size > 0)
            snprintf(text, sizeof text, "%s %zu %s %08" PRIx32, k > 0 ? "," : "", k + 1,
                     tape_verdict_text(tape_report_file_verdict(*f)), f->data_crc);
        else
            snprintf(text, sizeof text, "%s %zu %s", k > 0 ? "," : "", k + 1,
                     tape_verdict_text(tape_report_file_verdict(*f)));
        tape_report_append(out, size, &used, text);
    }
    // The reason comes from the row's chosen record, while whether a header exists is asked across
    // all captures.
    how_had(row, dmp_captures_record(set, row), has_header_anywhere(set, row), text, sizeof text);
    tape_report_append(out, size, &used, text);
}

// Captures are numbered from 1 in the order of set.captures, the same numbers that the file lines
// use.
void dmp_compare_print(const dmp_capture_set &set, FILE *out)
{
    char line[tape_report_summary_max];
    for (size_t k = 0; k < set.captures.size(); ++k) {
        capture_line(set.captures[k], line, sizeof line);
        fprintf(out, "Capture %zu: %s: %s\n", k + 1, user_text_shown(set.captures[k].path).text, line);
    }
    for (const dmp_set_file &row : set.files) {
        dmp_compare_file_line(set, row, line, sizeof line);
        fprintf(out, "%s\n", line);
    }
    dmp_captures_summary(set, line, sizeof line);
    fprintf(out, "%s\n", line);
}

namespace {

// Written right after the top-level "verdict" member, hence the leading comma. Each capture's
// verdict and status come from its own files and cover alone. "error" appears only for a capture
// that was not opened or that was read with a failure.
void json_captures(const dmp_capture_set &set, FILE *out)
{
    fputs(",\"captures\":[", out);
    char line[tape_report_summary_max];
    for (size_t k = 0; k < set.captures.size(); ++k) {
        const dmp_capture &c = set.captures[k];
        fprintf(out, "%s{\"file\":", k > 0 ? "," : "");
        dmp_json_string(c.path, out);
        capture_line(c, line, sizeof line);
        fprintf(out, ",\"verdict\":\"%s\",\"files\":%zu,\"line\":", tape_verdict_text(dmp_check_verdict(records_of(c), c.cover)),
                c.files.size());
        dmp_json_string(line, out);
        fprintf(out, ",\"status\":%d", capture_status(c));
        if (c.opened && c.result != DMP_OK) {
            fputs(",\"error\":", out);
            dmp_json_string(dmp_failure_text(c.result, &c.failure), out);
        } else if (!c.opened) {
            fputs(",\"error\":\"not read\"", out);
        }
        fputc('}', out);
    }
    fputc(']', out);
}

// An address that the header could not give is written as JSON null rather than as a number.
void json_address(unsigned address, bool unreadable, FILE *out)
{
    if (unreadable)
        fputs("null", out);
    else
        fprintf(out, "%u", address);
}

// number is the row's position in set.files, counted from 1. The fields that only a header gives
// are all null together when the chosen record has no header.
void json_file(const dmp_capture_set &set, const dmp_set_file &row, size_t number, FILE *out)
{
    const tape_file_record &r = dmp_captures_record(set, row);
    fprintf(out, "{\"number\":%zu,\"loader\":\"%s\",\"name\":", number, tape_loader_text(r.loader));
    if (r.has_header) {
        char name[tape_report_name_max];
        tape_report_name(r.name, name);
        dmp_json_string(name, out);
        fprintf(out, ",\"type\":%u,\"start\":", r.file_type);
        json_address(r.start_address, r.start_unreadable, out);
        fputs(",\"end\":", out);
        json_address(r.end_address, r.end_unreadable, out);
    } else {
        fputs("null,\"type\":null,\"start\":null,\"end\":null", out);
    }
    fprintf(out, ",\"verdict\":\"%s\",\"captures\":[", tape_verdict_text(row.verdict));
    // One entry per capture in order, so an entry's index + 1 matches the capture numbers used in
    // "source" and in the text line.
    for (size_t k = 0; k < set.captures.size(); ++k) {
        const tape_file_record *f = file_in(set, row, k);
        fputs(k > 0 ? "," : "", out);
        if (f == nullptr) {
            fputs("{\"verdict\":\"missing\",\"good\":false,\"crc32\":null}", out);
            continue;
        }
        fprintf(out, "{\"verdict\":\"%s\",\"good\":%s,\"crc32\":", tape_verdict_text(tape_report_file_verdict(*f)),
                f->good ? "true" : "false");
        if (f->good && f->data_size > 0)
            fprintf(out, "\"%08" PRIx32 "\"}", f->data_crc);
        else
            fputs("null}", out);
    }
    fputs("],\"source\":", out);
    // The row keeps source counted from 0; it is printed from 1 to match the capture numbers.
    if (row.source >= 0)
        fprintf(out, "%d", row.source + 1);
    else
        fputs("null", out);
    fputs(",\"combined\":", out);
    if (row.combined)
        fprintf(out, "{\"copies\":%" PRIu32 ",\"captures\":%" PRIu32 ",\"from_check\":%s}", row.copies, row.captures,
                row.from_check ? "true" : "false");
    else
        fputs("null", out);
    fputs(",\"crc32\":", out);
    // A CRC is given only when the bytes were had, from one capture or by combining, and there is
    // at least one byte.
    if ((row.source >= 0 || row.combined) && row.size > 0)
        fprintf(out, "\"%08" PRIx32 "\"", row.crc);
    else
        fputs("null", out);
    fprintf(out, ",\"data_size\":%" PRIu32 ",\"unread_bytes\":%" PRIu32 ",\"dispute\":", row.size, row.unread);
    if (row.dispute != dmp_dispute::none)
        fprintf(out, "\"%s\"", dispute_text(row.dispute));
    else
        fputs("null", out);
    char line[tape_report_summary_max];
    // The text line is embedded too, built by the same function that the text report uses.
    dmp_compare_file_line(set, row, line, sizeof line);
    fputs(",\"line\":", out);
    dmp_json_string(line, out);
    fputc('}', out);
}

}  // namespace

void dmp_compare_json(const dmp_capture_set &set, FILE *out)
{
    fprintf(out, "{\"verdict\":\"%s\"", tape_verdict_text(set.verdict));
    json_captures(set, out);
    fputs(",\"files\":[", out);
    for (size_t i = 0; i < set.files.size(); ++i) {
        fputs(i > 0 ? "," : "", out);
        json_file(set, set.files[i], i + 1, out);
    }
    // The summary counts come from dmp_captures_count, while "files" is the number of rows.
    const dmp_captures_counts n = dmp_captures_count(set);
    char line[tape_report_summary_max];
    dmp_captures_summary(set, line, sizeof line);
    fprintf(out,
            "],\"summary\":{\"files\":%zu,\"good\":%" PRIu32 ",\"combined\":%" PRIu32 ",\"unchecked\":%" PRIu32
            ",\"bad\":%" PRIu32 ",\"incomplete\":%" PRIu32 ",\"line\":",
            set.files.size(), n.good, n.combined, n.unchecked, n.bad, n.incomplete);
    dmp_json_string(line, out);
    // The exit status belongs to the whole set (dmp_captures_status), not to any single capture.
    fprintf(out, "},\"status\":%d}\n", dmp_captures_status(set));
}
