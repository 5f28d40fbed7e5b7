#include "tt250.h"

#include "turbo.h"

namespace {

// The one decoder state of the run; zero when the program starts.
turbo_state tt250_state;

}  // namespace

int tt250_loader_find_name(int pulse, unsigned char *name, int reset)
{
    return turbo_find_name(turbo_members[turbo_tt250], tt250_state, pulse, name, reset);
}
