#include "intercept.h"

#include <cstring>

#include "format/dump_format.h"


namespace {

// The tool's chain over the states of one interception, inlined.
struct intercept_fixed_chain {
    intercept_state *state;
    int operator()(int decoder, int pulse, unsigned char *name, int reset) const
    {
        switch (decoder) {
        case 0:
            return rom_find_name(state->rom, pulse, name, reset);
        case 1:
            return turbo_find_name(turbo_members[turbo_tt250], state->tt250, pulse, name, reset);
        default:
            return turbo_find_name(turbo_members[turbo_turrican], state->turrican, pulse, name, reset);
        }
    }
};

// A chain given as a table, for tests.
struct intercept_table_chain {
    const intercept_decoder *table;
    int operator()(int decoder, int pulse, unsigned char *name, int reset) const
    {
        return table[decoder](pulse, name, reset);
    }
};

// Terminates the name, trims its trailing spaces in place, keeps only the
// characters from ' ' to ']' and prints what is left.
void intercept_report(intercept_state *state, size_t sample, FILE *out)
{
    unsigned char *name = state->name;
    name[16] = '\0';
    int i = 15;
    for (; i >= 1 && name[i] == ' '; --i)
        name[i] = '\0';
    if (i == 0 && name[0] == ' ')
        name[0] = '\0';

    size_t length = 0;
    for (const unsigned char *c = name; *c != '\0'; ++c) {
        if (*c >= 0x20 && *c <= 0x5D)
            state->printable[length++] = static_cast<char>(*c);
    }
    state->printable[length] = '\0';

    if (state->on_report != nullptr)
        state->on_report(state->report_context, state->printable, sample);
    std::fprintf(out, "Filename intercepted: %s.\n", state->printable);
}

// Feeds every sample of the chunk, paired from its first byte, to the chain
// in order; the first decoder that reports ends the chain for that sample,
// and the sample after a report is a reset call for all three.
template <typename Chain>
void intercept_feed(intercept_state *state, const Chain &chain, const unsigned char *chunk, size_t n, FILE *out)
{
    // The flag and the name buffer are kept in locals: the decoders store
    // bytes, which the compiler must assume may land anywhere in *state.
    unsigned char *name = state->name;
    int reset = state->reset;
    for (size_t i = 0; i + 1 < n; i += 2) {
        int pulse = dump_pulse_value(dump_sample_at(chunk + i));
        if (chain(0, pulse, name, reset) || chain(1, pulse, name, reset) || chain(2, pulse, name, reset)) {
            intercept_report(state, i / 2, out);
            reset = 1;
        } else {
            reset = 0;
        }
    }
    state->reset = reset;
}

}  // namespace

void intercept_init(intercept_state *state)
{
    std::memset(state, 0, sizeof *state);
}

void intercept_chunk_with(intercept_state *state, const intercept_decoder chain[3],
                          const unsigned char *chunk, size_t n, FILE *out)
{
    intercept_feed(state, intercept_table_chain{chain}, chunk, n, out);
}

void intercept_chunk(intercept_state *state, const unsigned char *chunk, size_t n, FILE *out)
{
    intercept_feed(state, intercept_fixed_chain{state}, chunk, n, out);
}
