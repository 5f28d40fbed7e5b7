// The table of the loaders: one row each, indexed by tape_loader. What is a
// plain fact of a loader (its name, copies, pulse lengths and classes, pilot,
// sync and header layout) is looked up here; the synthesizer writes a tape
// of every row of it, and zolvik-tape lists them all.
//
// The whole-file decoder reads every row: the ROM loader's with a reader of
// its own, every other with a turbo reader that the row drives.
#pragma once

#include <iterator>
#include <span>

#include "aces.h"
#include "anirog.h"
#include "burner.h"
#include "burner_var.h"
#include "bleepload.h"
#include "cyberload_f3_t1.h"
#include "cyberload_f3_t2.h"
#include "firebird_t1.h"
#include "firebird_t2.h"
#include "freeload.h"
#include "hitec.h"
#include "hitload.h"
#include "jetload.h"
#include "loader_row.h"
#include "megasave_t1.h"
#include "microload.h"
#include "microload_var_t1.h"
#include "microload_var_t2.h"
#include "novaload.h"
#include "novaload_pages.h"
#include "ocean.h"
#include "palace.h"
#include "oceannew_f1_t1.h"
#include "oceannew_f1_t2.h"
#include "oceannew_f2.h"
#include "oceannew_f4.h"
#include "rainbowarts_f1.h"
#include "rainbowarts_f2.h"
#include "pavloda.h"
#include "rackit.h"
#include "rasterload.h"
#include "rom.h"
#include "snakeload50.h"
#include "snakeload51.h"
#include "tt250.h"
#include "turrican.h"
#include "usgold.h"
#include "virgin.h"
#include "visiload.h"
#include "wildload.h"

// Every row, in the order of tape_loader.
inline constexpr tape_loader_row tape_loader_rows[] = {
    tape_loader_rom_row,
    tape_loader_tt250_row,
    tape_loader_turrican_row,
    tape_loader_freeload_row,
    tape_loader_usgold_row,
    tape_loader_microload_row,
    tape_loader_rasterload_row,
    tape_loader_hitec_row,
    tape_loader_virgin_row,
    tape_loader_firebird_t1_row,
    tape_loader_firebird_t2_row,
    tape_loader_anirog_row,
    tape_loader_jetload_row,
    tape_loader_hitload_row,
    tape_loader_microload_var_t1_row,
    tape_loader_microload_var_t2_row,
    tape_loader_novaload_row,
    tape_loader_novaload_special_row,
    tape_loader_ocean_f1_row,
    tape_loader_ocean_f2_row,
    tape_loader_burner_row,
    tape_loader_oceannew_f1_t1_row,
    tape_loader_oceannew_f1_t2_row,
    tape_loader_oceannew_f2_row,
    tape_loader_rainbowarts_f1_row,
    tape_loader_rainbowarts_f2_row,
    tape_loader_pavloda_row,
    tape_loader_wildload_row,
    tape_loader_bleepload_row,
    tape_loader_burner_var_row,
    tape_loader_oceannew_f4_row,
    tape_loader_rackit_row,
    tape_loader_visiload_row,
    tape_loader_cyberload_f3_t1_row,
    tape_loader_cyberload_f3_t2_row,
    tape_loader_megasave_t1_row,
    tape_loader_palace_f2_row,
    tape_loader_palace_f1_row,
    tape_loader_snakeload50_t1_row,
    tape_loader_snakeload50_t2_row,
    tape_loader_snakeload51_row,
    tape_loader_aces_row,
};

inline constexpr int tape_loader_row_count = static_cast<int>(std::size(tape_loader_rows));

// The rows that the whole-file decoder reads: all of them.
inline constexpr int tape_loader_count = tape_loader_row_count;
inline constexpr std::span<const tape_loader_row, tape_loader_count> tape_loaders{tape_loader_rows,
                                                                                 tape_loader_count};

// The hooks of a row that reads its parameters from its boot; null for none.
[[nodiscard]] constexpr const tape_boot_hooks *tape_boot_hooks_of(tape_boot boot)
{
    switch (boot) {
    case tape_boot::burner:
        return &tape_burner_boot;
    case tape_boot::burner_var:
        return &tape_burner_var_boot;
    case tape_boot::rackit:
        return &tape_rackit_boot;
    case tape_boot::visiload:
        return &tape_visiload_boot;
    case tape_boot::cyberload_t1:
        return &tape_cyberload_t1_boot;
    case tape_boot::cyberload_t2:
        return &tape_cyberload_t2_boot;
    case tape_boot::none:
        break;
    }
    return nullptr;
}

// A loader's row.
[[nodiscard]] constexpr const tape_loader_row &tape_loader_of(tape_loader loader)
{
    return tape_loader_rows[static_cast<int>(loader)];
}

// The longest name of the table: the width of every column that holds a
// loader's name, so that the columns after it line up whatever the loader.
[[nodiscard]] constexpr int tape_loader_name_width()
{
    int width = 0;
    for (const tape_loader_row &row : tape_loader_rows) {
        int n = 0;
        while (row.name[n] != '\0')
            ++n;
        width = n > width ? n : width;
    }
    return width;
}

// Pulse classes of the loaders that the decoder reads, as the histogram
// draws them.
[[nodiscard]] constexpr int tape_loader_classes_total()
{
    int n = 0;
    for (const tape_loader_row &row : tape_loaders)
        n += row.classes;
    return n;
}

static_assert([] {
    for (int i = 0; i < tape_loader_row_count; ++i) {
        if (static_cast<int>(tape_loader_rows[i].id) != i)
            return false;
    }
    return true;
}(), "the table is indexed by tape_loader");
