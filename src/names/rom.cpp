#include "rom.h"

#include "rom_decoder.h"

namespace {

// The one decoder state of the entry point; zero when the program starts.
rom_state rom;

}  // namespace

int rom_loader_find_name(int pulse, unsigned char *name, int reset)
{
    return rom_find_name(rom, pulse, name, reset);
}
