// One block had from every copy of it that several captures of a tape hold:
// the copies combined byte by byte into a block whose check byte agrees,
// by the rule that combines the two copies of a block within one capture,
// widened to any number of copies. What is written is exactly what was
// checked; when no combination can be vouched for, the bytes still unknown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One copy of the block as read: payload bytes then the check byte (a copy
// cut short holds only the bytes before its cut), and one bit per byte (bit
// i % 8 of byte i / 8) set for a read error.
struct dmp_combine_copy {
    std::span<const uint8_t> bytes;
    std::span<const uint8_t> bad;
};

enum class dmp_combine_result : uint8_t {
    none,        // no choice of the copies' bytes agrees, several do, or too much is unknown
    chosen,      // exactly one choice of the bytes the copies read well agrees
    from_check,  // the one uncertain byte was worked out from the check byte
};

// Candidate bytes a combination may choose among, all positions together:
// the check byte holds 8 bits, so every further choice doubles the wrong
// combinations that may agree with it by chance. The same bound as two
// copies within one capture have (four positions where they differ).
inline constexpr uint32_t dmp_combine_choices_max = 16;

// Combines the copies of a block of `size` bytes (payload and check byte).
// A position is certain when two copies or more read it well and every copy
// that read it well agrees; settled by one copy when only one read it well;
// a choice when copies that read it well differ; unknown when none did.
// When one position alone is not certain, the check byte gives it. Else,
// with no unknown byte and at most dmp_combine_choices_max combinations,
// the one combination whose XOR is 0 is taken, if it is the only one.
// out gets the payload (size - 1 bytes): the combination, or where there is
// none each byte from the copies that read it well (the most of them, the
// first copy among equals), else from the first copy that holds it.
// unknown (one bit per payload byte, (size - 1 + 7) / 8 bytes) gets the
// positions whose byte is not known where there is no combination: no copy
// read it, or copies that read it disagree; when there are none, those only
// one copy read.
[[nodiscard]] dmp_combine_result dmp_combine(std::span<const dmp_combine_copy> copies, uint32_t size,
                                             std::span<uint8_t> out, std::span<uint8_t> unknown);
