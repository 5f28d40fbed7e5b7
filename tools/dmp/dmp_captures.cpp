#include "dmp_captures.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "crc32.h"
#include "dmp_check.h"
#include "dmp_combine.h"

namespace {

// ---- Reading a capture -------------------------------------------------------

// Whether the header's name and addresses can be trusted.
bool header_sound(const tape_file_record &f)
{
    return f.has_header && (f.header.ok || f.header.combinable) && !f.start_unreadable && !f.end_unreadable;
}

// The decoder's pass over one capture: the files with their fingerprints
// (through the files command's own keeping), and the data copies of those
// that are not good.
struct capture_pass {
    dmp_capture *capture;
    dmp_check_list list;
    std::unique_ptr<dmp_extract_job> stage;  // for extract: writes each file under a temporary name
};

// Writes the file as extract would from this capture alone, under a
// temporary name, and keeps what became of it.
void stage(dmp_extract_job *job, const tape_file_record &file, dmp_staged_file *staged)
{
    dmp_extract_on_file(file, job);
    const dmp_extract_entry &entry = job->entries.back();
    staged->outcome = entry.outcome;
    staged->size = entry.size;
    staged->error = entry.error;
    if (entry.outcome == dmp_extract_outcome::written || entry.outcome == dmp_extract_outcome::combined)
        std::copy(std::begin(entry.name), std::end(entry.name), staged->temp);
    job->entries.clear();
}

// Keeps a copy, its bytes at their offsets in the block: `from` bytes that
// were never read (marked bad) before those read.
void hold(dmp_held_copy &held, tape_copy_status status, std::span<const uint8_t> bytes, std::span<const uint8_t> bad,
          uint32_t from = 0)
{
    if (bytes.empty())
        return;
    held.status = status;
    held.bytes.assign(from, 0);
    held.bytes.insert(held.bytes.end(), bytes.begin(), bytes.end());
    held.bad.assign((held.bytes.size() + 7) / 8, 0);
    for (size_t i = 0; i < held.bytes.size(); ++i) {
        const bool never_read = i < from;
        const bool read_bad = !never_read && ((bad[(i - from) / 8] >> ((i - from) % 8)) & 1) != 0;
        if (never_read || read_bad)
            held.bad[i / 8] = static_cast<uint8_t>(held.bad[i / 8] | 1u << (i % 8));
    }
}

void capture_keep(const tape_file_record &file, void *context)
{
    auto *pass = static_cast<capture_pass *>(context);
    dmp_check_keep(file, &pass->list);
    dmp_capture_file kept;
    kept.file = pass->list.files.back();
    pass->list.files.pop_back();
    for (int c = 0; c < 2; ++c) {
        if (!file.good && !tape_file_sequential(file))
            hold(kept.held[c], file.data.copy[c].status, file.data_bytes[c], file.data_bad[c], tape_file_data_from(file, c));
        if (!header_sound(file))
            hold(kept.header[c], file.header.copy[c].status, file.header_bytes[c], file.header_bad[c]);
    }
    if (pass->stage)
        stage(pass->stage.get(), file, &kept.staged);
    pass->capture->files.push_back(std::move(kept));
}

void capture_keep_seq_block(const tape_file_record &block, void *context)
{
    auto *pass = static_cast<capture_pass *>(context);
    dmp_check_keep_seq_block(block, &pass->list);
    if (pass->stage)
        dmp_extract_on_seq_block(block, pass->stage.get());
}

// ---- Matching files ----------------------------------------------------------

enum : int { match_none = 0, match_loose = 1, match_exact = 3 };

// How well two files of two captures match: exactly when both headers can
// be trusted and say the same; loosely when one of them cannot be trusted
// (its name or addresses may be misread) and the loaders agree, or when
// neither has a header and their data is as long.
int match_score(const tape_file_record &a, const tape_file_record &b)
{
    if (a.loader != b.loader)
        return match_none;
    if (header_sound(a) && header_sound(b)) {
        const bool same = a.file_type == b.file_type && std::equal(a.name, a.name + tape_files_name_size, b.name) &&
                          a.start_address == b.start_address && a.end_address == b.end_address;
        return same ? match_exact : match_none;
    }
    if (!a.has_header && !b.has_header)
        return a.length == b.length ? match_loose : match_none;
    return match_loose;
}

// The alignment of a capture's files with the set's files so far: the one
// of the highest total score, in tape order on both sides (a file missing
// on either side is skipped). Returns, per file of the set, the index of
// the capture's file it matches or -1, and counts the exact matches.
std::vector<int> align(const dmp_capture_set &set, const dmp_capture &capture, int *exact)
{
    const size_t n = set.files.size();
    const size_t m = capture.files.size();
    std::vector<int> score((n + 1) * (m + 1), 0);
    auto at = [m](size_t i, size_t j) { return i * (m + 1) + j; };
    for (size_t i = n; i-- > 0;) {
        const tape_file_record &row = dmp_captures_record(set, set.files[i]);
        for (size_t j = m; j-- > 0;) {
            const int s = match_score(row, capture.files[j].file);
            int best = std::max(score[at(i + 1, j)], score[at(i, j + 1)]);
            if (s > 0)
                best = std::max(best, s + score[at(i + 1, j + 1)]);
            score[at(i, j)] = best;
        }
    }
    std::vector<int> matched(n, -1);
    *exact = 0;
    size_t i = 0;
    size_t j = 0;
    while (i < n && j < m) {
        const int s = match_score(dmp_captures_record(set, set.files[i]), capture.files[j].file);
        if (s > 0 && score[at(i, j)] == s + score[at(i + 1, j + 1)]) {
            matched[i] = static_cast<int>(j);
            *exact += s == match_exact ? 1 : 0;
            ++i;
            ++j;
        } else if (score[at(i, j)] == score[at(i + 1, j)]) {
            ++i;
        } else {
            ++j;
        }
    }
    return matched;
}

// How far a file lies from a file matched in every capture that holds
// both (an anchor): comparable between captures, whose own positions differ
// by where each began and how fast each deck ran. Files before the first
// anchor are measured back from it, all others on from the anchor before
// them (or from the start of the tape when none matched).
struct placed {
    uint64_t distance;
    bool known;
};

uint64_t position_in(const dmp_capture_set &set, const dmp_set_file &row, size_t k)
{
    return set.captures[k].files[static_cast<size_t>(row.in[k])].file.position;
}

uint64_t between(uint64_t a, uint64_t b)
{
    return a > b ? a - b : b - a;
}

// The distance of a file of the set from the anchor (null: the start of
// the tape), in a capture before `before` that holds both.
placed place_row(const dmp_capture_set &set, const dmp_set_file &row, const dmp_set_file *anchor, size_t before)
{
    for (size_t c = 0; c < before; ++c) {
        if (row.in[c] < 0 || (anchor != nullptr && anchor->in[c] < 0))
            continue;
        return {between(position_in(set, row, c), anchor != nullptr ? position_in(set, *anchor, c) : 0), true};
    }
    return {0, false};
}

// Adds capture k to the set's files: matched files get its index, the
// others become files of their own. Between two matched files, the set's
// unmatched files and the capture's are put in tape order by their
// distances from an anchor.
void merge_capture(dmp_capture_set *set, size_t k, const std::vector<int> &matched)
{
    const size_t count = set->captures.size();
    const std::vector<dmp_capture_file> &files = set->captures[k].files;
    std::vector<dmp_set_file> merged;
    merged.reserve(set->files.size() + files.size());  // `after` points into it
    size_t next = 0;                      // the capture's next file not yet placed
    const dmp_set_file *after = nullptr;  // the anchor matched last, and its file in the capture
    size_t after_file = 0;
    std::vector<dmp_set_file> waiting;  // the set's unmatched files since then
    // Puts the waiting files and the capture's files up to `upto` in order;
    // before is the anchor that follows them (null at the end of the tape).
    const auto flush = [&](size_t upto, const dmp_set_file *before) {
        const bool back = after == nullptr && before != nullptr;
        const dmp_set_file *anchor = back ? before : after;
        const uint64_t from = back ? files[upto].file.position : after != nullptr ? files[after_file].file.position : 0;
        size_t w = 0;
        while (w < waiting.size() || next < upto) {
            bool take_new = w == waiting.size();
            if (!take_new && next < upto) {
                const placed p = place_row(*set, waiting[w], anchor, k);
                const uint64_t d = between(files[next].file.position, from);
                take_new = p.known && (back ? d > p.distance : d < p.distance);
            }
            if (take_new) {
                dmp_set_file row;
                row.in.assign(count, -1);
                row.in[k] = static_cast<int>(next++);
                merged.push_back(std::move(row));
            } else {
                merged.push_back(std::move(waiting[w++]));
            }
        }
        waiting.clear();
    };
    for (size_t i = 0; i < set->files.size(); ++i) {
        if (matched[i] < 0) {
            waiting.push_back(std::move(set->files[i]));
            continue;
        }
        flush(static_cast<size_t>(matched[i]), &set->files[i]);
        set->files[i].in[k] = matched[i];
        next = static_cast<size_t>(matched[i]) + 1;
        merged.push_back(std::move(set->files[i]));
        after = &merged.back();
        after_file = static_cast<size_t>(matched[i]);
    }
    flush(files.size(), nullptr);
    set->files = std::move(merged);
}

bool sound_anywhere(const std::vector<dmp_capture_file> &files)
{
    return std::any_of(files.begin(), files.end(), [](const dmp_capture_file &f) { return header_sound(f.file); });
}

// ---- Deciding each file --------------------------------------------------------

const tape_file_record *file_in(const dmp_capture_set &set, const dmp_set_file &row, size_t k)
{
    return dmp_captures_file_in(set, row, k);
}

// For each pair of captures, the files whose good copies they agree on.
struct agreement {
    size_t count;
    std::vector<int> agree;
    [[nodiscard]] int of(size_t a, size_t b) const { return agree[a * count + b]; }
};

bool same_data(const tape_file_record &a, const tape_file_record &b)
{
    return a.data_crc == b.data_crc && a.data_size == b.data_size;
}

agreement count_agreement(const dmp_capture_set &set)
{
    const size_t n = set.captures.size();
    agreement g{n, std::vector<int>(n * n, 0)};
    for (const dmp_set_file &row : set.files) {
        for (size_t a = 0; a < n; ++a) {
            for (size_t b = a + 1; b < n; ++b) {
                const tape_file_record *fa = file_in(set, row, a);
                const tape_file_record *fb = file_in(set, row, b);
                if (fa == nullptr || fb == nullptr || !fa->good || !fb->good || !same_data(*fa, *fb))
                    continue;
                ++g.agree[a * n + b];
                ++g.agree[b * n + a];
            }
        }
    }
    return g;
}

// The file has good copies in captures that disagree: the copy most
// captures agree on is taken, if there is one (from the source chosen
// already when it holds that copy); why they differ is said.
void settle_dispute(const dmp_capture_set &set, dmp_set_file &row, const agreement &g)
{
    const size_t n = set.captures.size();
    std::vector<int> votes(n, 0);
    bool differ = false;
    bool by_chance = false;
    for (size_t a = 0; a < n; ++a) {
        const tape_file_record *fa = file_in(set, row, a);
        if (fa == nullptr || !fa->good)
            continue;
        for (size_t b = 0; b < n; ++b) {
            const tape_file_record *fb = file_in(set, row, b);
            if (fb == nullptr || !fb->good)
                continue;
            if (same_data(*fa, *fb)) {
                ++votes[a];
            } else {
                differ = true;
                // The two captures agree on another file: they are of one tape.
                by_chance = by_chance || g.of(a, b) > 0;
            }
        }
    }
    if (!differ)
        return;
    row.dispute = by_chance ? dmp_dispute::by_chance : dmp_dispute::another_tape;
    const int most = *std::max_element(votes.begin(), votes.end());
    int winner = -1;
    bool tie = false;
    for (size_t a = 0; a < n; ++a) {
        const tape_file_record *fa = file_in(set, row, a);
        if (votes[a] != most || fa == nullptr || !fa->good)
            continue;
        if (winner >= 0 && !same_data(*fa, *file_in(set, row, static_cast<size_t>(winner))))
            tie = true;
        else if (winner < 0)
            winner = static_cast<int>(a);
    }
    if (tie)
        row.source = -1;
    else if (!same_data(*file_in(set, row, static_cast<size_t>(row.source)),
                        *file_in(set, row, static_cast<size_t>(winner))))
        row.source = winner;
}

// The capture to take a good file from: the first where it is clean, else
// the first where it is good.
void choose_source(const dmp_capture_set &set, dmp_set_file &row, const agreement &g)
{
    const size_t n = set.captures.size();
    for (size_t k = 0; k < n && row.source < 0; ++k) {
        const tape_file_record *f = file_in(set, row, k);
        if (f != nullptr && f->good && tape_report_file_verdict(*f) == tape_verdict::clean)
            row.source = static_cast<int>(k);
    }
    for (size_t k = 0; k < n && row.source < 0; ++k) {
        const tape_file_record *f = file_in(set, row, k);
        if (f != nullptr && f->good)
            row.source = static_cast<int>(k);
    }
    if (row.source < 0)
        return;
    settle_dispute(set, row, g);
    if (row.source < 0)
        return;
    const tape_file_record &f = *file_in(set, row, static_cast<size_t>(row.source));
    row.crc = f.data_crc;
    row.size = f.data_size;
}

// Bytes of the file's data block, check byte included, from a header that
// can be trusted; else from the whole copies, when they agree; 0 when not
// known.
uint32_t block_size(const dmp_capture_set &set, const dmp_set_file &row)
{
    if (row.header_combined)
        return row.header_record.length + 1;
    uint32_t whole = 0;
    for (size_t k = 0; k < set.captures.size(); ++k) {
        const tape_file_record *f = file_in(set, row, k);
        if (f != nullptr && header_sound(*f))
            return f->length + 1;
    }
    for (size_t k = 0; k < set.captures.size(); ++k) {
        if (row.in[k] < 0)
            continue;
        for (const dmp_held_copy &held : set.captures[k].files[static_cast<size_t>(row.in[k])].held) {
            if (held.status == tape_copy_status::missing || held.status == tape_copy_status::cut_short ||
                held.status == tape_copy_status::too_long)
                continue;
            const auto size = static_cast<uint32_t>(held.bytes.size());
            if (whole != 0 && whole != size)
                return 0;
            whole = size;
        }
    }
    return whole;
}

// The copies of a block (data, or with `header` the header) that every
// capture holds of a file and that take part in combining it: whole copies
// of the block's size, and copies cut short for the bytes they hold. A copy
// that ran on past its length may have a byte too many anywhere, and takes
// no part. `captures` gets how many captures they come from.
std::vector<dmp_combine_copy> copies_of(const dmp_capture_set &set, const dmp_set_file &row, bool header,
                                        uint32_t size, uint32_t *captures)
{
    std::vector<dmp_combine_copy> copies;
    *captures = 0;
    for (size_t k = 0; k < set.captures.size(); ++k) {
        if (row.in[k] < 0)
            continue;
        const dmp_capture_file &file = set.captures[k].files[static_cast<size_t>(row.in[k])];
        bool any = false;
        for (const dmp_held_copy &held : header ? file.header : file.held) {
            const bool whole = held.bytes.size() == size && held.status != tape_copy_status::too_long;
            const bool cut = held.status == tape_copy_status::cut_short && held.bytes.size() < size;
            if (held.status == tape_copy_status::missing || held.bytes.empty() || (!whole && !cut))
                continue;
            copies.push_back({held.bytes, held.bad});
            any = true;
        }
        *captures += any ? 1 : 0;
    }
    return copies;
}

uint16_t word_at(const std::vector<uint8_t> &bytes, uint32_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A file whose header no capture can trust: its header copies of every
// capture combined, by the same rule as its data, for a loader whose header
// has a check byte. The file's record then takes its fields from them.
void combine_header(const dmp_capture_set &set, dmp_set_file &row)
{
    const tape_file_record &first = dmp_captures_record(set, row);
    const tape_loader_row &loader = tape_loader_of(first.loader);
    if (!first.has_header || loader.header_check == tape_checksum::none)
        return;
    const uint32_t size = loader.header.size + 1;
    uint32_t captures = 0;
    const std::vector<dmp_combine_copy> copies = copies_of(set, row, true, size, &captures);
    std::vector<uint8_t> bytes(size - 1);
    std::vector<uint8_t> unknown((size - 1 + 7) / 8);
    if (copies.empty() || dmp_combine(copies, size, bytes, unknown) == dmp_combine_result::none ||
        bytes[0] < loader.header.ident_first || bytes[0] > loader.header.ident_last)
        return;
    tape_file_record r = first;
    r.file_type = bytes[0];
    r.start_address = word_at(bytes, loader.header.start);
    r.end_address = word_at(bytes, loader.header.start + 2);
    const auto length = static_cast<uint16_t>(r.end_address - r.start_address);
    r.length = length == 0 ? 65536 : length;
    std::fill(std::begin(r.name), std::end(r.name), uint8_t{0x20});
    std::copy_n(bytes.begin() + loader.header.name, loader.header.name_length, r.name);
    r.start_unreadable = false;
    r.end_unreadable = false;
    r.header.combinable = true;
    // As the decoder reads a header: a turbo header always announces data, a
    // ROM loader header of a program (types 1 and 3) or a sequential file.
    r.data_expected = r.loader != tape_loader::rom || r.file_type == 1 || r.file_type == 3 ||
                      r.file_type == tape_rom_type_seq;
    row.header_record = r;
    row.header_combined = true;
    row.header_copies = static_cast<uint32_t>(copies.size());
}

// Combines every data copy of every capture of a file that no capture has
// good.
void combine_across(const dmp_capture_set &set, dmp_set_file &row)
{
    const uint32_t size = block_size(set, row);
    if (size == 0)
        return;
    const std::vector<dmp_combine_copy> copies = copies_of(set, row, false, size, &row.captures);
    row.data.assign(size - 1, 0);
    row.unknown.assign((size - 1 + 7) / 8, 0);
    const dmp_combine_result result = dmp_combine(copies, size, row.data, row.unknown);
    row.copies = static_cast<uint32_t>(copies.size());
    if (result == dmp_combine_result::none || copies.empty()) {
        row.unread = 0;
        for (uint8_t bits : row.unknown)
            row.unread += static_cast<uint32_t>(std::popcount(bits));
        if (copies.empty())
            row.unread = size - 1;
        return;
    }
    row.combined = true;
    row.from_check = result == dmp_combine_result::from_check;
    row.crc = crc32_update(0, row.data);
    row.size = size - 1;
    row.unknown.clear();
}

// The file's verdict in the set: clean or recovered when a good copy is
// taken, recovered when combined, else the best any capture gives it.
void judge(const dmp_capture_set &set, dmp_set_file &row)
{
    tape_verdict best = tape_verdict::bad;
    for (size_t k = 0; k < set.captures.size(); ++k)
        if (const tape_file_record *f = file_in(set, row, k))
            best = std::min(best, tape_report_file_verdict(*f));
    if (row.source >= 0)
        row.verdict = row.dispute != dmp_dispute::none ? tape_verdict::recovered : best;
    else if (row.combined)
        row.verdict = tape_verdict::recovered;
    else
        row.verdict = row.dispute != dmp_dispute::none ? tape_verdict::bad : std::max(best, tape_verdict::incomplete);
}

// Lets go of the copies kept for combining: what the combinations gave is
// in the set's files.
void release_copies(dmp_capture_set *set)
{
    for (dmp_capture &capture : set->captures) {
        for (dmp_capture_file &file : capture.files) {
            for (dmp_held_copy &held : file.held)
                held = dmp_held_copy{};
            for (dmp_held_copy &held : file.header)
                held = dmp_held_copy{};
        }
    }
}

bool recognised_whole(const dmp_capture &capture)
{
    return capture.cover.stretch_count == 0 && capture.cover.pilot_count == 0;
}

}  // namespace

bool dmp_captures_read(const char *path, dmp_captures_open open, const void *open_context, dmp_capture *capture,
                       int stage_dir)
{
    capture->path = path;
    dmp_reader in;
    if (open(path, &in, open_context) != 0)
        return false;
    capture->opened = true;
    capture->header = in.header;
    capture->image = dmp_image_facts_of(&in);
    auto state = std::make_unique<tape_files_state>();
    auto pass = std::make_unique<capture_pass>();
    pass->capture = capture;
    if (stage_dir >= 0) {
        pass->stage = std::make_unique<dmp_extract_job>();
        pass->stage->dir = stage_dir;
        pass->stage->stage = true;
    }
    capture->result = dmp_check_decode(&in, state.get(), capture_keep, pass.get(), &capture->failure,
                                       capture_keep_seq_block);
    std::stable_sort(capture->files.begin(), capture->files.end(),
                     [](const dmp_capture_file &a, const dmp_capture_file &b) {
                         return a.file.position < b.file.position;
                     });
    capture->cover = state->cover;
    return true;
}

void dmp_captures_unstage(dmp_capture_set *set, int dir)
{
    for (dmp_capture &capture : set->captures) {
        for (dmp_capture_file &file : capture.files) {
            if (file.staged.temp[0] != '\0')
                unlinkat(dir, file.staged.temp, 0);
            file.staged.temp[0] = '\0';
        }
    }
}

const tape_file_record *dmp_captures_file_in(const dmp_capture_set &set, const dmp_set_file &file, size_t k)
{
    return k >= file.in.size() || file.in[k] < 0 ? nullptr
                                                 : &set.captures[k].files[static_cast<size_t>(file.in[k])].file;
}

const tape_file_record &dmp_captures_record(const dmp_capture_set &set, const dmp_set_file &file)
{
    if (file.source >= 0)
        return *file_in(set, file, static_cast<size_t>(file.source));
    const tape_file_record *first = nullptr;
    for (size_t k = 0; k < set.captures.size(); ++k) {
        const tape_file_record *f = file_in(set, file, k);
        if (f != nullptr && header_sound(*f))
            return *f;
        if (first == nullptr)
            first = f;
    }
    return file.header_combined ? file.header_record : *first;
}

void dmp_captures_match(dmp_capture_set *set)
{
    const size_t count = set->captures.size();
    set->files.clear();
    set->other_tape = -1;
    for (size_t k = 0; k < count; ++k) {
        int exact = 0;
        for (dmp_set_file &row : set->files)
            row.in.resize(count, -1);
        const std::vector<int> matched = align(*set, set->captures[k], &exact);
        const bool both_sound = sound_anywhere(set->captures[k].files) &&
                                std::any_of(set->files.begin(), set->files.end(), [&](const dmp_set_file &row) {
                                    return header_sound(dmp_captures_record(*set, row));
                                });
        if (k > 0 && exact == 0 && both_sound && set->other_tape < 0)
            set->other_tape = static_cast<int>(k);
        merge_capture(set, k, matched);
    }
    const agreement g = count_agreement(*set);
    for (dmp_set_file &row : set->files) {
        choose_source(*set, row, g);
        if (row.source < 0 && row.dispute == dmp_dispute::none && !header_sound(dmp_captures_record(*set, row)))
            combine_header(*set, row);
        row.trusted_header = header_sound(dmp_captures_record(*set, row));
        if (row.source < 0 && row.dispute == dmp_dispute::none && row.trusted_header)
            combine_across(*set, row);
        judge(*set, row);
    }
    release_copies(set);
    tape_verdict worst = tape_verdict::clean;
    for (const dmp_set_file &row : set->files)
        worst = std::max(worst, row.verdict);
    const bool whole = std::any_of(set->captures.begin(), set->captures.end(), recognised_whole);
    if (worst <= tape_verdict::recovered && (set->files.empty() || !whole))
        worst = tape_verdict::unverified;
    set->verdict = worst;
}

void dmp_captures_combined_text(const dmp_set_file &file, char *out, size_t size)
{
    char header[48] = "";
    if (file.header_combined)
        snprintf(header, sizeof header, " (the header from %u copies)", file.header_copies);
    snprintf(out, size, "combined from %u cop%s in %u capture%s%s%s", file.copies, file.copies == 1 ? "y" : "ies",
             file.captures, file.captures == 1 ? "" : "s", file.from_check ? " and the check byte" : "", header);
}

int dmp_captures_status(const dmp_capture_set &set)
{
    if (set.other_tape >= 0)
        return 1;
    for (const dmp_capture &capture : set.captures)
        if (!capture.opened || capture.result != DMP_OK)
            return 1;
    return dmp_check_verdict_status(set.verdict);
}

dmp_captures_counts dmp_captures_count(const dmp_capture_set &set)
{
    dmp_captures_counts n;
    for (const dmp_set_file &row : set.files) {
        n.good += row.verdict <= tape_verdict::recovered ? 1 : 0;
        n.combined += row.combined ? 1 : 0;
        n.unchecked += row.source >= 0 && row.verdict <= tape_verdict::recovered &&
                               tape_report_unchecked(*file_in(set, row, static_cast<size_t>(row.source)))
                           ? 1
                           : 0;
        n.bad += row.verdict == tape_verdict::bad ? 1 : 0;
        n.incomplete += row.verdict == tape_verdict::incomplete ? 1 : 0;
    }
    return n;
}

void dmp_captures_summary(const dmp_capture_set &set, char *out, size_t size)
{
    const dmp_captures_counts n = dmp_captures_count(set);
    size_t used = 0;
    out[0] = '\0';
    char text[tape_report_line_max];
    snprintf(text, sizeof text, "%s: %zu captures, ", tape_verdict_text(set.verdict), set.captures.size());
    tape_report_append(out, size, &used, text);
    if (set.files.empty()) {
        tape_report_append(out, size, &used, "no files found");
        return;
    }
    snprintf(text, sizeof text, "%zu file%s, %u good", set.files.size(), set.files.size() == 1 ? "" : "s", n.good);
    tape_report_append(out, size, &used, text);
    if (n.combined > 0 && n.unchecked > 0)
        snprintf(text, sizeof text, " (%u combined across captures, %u without a check)", n.combined, n.unchecked);
    else if (n.combined > 0)
        snprintf(text, sizeof text, " (%u combined across captures)", n.combined);
    else if (n.unchecked > 0)
        snprintf(text, sizeof text, " (%u without a check)", n.unchecked);
    else
        text[0] = '\0';
    tape_report_append(out, size, &used, text);
    snprintf(text, sizeof text, ", %u bad", n.bad);
    tape_report_append(out, size, &used, text);
    if (n.incomplete > 0) {
        snprintf(text, sizeof text, ", %u incomplete", n.incomplete);
        tape_report_append(out, size, &used, text);
    }
    if (set.verdict == tape_verdict::unverified)
        tape_report_append(out, size, &used, "; no capture recognised whole");
}
