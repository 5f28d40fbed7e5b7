// libFuzzer target: the copies of a block combined across captures. Aborts
// when a combination writes a byte that no copy read well (beyond the one
// byte that the check byte may give), when its bytes disagree with every
// reading of the check byte, when copies with no wrong byte in them combine
// into anything but the block, or when two whole copies combine otherwise
// than the decoder combines them within one capture.
//
// The first byte gives the number of copies (1 to 6), the second the
// block's payload (1 to 48 bytes); the block's bytes follow, its check byte
// made to agree, then for each copy its cut (0: whole) and a byte per
// position: 0 to 11 read well, 12 and 13 lost (the value scrambled), 14 and
// 15 read well but wrong (a bit flipped).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dmp_combine.h"
#include "tape_files.h"

namespace {

void fuzz_require(bool condition, int line = __builtin_LINE())
{
    if (condition)
        return;
    fprintf(stderr, "combine_fuzz: the check at line %d failed\n", line);
    abort();
}

// Reads the input a byte at a time, 0 past its end.
struct fuzz_reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

struct fuzz_copy {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> bad;
    bool wrong = false;  // a byte read well but wrong
};

bool well(const fuzz_copy &c, size_t i)
{
    return i < c.bytes.size() && ((c.bad[i / 8] >> (i % 8)) & 1) == 0;
}

bool read_as(const std::vector<fuzz_copy> &copies, size_t i, uint8_t value)
{
    for (const fuzz_copy &c : copies)
        if (well(c, i) && c.bytes[i] == value)
            return true;
    return false;
}

// Two whole copies, neither passing, as the decoder's record holds them:
// tape_files_extract writes their combination where there is one.
void against_the_decoder(const std::vector<fuzz_copy> &copies, const std::vector<uint8_t> &out)
{
    if (copies.size() != 2 || copies[0].bytes.size() != out.size() + 1 || copies[1].bytes.size() != out.size() + 1)
        return;
    tape_file_record file{};
    for (int c = 0; c < 2; ++c) {
        uint8_t x = 0;
        bool bad = false;
        for (size_t i = 0; i < copies[c].bytes.size(); ++i) {
            x ^= copies[c].bytes[i];
            bad = bad || !well(copies[c], i);
            file.data.copy[c].bad_bytes += well(copies[c], i) ? 0 : 1;
        }
        if (!bad && x == 0)
            return;
        file.data.copy[c].status = bad ? tape_copy_status::read_errors : tape_copy_status::checksum_error;
        file.data_bytes[c] = copies[c].bytes;
        file.data_bad[c] = copies[c].bad;
    }
    std::vector<uint8_t> decoder(out.size());
    fuzz_require(tape_files_extract(file, decoder) == out.size());
    fuzz_require(decoder == out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_reader in{data, size};
    const size_t count = 1 + in.next() % 6;
    const size_t payload = 1 + in.next() % 48;
    std::vector<uint8_t> block(payload + 1, 0);
    for (size_t i = 0; i < payload; ++i) {
        block[i] = in.next();
        block[payload] ^= block[i];
    }
    std::vector<fuzz_copy> copies(count);
    for (fuzz_copy &c : copies) {
        const size_t cut = in.next() % (payload + 2);
        c.bytes = block;
        c.bad.assign((block.size() + 7) / 8, 0);
        for (size_t i = 0; i < block.size(); ++i) {
            const uint8_t code = in.next() % 16;
            if (code == 12 || code == 13) {
                c.bytes[i] = static_cast<uint8_t>(c.bytes[i] ^ (1 + in.next() % 255));
                c.bad[i / 8] = static_cast<uint8_t>(c.bad[i / 8] | 1u << (i % 8));
            } else if (code >= 14) {
                c.bytes[i] = static_cast<uint8_t>(c.bytes[i] ^ 1u << (in.next() % 8));
                c.wrong = true;
            }
        }
        if (cut > 0)
            c.bytes.resize(cut - 1);
        c.wrong = c.wrong && c.bytes != std::vector<uint8_t>(block.begin(), block.begin() + c.bytes.size());
    }
    std::vector<dmp_combine_copy> views;
    for (const fuzz_copy &c : copies)
        views.push_back({c.bytes, c.bad});
    std::vector<uint8_t> out(payload);
    std::vector<uint8_t> unknown((payload + 7) / 8);
    const dmp_combine_result result =
        dmp_combine(views, static_cast<uint32_t>(payload + 1), out, unknown);
    if (result == dmp_combine_result::none)
        return 0;
    for (uint8_t bits : unknown)
        fuzz_require(bits == 0);
    // Every byte written was read well by a copy, but for one worked out
    // from the check byte; the bytes agree with a reading of the check byte
    // unless it is that one.
    uint8_t x = 0;
    size_t invented = 0;
    for (size_t i = 0; i < payload; ++i) {
        x ^= out[i];
        invented += read_as(copies, i, out[i]) ? 0 : 1;
    }
    invented += read_as(copies, payload, x) ? 0 : 1;
    fuzz_require(invented <= (result == dmp_combine_result::from_check ? 1u : 0u));
    bool wrong = false;
    for (const fuzz_copy &c : copies)
        wrong = wrong || c.wrong;
    if (!wrong)
        fuzz_require(out == std::vector<uint8_t>(block.begin(), block.end() - 1));
    against_the_decoder(copies, out);
    return 0;
}
