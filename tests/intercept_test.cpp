// The file-name interception: how chunks become pulse values, the order and
// reset flag of the decoder chain, and how a reported name is printed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "names/intercept.h"
#include "tape.h"

namespace {

// A scripted decoder chain: every call is recorded, and a decoder reports on
// the calls listed for it, after storing the name given for the test.
struct chain_call {
    int decoder;
    int pulse;
    int reset;
    bool operator==(const chain_call &o) const { return decoder == o.decoder && pulse == o.pulse && reset == o.reset; }
};

struct chain_script {
    std::vector<chain_call> calls;
    std::vector<int> reports[3];  // per decoder: the indexes of its own calls on which it reports
    int seen[3] = {0, 0, 0};
    unsigned char name[16] = {};
} script;

template <int D>
int scripted_decoder(int pulse, unsigned char *name, int reset)
{
    script.calls.push_back({D, pulse, reset});
    int index = script.seen[D]++;
    for (int r : script.reports[D]) {
        if (r == index) {
            std::memcpy(name, script.name, 16);
            return 1;
        }
    }
    return 0;
}

const intercept_decoder scripted_chain[3] = {scripted_decoder<0>, scripted_decoder<1>, scripted_decoder<2>};

class intercept : public ::testing::Test {
protected:
    void SetUp() override
    {
        script = chain_script{};
        intercept_init(&state);
        out = open_memstream(&text, &text_size);
        ASSERT_NE(out, nullptr);
    }
    void TearDown() override
    {
        std::fclose(out);
        std::free(text);
    }

    void feed(const std::vector<unsigned char> &chunk)
    {
        intercept_chunk_with(&state, scripted_chain, chunk.data(), chunk.size(), out);
    }
    std::string printed()
    {
        std::fflush(out);
        return std::string(text, text_size);
    }

    intercept_state state;
    FILE *out = nullptr;
    char *text = nullptr;
    size_t text_size = 0;
};

TEST_F(intercept, samples_pair_from_each_chunk_start_and_become_pulse_values)
{
    // 50 02 -> 592 -> 74; FF FF -> 255; 00 08 -> 2048 -> 0; the odd fifth
    // byte of the second chunk is dropped, not carried over.
    feed({0x50, 0x02, 0xFF, 0xFF});
    feed({0x00, 0x08, 0xF8, 0x07, 0x99});
    feed({0x42});  // one byte: no sample
    std::vector<chain_call> expected;
    for (int pulse : {74, 255, 0, 255})
        for (int d = 0; d < 3; ++d)
            expected.push_back({d, pulse, 0});
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(printed(), "");
}

TEST_F(intercept, a_report_ends_the_chain_and_resets_the_next_sample_only)
{
    std::memcpy(script.name, "FIRST           ", 16);
    script.reports[1] = {1};  // tt250 reports on its second call
    feed({0x08, 0x00, 0x10, 0x00, 0x18, 0x00, 0x20, 0x00});  // pulses 1, 2, 3, 4

    std::vector<chain_call> expected = {
        {0, 1, 0}, {1, 1, 0}, {2, 1, 0},
        {0, 2, 0}, {1, 2, 0},             // reported: turrican does not see pulse 2
        {0, 3, 1}, {1, 3, 1}, {2, 3, 1},  // the sample after a report is a reset call
        {0, 4, 0}, {1, 4, 0}, {2, 4, 0},  // and the flag is clear again after it
    };
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(printed(), "Filename intercepted: FIRST.\n");
}

TEST_F(intercept, rom_report_wins_over_a_later_decoder_on_the_same_pulse)
{
    std::memcpy(script.name, "ROM NAME        ", 16);
    script.reports[0] = {0};
    script.reports[2] = {0};  // the others would report too, but never see the pulse
    script.reports[1] = {0};
    feed({0x08, 0x00});
    std::vector<chain_call> expected = {{0, 1, 0}};
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(printed(), "Filename intercepted: ROM NAME.\n");
}

TEST_F(intercept, reset_flag_carries_into_the_next_chunk)
{
    std::memcpy(script.name, "LAST            ", 16);
    script.reports[2] = {0};
    feed({0x08, 0x00});
    feed({0x10, 0x00, 0x18, 0x00});
    std::vector<chain_call> expected = {
        {0, 1, 0}, {1, 1, 0}, {2, 1, 0},
        {0, 2, 1}, {1, 2, 1}, {2, 2, 1},
        {0, 3, 0}, {1, 3, 0}, {2, 3, 0},
    };
    EXPECT_EQ(script.calls, expected);
    EXPECT_EQ(state.reset, 0);
}

struct name_case {
    const char *what;
    const char name[17];  // 16 bytes as they came off the tape
    const char *printed;
};

class intercept_names : public intercept, public ::testing::WithParamInterface<name_case> {};

TEST_P(intercept_names, trimmed_then_filtered)
{
    const name_case &c = GetParam();
    std::memcpy(script.name, c.name, 16);
    std::memset(state.name, 'Z', sizeof state.name);  // stale bytes from an earlier name
    script.reports[0] = {0};
    feed({0x08, 0x00});
    EXPECT_EQ(printed(), std::string("Filename intercepted: ") + c.printed + ".\n");
    EXPECT_EQ(state.name[16], 0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, intercept_names,
    ::testing::Values(
        name_case{"trailing_spaces", "HELLO           ", "HELLO"},
        name_case{"all_spaces", "                ", ""},
        name_case{"full_length", "0123456789ABCDEF", "0123456789ABCDEF"},
        name_case{"one_letter", "A               ", "A"},
        name_case{"leading_spaces_stay", "  X             ", "  X"},
        name_case{"last_byte_not_a_space", "AB             \xA0", "AB             "},
        name_case{"space_before_dropped_char_stays", "AB a            ", "AB "},
        name_case{"lower_case_and_high_bytes_dropped", "Ab^_`{~\x7f\x80\xff" "C]    ", "AC]"},
        name_case{"controls_dropped", "\x01X\x1fY\x0d" "Z          ", "XYZ"},
        name_case{"punctuation_kept", "!\"#$%&'()*+,-./[", "!\"#$%&'()*+,-./["},
        name_case{"nul_ends_the_name", "ABC\0EFGHIJKLMNOP", "ABC"},
        name_case{"space_then_nul_is_not_all_spaces", " \0XXXXXXXXXXXXXX", " "}),
    [](const ::testing::TestParamInfo<name_case> &info) { return std::string(info.param.what); });

// Two interceptions at once, each with its own decoders: fed the same dump
// chunk by chunk in turn, each finds every name, as if it ran alone.
TEST(intercept_states, two_dumps_at_once_do_not_share_decoders)
{
    std::vector<uint8_t> dump;
    tape_build_demo(&dump, 0, 0, 0);
    intercept_state states[2];
    char *texts[2] = {nullptr, nullptr};
    size_t sizes[2] = {0, 0};
    FILE *outs[2];
    for (int k = 0; k < 2; k++) {
        intercept_init(&states[k]);
        outs[k] = open_memstream(&texts[k], &sizes[k]);
        ASSERT_NE(outs[k], nullptr);
    }
    // The second starts half a chunk later, so that the two are never at
    // the same place of the tape.
    for (size_t at = 0; at < dump.size() + 32; at += 64) {
        for (int k = 0; k < 2; k++) {
            size_t from = k == 0 ? at : (at < 32 ? 0 : at - 32);
            size_t to = k == 0 ? at + 64 : at + 32;
            if (from >= dump.size())
                continue;
            to = to < dump.size() ? to : dump.size();
            intercept_chunk(&states[k], dump.data() + from, to - from, outs[k]);
        }
    }
    const std::string expected = "Filename intercepted: ZOLVIK DEMO.\n"
                                 "Filename intercepted: TURBO GAME.\n"
                                 "Filename intercepted: LEVEL 1.\n";
    for (int k = 0; k < 2; k++) {
        std::fclose(outs[k]);
        EXPECT_EQ(std::string(texts[k], sizes[k]).substr(0, expected.size()), expected) << "interception " << k;
        std::free(texts[k]);
    }
}

}  // namespace
