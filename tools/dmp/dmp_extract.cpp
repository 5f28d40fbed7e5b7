/*
 * Writes the files that a tape decode hands over into a directory as the decoder's callbacks
 * arrive, making one file per program or sequential file. dmp_extract_on_seq_block collects a
 * sequential file's block bytes in job->seq. dmp_extract_on_file then decides the outcome from the
 * record, builds the bytes (job->seq, or the load address and data in job->buffer), writes them
 * and appends one entry to the job. Writing stages the bytes into an exclusively created temporary
 * file and only then renames it to the first free name. dmp_extract_print and dmp_extract_status
 * read the finished entries.
 */
#include "dmp_extract.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <unistd.h>

#include "atomic_file.h"
#include "dmp_check.h"
#include "tape_report.h"
#include "user_text.h"

namespace {

// The character of a name byte in a file name: 0 to drop it, ' ' for a
// space.
char dmp_extract_char(uint8_t byte)
{
    // ASCII digits, upper-case letters, '-' and '.' are kept, while ASCII lower-case bytes are
    // dropped. The range 0xC1 to 0xDA maps onto 'a' to 'z', e.g. 0xC8 gives 'a' + 7 = 'h'.
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || byte == '-' || byte == '.')
        return static_cast<char>(byte);
    if (byte >= 0xC1 && byte <= 0xDA)  // shifted letters
        return static_cast<char>(byte - 0xC1 + 'a');
    if (byte == 0x20 || byte == 0xA0)
        return ' ';
    return 0;
}

// Whether the file's header can be trusted for its address, and whether
// only by combining its copies.
bool dmp_extract_header_sound(const tape_file_record &file, bool *combined)
{
    *combined = !file.header.ok && file.header.combinable;
    // *combined is set whatever the result, and is true only when the header does not pass but is
    // combinable.
    return file.has_header && (file.header.ok || file.header.combinable);
}

dmp_extract_outcome dmp_extract_decide(const tape_file_record &file, bool *header_combined)
{
    // A sequential file needs no address, so its header is not required and only its data decides
    // the outcome. header_combined still records a header that was had only by combining.
    if (file.seq_blocks > 0) {
        *header_combined = file.has_header && !file.header.ok && file.header.combinable;
        return file.data.ok ? dmp_extract_outcome::written
               : file.data.combinable ? dmp_extract_outcome::combined
                                      : dmp_extract_outcome::unrecoverable;
    }
    // For a program the order matters. Without a sound header there is no load address, so even
    // passing data is not written. A header that announces no data ends the decision before the
    // data is looked at.
    if (!file.has_header)
        return dmp_extract_outcome::no_header;
    if (!dmp_extract_header_sound(file, header_combined))
        return dmp_extract_outcome::bad_header;
    if (!file.data_expected)
        return dmp_extract_outcome::no_data;
    if (file.data.ok)
        return dmp_extract_outcome::written;
    if (file.data.combinable)
        return dmp_extract_outcome::combined;
    return dmp_extract_outcome::unrecoverable;
}

}  // namespace

size_t dmp_extract_safe_name(const uint8_t name[tape_files_name_size], size_t number, char *out, size_t size)
{
    size_t used = 0;
    bool space = false;
    // The loop runs only while two bytes and the terminator still fit, because one step can write
    // both a '_' and a character. A space only sets a flag, and the '_' is written just before the
    // next kept character. So leading and trailing spaces give nothing and a run gives one '_'.
    // Dropped bytes between spaces leave the flag as it is. '.' and '-' are dropped only while
    // nothing has been written yet.
    for (size_t i = 0; i < tape_files_name_size && used + 2 < size; ++i) {
        const char c = dmp_extract_char(name[i]);
        if (c == ' ') {
            space = used > 0;
            continue;
        }
        if (c == 0 || ((c == '.' || c == '-') && used == 0))
            continue;
        if (space)
            out[used++] = '_';
        space = false;
        out[used++] = c;
    }
    out[used] = '\0';
    // snprintf returns the length it wanted, which may exceed size, or a negative value on
    // failure; the two clamps keep the returned length within out. E.g. number 3 gives "file-3",
    // length 6.
    if (used == 0)
        used = static_cast<size_t>(std::max(0, snprintf(out, size, "file-%zu", number)));
    return std::min(used, size - 1);
}

namespace {

// Creates the temporary file of one program in the directory, exclusively,
// as ".zolvik-extract.PID.N". Returns its descriptor, or -1 with errno.
int dmp_extract_create_temp(int dir, char *temp, size_t size)
{
    // counter is shared by every call in the process, so each attempt gets a new suffix. O_EXCL
    // never opens a file that already exists, and O_NOFOLLOW does not follow a symbolic link at
    // the name. Only EEXIST is retried, for up to 100 names; any other failure returns at once
    // with errno set.
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char prefix[40];
        dmp_extract_temp_prefix(prefix, sizeof prefix);
        snprintf(temp, size, "%s%u", prefix, counter++);
        int fd = openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes the bytes whole and puts them on the disk. Returns 0 or the errno.
int dmp_extract_write_all(int fd, const uint8_t *bytes, size_t n)
{
    size_t done = 0;
    // write may take only part of the bytes, so the loop carries on from where it stopped and
    // repeats calls interrupted by a signal (EINTR).
    while (done < n) {
        ssize_t w = write(fd, bytes + done, n - done);
        if (w > 0)
            done += static_cast<size_t>(w);
        else if (w < 0 && errno != EINTR)
            return errno;
    }
    // An fsync that fails with EINVAL, meaning the descriptor does not support syncing, does not
    // count as a failure.
    return fsync(fd) != 0 && errno != EINVAL ? errno : 0;
}

// Gives the finished temporary file the first free name of NAME.ext,
// NAME-2.ext, ... Returns 0, or the errno.
int dmp_extract_place(int dir, const char *temp, const char *base, char *used, size_t size, const char *extension)
{
    // The first name has no number, then -2 up to -999 follow: e.g. base GAME with extension prg
    // tries GAME.prg, GAME-2.prg and so on. Only EEXIST from atomic_file_place moves on to the
    // next name; success or any other error ends the search.
    for (int attempt = 1; attempt <= 999; ++attempt) {
        if (attempt == 1)
            snprintf(used, size, "%s.%s", base, extension);
        else
            snprintf(used, size, "%s-%d.%s", base, attempt, extension);
        int error = atomic_file_place(dir, temp, used);
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

}  // namespace

void dmp_extract_temp_prefix(char *out, size_t size)
{
    // The process id keeps the temporary names of different processes apart, and
    // dmp_extract_create_temp appends its counter to this prefix.
    snprintf(out, size, ".zolvik-extract.%ld.", static_cast<long>(getpid()));
}

int dmp_extract_stage(int dir, const uint8_t *bytes, size_t n, char *temp, size_t size)
{
    int fd = -1;
    {
        // Creating the file and passing it to atomic_file_watch both happen within one scope of an
        // atomic_file_stops_held. On a failed create, the errno left by openat is returned.
        const atomic_file_stops_held held;
        fd = dmp_extract_create_temp(dir, temp, size);
        if (fd < 0)
            return errno;
        atomic_file_watch(dir, temp);
    }
    // A close failure is reported only when the write itself succeeded, so the first error is the
    // one kept. On any failure the temporary file is removed, and atomic_file_forget is called on
    // both paths.
    int error = dmp_extract_write_all(fd, bytes, n);
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        unlinkat(dir, temp, 0);
    atomic_file_forget();
    return error;
}

int dmp_extract_place_staged(int dir, const char *temp, const char *base, char *used, size_t size,
                             const char *extension)
{
    // The name a failure is reported under.
    snprintf(used, size, "%s.%s", base, extension);
    // The placed name is built in a local buffer and copied into used only on success, so used
    // keeps the first name when every try fails.
    char name[256];
    const int error = dmp_extract_place(dir, temp, base, name, sizeof name, extension);
    if (error == 0)
        snprintf(used, size, "%s", name);
    else
        unlinkat(dir, temp, 0);
    return error;
}

int dmp_extract_write(int dir, const char *base, const uint8_t *bytes, size_t n, char *used, size_t size,
                      const char *extension)
{
    // The program is written whole under a temporary name first, so that a
    // full disk, a file size limit or a stop signal never leaves part of it
    // under its own name.
    char temp[64];
    // When staging fails, nothing is left in the directory, and used still gets the first name for
    // the report.
    const int error = dmp_extract_stage(dir, bytes, n, temp, sizeof temp);
    if (error != 0) {
        snprintf(used, size, "%s.%s", base, extension);
        return error;
    }
    return dmp_extract_place_staged(dir, temp, base, used, size, extension);
}

namespace {

// Writes the file's bytes under its name, or with the job's stage only
// under a temporary one; the entry gets the name, the size or the error.
void dmp_extract_put(dmp_extract_job *job, const char *base, const uint8_t *bytes, size_t n, const char *extension,
                     dmp_extract_entry &entry)
{
    // With stage set, entry.name gets the temporary name rather than NAME.ext. A failure replaces
    // written or combined with write_failed, which makes dmp_extract_status return 1. size is set
    // only on success.
    entry.error = job->stage ? dmp_extract_stage(job->dir, bytes, n, entry.name, sizeof entry.name)
                             : dmp_extract_write(job->dir, base, bytes, n, entry.name, sizeof entry.name, extension);
    if (entry.error != 0)
        entry.outcome = dmp_extract_outcome::write_failed;
    else
        entry.size = n;
}

}  // namespace

void dmp_extract_on_file(const tape_file_record &file, void *context)
{
    auto *job = static_cast<dmp_extract_job *>(context);
    // The entry keeps the record but with the byte views of both copies of its header and data
    // emptied, so a stored entry refers to none of the copies' bytes.
    dmp_extract_entry entry{};
    entry.file = file;
    for (int c = 0; c < 2; ++c) {
        entry.file.data_bytes[c] = {};
        entry.file.data_bad[c] = {};
        entry.file.header_bytes[c] = {};
        entry.file.header_bad[c] = {};
    }
    entry.outcome = dmp_extract_decide(file, &entry.header_combined);
    // Only written and combined have bytes to write; every other outcome is recorded without a
    // file.
    const bool wanted = entry.outcome == dmp_extract_outcome::written || entry.outcome == dmp_extract_outcome::combined;
    // A sequential file's bytes were gathered block by block in job->seq. seq is cleared whatever
    // the outcome, so the next sequential file starts empty.
    if (file.seq_blocks > 0) {
        if (wanted) {
            char base[dmp_extract_name_max];
            // Passing size 56 caps the name at 55 characters, so that with "-999.seq" (8
            // characters) and the terminator it still fits the 64 bytes of entry.name.
            // entries.size() + 1 is this file's number for "file-N".
            dmp_extract_safe_name(file.name, job->entries.size() + 1, base, sizeof base - 8);
            dmp_extract_put(job, base, job->seq.data(), job->seq.size(), "seq", entry);
        }
        job->seq.clear();
    } else if (wanted) {
        // The load address goes first, low byte then high, so $0801 becomes 01 08. The data is
        // extracted after it into the remaining 65536 bytes, and n + 2 bytes are written in all.
        job->buffer[0] = static_cast<uint8_t>(file.start_address);
        job->buffer[1] = static_cast<uint8_t>(file.start_address >> 8);
        const size_t n = tape_files_extract(file, std::span<uint8_t>(job->buffer + 2, sizeof job->buffer - 2));
        char base[dmp_extract_name_max];
        dmp_extract_safe_name(file.name, job->entries.size() + 1, base, sizeof base - 8);
        dmp_extract_put(job, base, job->buffer, n + 2, "prg", entry);
    }
    job->entries.push_back(entry);
}

void dmp_extract_on_seq_block(const tape_file_record &block, void *context)
{
    auto *job = static_cast<dmp_extract_job *>(context);
    // Block 1 begins a new sequential file, dropping any bytes still kept from before.
    if (block.seq_block == 1)
        job->seq.clear();
    // Each block's bytes are extracted into a 256-byte buffer and appended in the order the blocks
    // arrive.
    uint8_t bytes[256];
    const size_t n = tape_files_extract(block, bytes);
    job->seq.insert(job->seq.end(), bytes, bytes + n);
}

namespace {

void dmp_extract_print_entry(const dmp_extract_entry &e, FILE *out)
{
    char line[tape_report_line_max];
    tape_report_file_line(e.file, line, sizeof line);
    // The header note is added to both written outcomes. A write_failed line shows the name tried
    // and the text of its errno.
    const char *header_note = e.header_combined ? ", header combined from both copies" : "";
    switch (e.outcome) {
    case dmp_extract_outcome::written:
        fprintf(out, "Wrote %s (%zu bytes)%s: %s\n", e.name, e.size, header_note, line);
        break;
    case dmp_extract_outcome::combined:
        fprintf(out, "Wrote %s (%zu bytes), combined from both copies%s%s: %s\n", e.name, e.size,
                e.file.data.from_check ? " and the check byte" : "", header_note, line);
        break;
    case dmp_extract_outcome::no_data:
        if (tape_file_end_of_tape(e.file))
            fprintf(out, "Nothing to write, the end-of-tape marker: %s\n", line);
        else
            fprintf(out, "Nothing to write, a header without data: %s\n", line);
        break;
    case dmp_extract_outcome::no_header:
        fprintf(out, "Not written, no header to give its address: %s\n", line);
        break;
    case dmp_extract_outcome::bad_header:
        fprintf(out, "Not written, its header unreadable: %s\n", line);
        break;
    case dmp_extract_outcome::unrecoverable:
        // Three cases are told apart here: both data copies missing, a ROM-loader file whose
        // copies neither pass nor combine, and any other loader's data block that does not pass.
        if (e.file.data.copy[0].status == tape_copy_status::missing &&
            e.file.data.copy[1].status == tape_copy_status::missing)
            fprintf(out, "Not written, its data block is missing: %s\n", line);
        else if (e.file.loader == tape_loader::rom)
            fprintf(out, "Not written, neither data copy passes nor do they combine: %s\n", line);
        else
            fprintf(out, "Not written, its data block does not pass: %s\n", line);
        break;
    case dmp_extract_outcome::write_failed:
        fprintf(out, "Not written, %s: %s: %s\n", e.name, strerror(e.error), line);
        break;
    }
}

bool dmp_extract_wrote(const dmp_extract_entry &e)
{
    // Counts only files whose bytes reached the directory; write_failed is not among them, since
    // dmp_extract_put replaces the outcome.
    return e.outcome == dmp_extract_outcome::written || e.outcome == dmp_extract_outcome::combined;
}

}  // namespace

void dmp_extract_print(const dmp_extract_job *job, const char *dir, FILE *out)
{
    // Entries are stored in the order the callbacks came but printed by tape position, and
    // stable_sort keeps the callback order among equal positions.
    std::vector<const dmp_extract_entry *> order;
    for (const dmp_extract_entry &e : job->entries)
        order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [](const dmp_extract_entry *a, const dmp_extract_entry *b) {
        return a->file.position < b->file.position;
    });
    tape_report_summary summary;
    size_t written = 0;
    for (const dmp_extract_entry *e : order) {
        dmp_extract_print_entry(*e, out);
        tape_report_add(summary, e->file);
        written += dmp_extract_wrote(*e) ? 1 : 0;
    }
    char line[tape_report_summary_max];
    tape_report_summary_line(summary, job->cover, line, sizeof line);
    fprintf(out, "%s\n", line);
    // The count line is left out when there are no entries at all; written counts only the
    // outcomes where a file was made.
    if (!job->entries.empty())
        fprintf(out, "%zu of %zu file%s written to %s\n", written, job->entries.size(),
                job->entries.size() == 1 ? "" : "s", user_text_shown(dir).text);
}

int dmp_extract_status(const dmp_extract_job *job)
{
    std::vector<tape_file_record> files;
    for (const dmp_extract_entry &e : job->entries) {
        // A single write failure decides the status at once; otherwise the records of all entries
        // and the cover go to dmp_check_status.
        if (e.outcome == dmp_extract_outcome::write_failed)
            return 1;
        files.push_back(e.file);
    }
    return dmp_check_status(files, job->cover);
}
