#include "turrican.h"

#include "turbo.h"

namespace {

// The one decoder state of the run; zero when the program starts.
turbo_state turrican_state;

}  // namespace

int turrican_loader_find_name(int pulse, unsigned char *name, int reset)
{
    return turbo_find_name(turbo_members[turbo_turrican], turrican_state, pulse, name, reset);
}
