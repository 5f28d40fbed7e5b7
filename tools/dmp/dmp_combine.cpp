#include "dmp_combine.h"

#include <algorithm>

namespace {

bool read_well(const dmp_combine_copy &c, uint32_t i)
{
    return i < c.bytes.size() && i / 8 < c.bad.size() && ((c.bad[i / 8] >> (i % 8)) & 1) == 0;
}

// Distinct values kept per position: any more and the position is a choice
// beyond any bound.
constexpr uint32_t candidates_max = dmp_combine_choices_max;

// The values that the copies read well at one position, with how many
// copies read each.
struct candidates {
    uint32_t count = 0;   // distinct values
    uint32_t well = 0;    // copies that read the byte well
    bool overflow = false;
    uint8_t value[candidates_max];
    uint32_t votes[candidates_max];
};

candidates candidates_at(std::span<const dmp_combine_copy> copies, uint32_t i)
{
    candidates c;
    for (const dmp_combine_copy &copy : copies) {
        if (!read_well(copy, i))
            continue;
        ++c.well;
        const uint8_t v = copy.bytes[i];
        uint32_t k = 0;
        while (k < c.count && c.value[k] != v)
            ++k;
        if (k < c.count) {
            ++c.votes[k];
        } else if (c.count < candidates_max) {
            c.value[c.count] = v;
            c.votes[c.count++] = 1;
        } else {
            c.overflow = true;
        }
    }
    return c;
}

// The byte written where no combination decides: the value most copies
// read well, else the first copy's byte as read.
uint8_t best_guess(std::span<const dmp_combine_copy> copies, uint32_t i, const candidates &c)
{
    if (c.count > 0)
        return c.value[std::max_element(c.votes, c.votes + c.count) - c.votes];
    for (const dmp_combine_copy &copy : copies)
        if (i < copy.bytes.size())
            return copy.bytes[i];
    return 0;
}

// Positions with more than one candidate, and the candidates of each.
struct choice_set {
    uint32_t count = 0;
    uint32_t combinations = 1;
    uint32_t at[candidates_max];
    candidates of[candidates_max];
};

// The one combination of the choices whose XOR with `rest` is 0: its
// index in mixed radix (position 0 the lowest digit), or -1 when none or
// several agree.
int64_t choose(const choice_set &set, uint8_t rest)
{
    int64_t found = -1;
    uint32_t agree = 0;
    for (uint32_t n = 0; n < set.combinations; ++n) {
        uint8_t x = rest;
        uint32_t digits = n;
        for (uint32_t k = 0; k < set.count; ++k) {
            x ^= set.of[k].value[digits % set.of[k].count];
            digits /= set.of[k].count;
        }
        if (x == 0) {
            ++agree;
            found = n;
        }
    }
    return agree == 1 ? found : -1;
}

void mark(std::span<uint8_t> bits, uint32_t i)
{
    if (i / 8 < bits.size())
        bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | 1u << (i % 8));
}

// The bytes where there is no combination, and the positions not known.
void write_guess(std::span<const dmp_combine_copy> copies, uint32_t size, std::span<uint8_t> out,
                 std::span<uint8_t> unknown)
{
    const uint32_t payload = size - 1;
    bool doubtful = false;  // a byte no copy read, or read differently
    for (uint32_t i = 0; i < payload; ++i) {
        const candidates c = candidates_at(copies, i);
        if (i < out.size())
            out[i] = best_guess(copies, i, c);
        if (c.count != 1) {
            mark(unknown, i);
            doubtful = true;
        }
    }
    if (doubtful)
        return;
    // Every byte was read alike wherever it was read well, yet the check
    // disagrees: a byte read by one copy alone is the wrong one.
    for (uint32_t i = 0; i < payload; ++i)
        if (candidates_at(copies, i).well < 2)
            mark(unknown, i);
}

}  // namespace

dmp_combine_result dmp_combine(std::span<const dmp_combine_copy> copies, uint32_t size, std::span<uint8_t> out,
                               std::span<uint8_t> unknown)
{
    std::fill(unknown.begin(), unknown.end(), uint8_t{0});
    if (size == 0 || copies.empty())
        return dmp_combine_result::none;
    choice_set set;
    uint8_t rest = 0;  // XOR of the bytes that are not choices
    uint32_t uncertain = 0;
    uint32_t uncertain_at = 0;
    bool unknown_byte = false;
    bool too_many = false;
    for (uint32_t i = 0; i < size; ++i) {
        const candidates c = candidates_at(copies, i);
        const bool certain = c.count == 1 && c.well >= 2 && !c.overflow;
        if (!certain) {
            ++uncertain;
            uncertain_at = i;
        }
        unknown_byte = unknown_byte || c.count == 0;
        if (c.count == 1)
            rest ^= c.value[0];
        if (c.count < 2 && !c.overflow)
            continue;
        if (c.overflow || set.count == candidates_max || set.combinations * c.count > dmp_combine_choices_max) {
            too_many = true;
            continue;
        }
        set.at[set.count] = i;
        set.of[set.count++] = c;
        set.combinations *= c.count;
    }
    if (uncertain == 1) {
        // Every other byte is certain: the check gives this one.
        const candidates c = candidates_at(copies, uncertain_at);
        const auto solved = static_cast<uint8_t>(rest ^ (c.count == 1 ? c.value[0] : 0));
        if (uncertain_at + 1 < size && uncertain_at < out.size())
            out[uncertain_at] = solved;
        for (uint32_t i = 0; i + 1 < size && i < out.size(); ++i)
            if (i != uncertain_at)
                out[i] = candidates_at(copies, i).value[0];
        const bool copied = std::find(c.value, c.value + c.count, solved) != c.value + c.count;
        return copied ? dmp_combine_result::chosen : dmp_combine_result::from_check;
    }
    const int64_t pick = unknown_byte || too_many ? -1 : choose(set, rest);
    if (pick < 0) {
        write_guess(copies, size, out, unknown);
        return dmp_combine_result::none;
    }
    auto digits = static_cast<uint32_t>(pick);
    uint32_t k = 0;
    for (uint32_t i = 0; i + 1 < size && i < out.size(); ++i) {
        if (k < set.count && set.at[k] == i) {
            out[i] = set.of[k].value[digits % set.of[k].count];
            digits /= set.of[k].count;
            ++k;
        } else {
            out[i] = candidates_at(copies, i).value[0];
        }
    }
    return dmp_combine_result::chosen;
}
