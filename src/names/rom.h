// Header decoder for the Commodore ROM tape loader.
#pragma once

// Feeds one pulse value (low 8 bits count, one unit is 4 us). Returns 1 on the
// call at which the 16th byte of a program header's file name has been stored
// in name[0..15]; otherwise 0. A nonzero reset starts the search over and
// still uses the pulse.
int rom_loader_find_name(int pulse, unsigned char *name, int reset);
