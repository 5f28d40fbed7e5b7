#include "intercept.h"

#include <cstring>

#include "rom.h"
#include "tt250.h"
#include "turrican.h"

namespace {

const intercept_decoder intercept_chain[3] = {
    rom_loader_find_name,
    tt250_loader_find_name,
    turrican_loader_find_name,
};

// Terminates the name, trims its trailing spaces in place, keeps only the
// characters from ' ' to ']' and prints what is left.
void intercept_report(intercept_state *state, FILE *out)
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
        state->on_report(state->report_context, state->printable);
    std::fprintf(out, "Filename intercepted: %s.\n", state->printable);
    state->reset = 1;
}

}  // namespace

void intercept_init(intercept_state *state)
{
    std::memset(state, 0, sizeof *state);
}

void intercept_chunk_with(intercept_state *state, const intercept_decoder chain[3],
                          const unsigned char *chunk, size_t n, FILE *out)
{
    for (size_t i = 0; i + 1 < n; i += 2) {
        unsigned sample = chunk[i] | static_cast<unsigned>(chunk[i + 1]) << 8;
        int pulse = static_cast<int>((sample >> 3) & 0xFF);
        int reset = state->reset;
        if (chain[0](pulse, state->name, reset) || chain[1](pulse, state->name, reset) ||
            chain[2](pulse, state->name, reset)) {
            intercept_report(state, out);
        } else {
            state->reset = 0;
        }
    }
}

void intercept_chunk(intercept_state *state, const unsigned char *chunk, size_t n, FILE *out)
{
    intercept_chunk_with(state, intercept_chain, chunk, n, out);
}
