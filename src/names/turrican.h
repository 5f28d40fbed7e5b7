// Header decoder for the Turrican loader.
#pragma once

// Same contract as rom_loader_find_name.
int turrican_loader_find_name(int pulse, unsigned char *name, int reset);
