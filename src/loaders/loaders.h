// The table of the loaders that the whole-file decoder reads: one row each,
// indexed by tape_loader. What is a plain fact of a loader (its name, copies,
// pulse lengths and classes, pilot, sync and header layout) is looked up
// here; the readers and the putting together of files are still written per
// kind of loader (tape_files_read.cpp, tape_files_assemble.cpp).
#pragma once

#include <iterator>

#include "loader_row.h"
#include "rom.h"
#include "tt250.h"
#include "turrican.h"

inline constexpr tape_loader_row tape_loaders[] = {
    tape_loader_rom_row,
    tape_loader_tt250_row,
    tape_loader_turrican_row,
};

inline constexpr int tape_loader_count = static_cast<int>(std::size(tape_loaders));

// A loader's row.
[[nodiscard]] constexpr const tape_loader_row &tape_loader_of(tape_loader loader)
{
    return tape_loaders[static_cast<int>(loader)];
}

// Pulse classes of every loader together, as the histogram draws them.
[[nodiscard]] constexpr int tape_loader_classes_total()
{
    int n = 0;
    for (const tape_loader_row &row : tape_loaders)
        n += row.classes;
    return n;
}

static_assert([] {
    for (int i = 0; i < tape_loader_count; ++i) {
        if (static_cast<int>(tape_loaders[i].id) != i)
            return false;
    }
    return true;
}(), "the table is indexed by tape_loader");
