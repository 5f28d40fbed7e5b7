// Header decoder for the Turbo Tape 250 loader.
#pragma once

// Same contract as rom_loader_find_name.
int tt250_loader_find_name(int pulse, unsigned char *name, int reset);
