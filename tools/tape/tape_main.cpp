// zolvik-tape: writes the dump that the device would send for a synthesized
// tape, for the built-in demo tape, or for a "C64-TAPE-RAW" tape image.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <getopt.h>
#include <iterator>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "format/tape_image.h"
#include "tape.h"
#include "tool_cli.h"
#include "tool_streams.h"
#include "user_text.h"

namespace {

const char usage_text[] =
    "Usage: zolvik-tape -o OUT.dmp [options] FILE...\n"
    "       zolvik-tape -o OUT.dmp [options] --demo\n"
    "       zolvik-tape -o OUT.dmp [--mode M] [--machine M] [--video V] --from-tap IN.tap\n"
    "       zolvik-tape --list-loaders\n"
    "\n"
    "Writes the dump (20-byte header and 16-bit samples at 2 MHz) that the\n"
    "device sends for a tape: one synthesized from the files given, the demo\n"
    "tape, or a tape image converted with its machine's clock.\n"
    "\n"
    "Files, in tape order, each saved with a loader:\n";

// After the loaders' options, one a line from the table.
const char usage_tail[] =
    "  NAME has up to 16 bytes and is padded with spaces; \\xHH stands for\n"
    "  any byte and \\\\ for a backslash. A loader that saves no name, or a\n"
    "  shorter one, keeps what fits.\n"
    "\n"
    "Options for the file named just before them:\n"
    "  --type N            file type (default 1; ROM: 1 relocatable, 3 absolute,\n"
    "                      4 data; turbo: 1 or 2, in the header's first byte if\n"
    "                      no address or name is there)\n"
    "  --start ADDR        start address (default 0x0801)\n"
    "  --size N            data bytes, 0 to 65536; 0 saves the header alone (default 512)\n"
    "  --gap MS            silence before the file in ms (default 1000)\n"
    "  --noise N           random pulses inside that silence (default 0)\n"
    "  --glitch N          put a pulse that fits no class into header byte N,\n"
    "                      counted from 1 after the pilot (default 0: none)\n"
    "  --damage BLOCK:N    put such a pulse into byte N of a block, so that the\n"
    "                      byte is lost (up to 8 times per file); BLOCK is header,\n"
    "                      header-repeat, data or data-repeat (the turbo loaders\n"
    "                      save no repeats); N counts from 0 at the header's file\n"
    "                      type or the first data byte, the check byte last\n"
    "  --cut BLOCK:N       the block stops after N bytes; 200 ms of silence follow\n"
    "                      in place of the rest, then the rest of the tape\n"
    "  --stop BLOCK:N      the tape ends N bytes into the block\n"
    "  --bad-checksum      the data block's check byte is wrong (in both copies)\n"
    "  --no-header         leave out the header block (and its repeat) of a loader\n"
    "                      that saves one of its own\n"
    "  --seq               ROM loader: save the data as a sequential file, a header\n"
    "                      of file type 4 and blocks of 191 bytes of text each\n"
    "  --boot P,S,ORDER[,PLACE]  a loader that reads its parameters from its boot\n"
    "                      file (Burner, either kind, Rack-It, Cyberload): the boot\n"
    "                      gives pilot byte P, sync byte S and the bit order msb or\n"
    "                      lsb (Cyberload: msb), and the blocks are saved so; PLACE 2\n"
    "                      keeps them at Burner Mastertronic's second place in the\n"
    "                      boot (default 1); Rack-It takes CHECK[,short] in place of\n"
    "                      PLACE: the check's start, 0 (default) or 0x80, and short\n"
    "                      for headers without the key\n"
    "  --no-boot           leave out that boot file, a ROM file before the blocks;\n"
    "                      a Visiload file without it right after another follows\n"
    "                      that one at once, as the next block of its chain\n"
    "  --framing ORDER,BITS,LEAD  Visiload: the boot (or, in a chain, the blocks\n"
    "                      before) frames the bytes in bit order msb or lsb, BITS\n"
    "                      bits a byte (8 to 15, default 9) and LEAD bytes before\n"
    "                      the header's fields (0 to 7, default 0)\n"
    "\n"
    "Tape options:\n"
    "  --seed N            seed of the jitter, the noise and the data (default 1)\n"
    "  --jitter P          pulse jitter in percent, 0 to 50 (default 4); above 8\n"
    "                      pulses may leave their class\n"
    "  --speed P           the deck runs P percent fast, -30 to 30 (default 0);\n"
    "                      a negative P runs it slow, its pulses longer\n"
    "  --wow P             a slow wobble of the speed: every pulse's length swings\n"
    "                      by up to P percent, 0 to 20, in a 1 Hz sine (default 0)\n"
    "  --trailing-gap MS   silence after the last file in ms (default 500)\n"
    "\n"
    "Dump options:\n"
    "  -o FILE             the dump to write (required); - is standard output; an\n"
    "                      existing file is refused without --force\n"
    "  --force             replace an existing -o FILE (keeping its mode), only once\n"
    "                      the whole dump is written; write into a device\n"
    "  --mode M            sampling mode 0 to 3 (default 0); 2 and 3 time both edges\n"
    "  --machine M         c64, vic20 or c16 (default c64; for --from-tap, the image's)\n"
    "  --video V           pal or ntsc (default pal; for --from-tap, the image's)\n"
    "  --list-loaders      list the loaders, one a line: the option, the name, the\n"
    "                      machines, the copies of a block, the bit encoding and\n"
    "                      the bit order, separated by tabs\n"
    "  --help              this text\n"
    "  --version           the program's version\n"
    "\n"
    "Example:\n"
    "  zolvik-tape -o demo.dmp --rom \"HELLO\" --tt250 \"GAME  \" --turrican \"LEVEL 1\" --seed 1\n";

// The loaders' options in --help: "--KEY NAME".
constexpr char loader_option_format[] = "--%s NAME";
constexpr int loader_option_extra = sizeof loader_option_format - 1 - 2;  // the format less its "%s"

// The width of the loaders' column in --help: the longest option, so that
// every loader's name lines up after it.
constexpr int loader_option_width()
{
    std::size_t widest = 0;
    for (const tape_loader_row &row : tape_loader_rows)
        widest = std::max(widest, std::string_view(row.key).size());
    return static_cast<int>(widest) + loader_option_extra;
}

// --help: the text, with an option per row of the table of loaders. Flushed
// part by part, each within the buffer of standard output, so that a failed
// write is seen by a flush, which keeps its reason.
void print_usage()
{
    fputs(usage_text, stdout);
    tool_streams_flush();
    constexpr int width = loader_option_width();
    for (const tape_loader_row &row : tape_loader_rows) {
        char option[width + 1];
        snprintf(option, sizeof option, loader_option_format, row.key);
        printf("  %-*s %s\n", width, option, row.name);
    }
    tool_streams_flush();
    fputs(usage_tail, stdout);
}

// Largest tape image read, to keep memory bounded.
const size_t max_image_size = 64u << 20;

struct options {
    const char *output;
    bool force;  // --force: -o replaces a file or writes into a device
    const char *tap_path;
    bool demo;
    int mode;
    int machine;  // -1: not given
    int video;    // -1: not given
    tape_desc tape;
};

// A wrong command line: "zolvik-tape: MESSAGE: DETAIL" and where to look.
int fail(const char *message, const char *detail)
{
    return tool_usage_error("zolvik-tape", message, detail);
}

// An error about a file: "zolvik-tape: PATH: MESSAGE".
int fail_file(const char *path, const char *message)
{
    fprintf(stderr, "zolvik-tape: %s: %s\n", user_text_shown(path).text, message);
    return 1;
}

bool parse_number(const char *text, unsigned long max, unsigned long *value)
{
    if (text == nullptr || *text == '\0' || *text == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *value = v;
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes a name with \xHH and \\ escapes. Returns its length, or -1 if it is
// malformed or longer than 16 bytes.
int parse_name(const char *text, uint8_t name[TAPE_NAME_SIZE])
{
    int n = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (n == TAPE_NAME_SIZE)
            return -1;
        if (*p != '\\') {
            name[n++] = static_cast<uint8_t>(*p);
            continue;
        }
        if (p[1] == '\\') {
            name[n++] = '\\';
            p++;
            continue;
        }
        if (p[1] != 'x' || hex_digit(p[2]) < 0 || hex_digit(p[3]) < 0)
            return -1;
        name[n++] = static_cast<uint8_t>(hex_digit(p[2]) * 16 + hex_digit(p[3]));
        p += 3;
    }
    return n;
}

// A numeric option of the last file: checks that there is one and the range.
int file_option(options *o, const char *option, const char *value, unsigned long max, unsigned long *out)
{
    if (o->tape.file_count == 0)
        return fail("this option applies to the file named before it", option);
    if (!parse_number(value, max, out))
        return fail("missing or out-of-range value for", option);
    return 0;
}

// "BLOCK:N" of --damage, --cut and --stop: a block's name and a byte of it.
// The byte is checked against the file once the whole command line is read.
int block_option(options *o, const char *option, const char *value, tape_block *block, uint32_t *byte)
{
    static const struct {
        const char *name;
        tape_block block;
    } names[] = {{"header", TAPE_BLOCK_HEADER},
                 {"header-repeat", TAPE_BLOCK_HEADER_REPEAT},
                 {"data", TAPE_BLOCK_DATA},
                 {"data-repeat", TAPE_BLOCK_DATA_REPEAT}};
    if (o->tape.file_count == 0)
        return fail("this option applies to the file named before it", option);
    const char *colon = value != nullptr ? strchr(value, ':') : nullptr;
    unsigned long v = 0;
    if (colon == nullptr || !parse_number(colon + 1, 65536, &v))
        return fail("expected BLOCK:N (header, header-repeat, data or data-repeat, and a byte) after", option);
    *byte = static_cast<uint32_t>(v);
    for (const auto &n : names) {
        if (strlen(n.name) == static_cast<size_t>(colon - value) && strncmp(value, n.name, strlen(n.name)) == 0) {
            *block = n.block;
            return 0;
        }
    }
    return fail("expected BLOCK:N (header, header-repeat, data or data-repeat, and a byte) after", option);
}

// --damage, --cut and --stop for the last file.
int damage_option(options *o, const char *option, const char *value)
{
    tape_block block = TAPE_BLOCK_NONE;
    uint32_t byte = 0;
    if (block_option(o, option, value, &block, &byte) != 0)
        return 1;
    tape_file *last = &o->tape.files[o->tape.file_count - 1];
    if (strcmp(option, "--damage") == 0) {
        if (!tape_add_damage(last, block, byte))
            return fail("too many damaged bytes in one file", option);
        return 0;
    }
    last->cut_block = block;
    last->cut_bytes = byte;
    last->cut_ends_tape = strcmp(option, "--stop") == 0;
    return 0;
}

// Damage and cuts that the files' blocks cannot take.
int check_files(const options *o)
{
    for (int i = 0; i < o->tape.file_count; i++) {
        const char *problem = tape_file_problem(&o->tape.files[i]);
        if (problem != nullptr) {
            char file[32];
            snprintf(file, sizeof file, "file %d", i + 1);
            return fail(file, problem);
        }
    }
    return 0;
}

enum tape_option : int {
    opt_output = 'o',
    opt_help = 'h',  // -h and --help
    opt_loader = 256,  // a file of a loader: opt_loader + its index in the table
    opt_type = opt_loader + tape_loader_row_count,
    opt_start,
    opt_size,
    opt_gap,
    opt_noise,
    opt_glitch,
    opt_damage,
    opt_cut,
    opt_stop,
    opt_bad_checksum,
    opt_no_header,
    opt_seq,
    opt_boot,
    opt_no_boot,
    opt_framing,
    opt_seed,
    opt_jitter,
    opt_speed,
    opt_wow,
    opt_trailing_gap,
    opt_mode,
    opt_machine,
    opt_video,
    opt_from_tap,
    opt_demo,
    opt_list_loaders,
    opt_force,
    opt_version,
};

// The options other than those of the loaders.
constexpr struct option other_options[] = {
    {"type", required_argument, nullptr, opt_type},
    {"start", required_argument, nullptr, opt_start},
    {"size", required_argument, nullptr, opt_size},
    {"gap", required_argument, nullptr, opt_gap},
    {"noise", required_argument, nullptr, opt_noise},
    {"glitch", required_argument, nullptr, opt_glitch},
    {"damage", required_argument, nullptr, opt_damage},
    {"cut", required_argument, nullptr, opt_cut},
    {"stop", required_argument, nullptr, opt_stop},
    {"bad-checksum", no_argument, nullptr, opt_bad_checksum},
    {"no-header", no_argument, nullptr, opt_no_header},
    {"seq", no_argument, nullptr, opt_seq},
    {"boot", required_argument, nullptr, opt_boot},
    {"no-boot", no_argument, nullptr, opt_no_boot},
    {"framing", required_argument, nullptr, opt_framing},
    {"seed", required_argument, nullptr, opt_seed},
    {"jitter", required_argument, nullptr, opt_jitter},
    {"speed", required_argument, nullptr, opt_speed},
    {"wow", required_argument, nullptr, opt_wow},
    {"trailing-gap", required_argument, nullptr, opt_trailing_gap},
    {"mode", required_argument, nullptr, opt_mode},
    {"machine", required_argument, nullptr, opt_machine},
    {"video", required_argument, nullptr, opt_video},
    {"from-tap", required_argument, nullptr, opt_from_tap},
    {"demo", no_argument, nullptr, opt_demo},
    {"list-loaders", no_argument, nullptr, opt_list_loaders},
    {"force", no_argument, nullptr, opt_force},
    {"help", no_argument, nullptr, opt_help},
    {"version", no_argument, nullptr, opt_version},
    {nullptr, 0, nullptr, 0},
};

// Every option: one per loader of the table (--rom, --tt250, ...), then the
// others.
constexpr auto long_options_table = [] {
    std::array<struct option, tape_loader_row_count + std::size(other_options)> all{};
    for (int i = 0; i < tape_loader_row_count; ++i)
        all[static_cast<std::size_t>(i)] = {tape_loader_rows[i].key, required_argument, nullptr, opt_loader + i};
    for (std::size_t i = 0; i < std::size(other_options); ++i)
        all[tape_loader_row_count + i] = other_options[i];
    return all;
}();
const struct option *const long_options = long_options_table.data();

// The option as the user wrote it, for messages.
const char *option_text(int option)
{
    static char text[32];
    if (option == opt_output)
        return "-o";
    for (const struct option *o = long_options; o->name != nullptr; ++o) {
        if (o->val == option) {
            snprintf(text, sizeof text, "--%s", o->name);
            return text;
        }
    }
    return "?";
}

// A loader's option (--rom, --tt250, ..., a row's key): a new file of its
// format.
int add_file_option(options *o, int option, const char *value)
{
    const tape_format format = tape_format_of(tape_loader_rows[option - opt_loader].id);
    uint8_t name[TAPE_NAME_SIZE];
    int n = value != nullptr ? parse_name(value, name) : -1;
    if (n < 0)
        return fail("missing, malformed or too long name (16 bytes at most) for", option_text(option));
    if (tape_add_file(&o->tape, format, name, static_cast<size_t>(n)) == nullptr)
        return fail("too many files on one tape", option_text(option));
    return 0;
}

// Rack-It's --boot P,S,ORDER[,CHECK[,short]]: after the bit order, the value
// the data's check starts from (0 unless said, or 0x80), and "short" for
// the variant whose headers lack the key; `rest` is what follows the bit
// order's comma, null for nothing.
int rackit_boot_option(tape_file *file, const char *name, uint8_t pilot, uint8_t sync, bool lsb, const char *rest)
{
    unsigned long check = 0;
    bool short_header = false;
    if (rest != nullptr) {
        char text[32];
        strcpy(text, rest);
        char *comma = strchr(text, ',');
        if (comma != nullptr) {
            *comma = '\0';
            short_header = strcmp(comma + 1, "short") == 0;
        }
        if (!parse_number(text, 255, &check) || (check != 0 && check != 0x80) || (comma != nullptr && !short_header))
            return fail("expected the check's start 0 or 0x80 and maybe short after the bit order, as in "
                        "0x40,0x5A,msb,0x80,short, after",
                        name);
    }
    file->boot = {pilot, sync, lsb, 0, static_cast<uint8_t>(check), short_header, 0, 0, false};
    return 0;
}

// --boot P,S,ORDER[,PLACE]: the parameters that the boot gives, and which
// of the loader's places in the boot holds them (1, the first, unless said).
int boot_option(tape_file *file, const char *name, const char *value)
{
    char text[32];
    const char *comma = nullptr;
    const char *second = nullptr;
    const char *place_text = "1";
    unsigned long pilot = 0;
    unsigned long sync = 0;
    unsigned long place = 0;
    char *c = nullptr;
    if (value != nullptr && strlen(value) < sizeof text) {
        strcpy(text, value);
        char *a = strchr(text, ',');
        char *b = a != nullptr ? strchr(a + 1, ',') : nullptr;
        c = b != nullptr ? strchr(b + 1, ',') : nullptr;
        if (b != nullptr) {
            *a = *b = '\0';
            comma = b + 1;
            second = a + 1;
        }
        if (c != nullptr) {
            *c = '\0';
            place_text = c + 1;
        }
    }
    const bool msb = comma != nullptr && strcmp(comma, "msb") == 0;
    const bool lsb = comma != nullptr && strcmp(comma, "lsb") == 0;
    if (second == nullptr || !parse_number(text, 255, &pilot) || !parse_number(second, 255, &sync) || (!msb && !lsb))
        return fail("expected pilot byte, sync byte and msb or lsb, as in 0xE3,0xD5,msb, after", name);
    if (pilot == sync)
        return fail("the pilot byte and the sync byte must differ for", name);
    if (tape_format_row(file->format).boot == tape_boot::rackit)
        return rackit_boot_option(file, name, static_cast<uint8_t>(pilot), static_cast<uint8_t>(sync), lsb,
                                  c != nullptr ? place_text : nullptr);
    if (!parse_number(place_text, 2, &place) || place == 0)
        return fail("expected the place 1 or 2 after the bit order, as in 0xE3,0xD5,msb,2, after", name);
    if (place == 2 && tape_format_row(file->format).boot != tape_boot::burner_var)
        return fail("the loader keeps its parameters in one place of its boot, for", name);
    // Cyberload's boot gives no bit order: its blocks are always saved most
    // significant bit first.
    const tape_boot boot = tape_format_row(file->format).boot;
    if (lsb && (boot == tape_boot::cyberload_t1 || boot == tape_boot::cyberload_t2))
        return fail("the loader saves the most significant bit first: msb, for", name);
    file->boot = {static_cast<uint8_t>(pilot), static_cast<uint8_t>(sync), lsb, static_cast<uint8_t>(place - 1), 0, false, 0, 0, false};
    return 0;
}

// --framing ORDER,BITS,LEAD: how a Visiload boot frames the bytes.
int framing_option(tape_file *file, const char *name, const char *value)
{
    char text[32];
    unsigned long bits = 0;
    unsigned long lead = 0;
    char *a = nullptr;
    char *b = nullptr;
    if (value != nullptr && strlen(value) < sizeof text) {
        strcpy(text, value);
        a = strchr(text, ',');
        b = a != nullptr ? strchr(a + 1, ',') : nullptr;
    }
    if (b != nullptr)
        *a = *b = '\0';
    const bool msb = b != nullptr && strcmp(text, "msb") == 0;
    const bool lsb = b != nullptr && strcmp(text, "lsb") == 0;
    if ((!msb && !lsb) || !parse_number(a + 1, 15, &bits) || bits < 8 || !parse_number(b + 1, 7, &lead))
        return fail("expected msb or lsb, 8 to 15 bits a byte and 0 to 7 header bytes, as in msb,9,0, after", name);
    file->boot.lsb_first = lsb;
    file->boot.lead_bits = static_cast<uint8_t>(bits - 8);
    file->boot.header_lead = static_cast<uint8_t>(lead);
    return 0;
}

// The options of the file named last.
int last_file_option(options *o, int option, const char *value)
{
    const char *name = option_text(option);
    tape_file *last = o->tape.file_count > 0 ? &o->tape.files[o->tape.file_count - 1] : nullptr;
    unsigned long v = 0;
    switch (option) {
    case opt_type:
        return file_option(o, name, value, 255, &v) ? 1 : (last->file_type = static_cast<uint8_t>(v), 0);
    case opt_start:
        return file_option(o, name, value, 0xFFFF, &v) ? 1 : (last->start_address = static_cast<uint16_t>(v), 0);
    case opt_size:
        return file_option(o, name, value, 65536, &v) ? 1 : (last->data_size = static_cast<uint32_t>(v), 0);
    case opt_gap:
        return file_option(o, name, value, 600000, &v) ? 1 : (last->gap_ms = static_cast<uint32_t>(v), 0);
    case opt_noise:
        return file_option(o, name, value, 1000000, &v) ? 1 : (last->noise_pulses = static_cast<uint32_t>(v), 0);
    case opt_glitch:
        if (file_option(o, name, value, 0xFFFF, &v))
            return 1;
        if (v > tape_header_bytes(last->format))
            return fail("the header has fewer bytes than", name);
        last->glitch_byte = static_cast<uint32_t>(v);
        return 0;
    case opt_damage:
    case opt_cut:
    case opt_stop:
        return damage_option(o, name, value);
    case opt_seq:
        if (last == nullptr)
            return fail("this option applies to the file named before it", name);
        if (last->format != TAPE_FORMAT_ROM)
            return fail("only a file of the ROM loader can be sequential", name);
        last->seq = true;
        return 0;
    case opt_boot:
    case opt_no_boot:
    case opt_framing:
        if (last == nullptr)
            return fail("this option applies to the file named before it", name);
        if (tape_format_row(last->format).boot == tape_boot::none)
            return fail("the loader reads no parameters from a boot file", name);
        if (option == opt_framing && tape_format_row(last->format).boot != tape_boot::visiload)
            return fail("only a Visiload boot frames the bytes", name);
        if (option == opt_framing)
            return framing_option(last, name, value);
        if (option == opt_boot && tape_format_row(last->format).boot == tape_boot::visiload)
            return fail("Visiload's pilot and sync are fixed (see --framing)", name);
        if (option == opt_boot)
            return boot_option(last, name, value);
        last->no_boot = true;
        return 0;
    case opt_no_header:
        if (last == nullptr)
            return fail("this option applies to the file named before it", name);
        if (!tape_has_header_block(last->format))
            return fail("the loader saves the header and the data as one block", name);
        last->no_header = true;
        return 0;
    default:  // --bad-checksum
        if (last == nullptr)
            return fail("this option applies to the file named before it", name);
        if (tape_format_row(last->format).data_check == tape_checksum::none)
            return fail("the loader saves no check byte", name);
        last->bad_checksum = true;
        return 0;
    }
}

// A number of the tape or of the dump, within [0, max].
int number_option(int option, const char *value, unsigned long max, unsigned long *v)
{
    return parse_number(value, max, v) ? 0 : fail("missing or out-of-range value for", option_text(option));
}

// A signed percentage, within [-max, max]: a number with an optional + or -.
int signed_option(int option, const char *value, unsigned long max, int32_t *v)
{
    const bool negative = value != nullptr && value[0] == '-';
    const char *digits = value != nullptr && (value[0] == '-' || value[0] == '+') ? value + 1 : value;
    if (digits != nullptr && *digits == '+')
        digits = nullptr;
    unsigned long magnitude = 0;
    if (number_option(option, digits, max, &magnitude) != 0)
        return 1;
    *v = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    return 0;
}

// The options of the whole tape and of the dump.
int tape_option(options *o, int option, const char *value)
{
    unsigned long v = 0;
    switch (option) {
    case opt_speed:
        return signed_option(option, value, TAPE_SPEED_MAX, &o->tape.speed_percent);
    case opt_wow:
        return number_option(option, value, TAPE_WOW_MAX, &v) ? 1 : (o->tape.wow_percent = static_cast<uint32_t>(v), 0);
    case opt_seed:
        return number_option(option, value, 0xFFFFFFFFul, &v) ? 1 : (o->tape.seed = static_cast<uint32_t>(v), 0);
    case opt_jitter:
        return number_option(option, value, 50, &v) ? 1 : (o->tape.jitter_percent = static_cast<uint32_t>(v), 0);
    case opt_trailing_gap:
        return number_option(option, value, 600000, &v) ? 1
                                                         : (o->tape.trailing_gap_ms = static_cast<uint32_t>(v), 0);
    case opt_mode:
        return number_option(option, value, 3, &v) ? 1 : (o->mode = static_cast<int>(v), 0);
    case opt_machine:
        o->machine = tape_image_machine_from_text(value);
        return o->machine < 0 ? fail("expected c64, vic20 or c16 after", option_text(option)) : 0;
    case opt_video:
        o->video = tape_image_video_from_text(value);
        return o->video < 0 ? fail("expected pal or ntsc after", option_text(option)) : 0;
    case opt_output:
    case opt_from_tap:
        if (value == nullptr || *value == '\0')
            return fail("missing file name for", option_text(option));
        (option == opt_output ? o->output : o->tap_path) = value;
        return 0;
    case opt_force:
        o->force = true;
        return 0;
    default:  // --demo
        o->demo = true;
        return 0;
    }
}

int take_option(options *o, int option, const char *value)
{
    if (option >= opt_loader && option < opt_loader + tape_loader_row_count)
        return add_file_option(o, option, value);
    switch (option) {
    case opt_type:
    case opt_start:
    case opt_size:
    case opt_gap:
    case opt_noise:
    case opt_glitch:
    case opt_damage:
    case opt_cut:
    case opt_stop:
    case opt_bad_checksum:
    case opt_no_header:
    case opt_seq:
    case opt_boot:
    case opt_no_boot:
    case opt_framing:
        return last_file_option(o, option, value);
    default:
        return tape_option(o, option, value);
    }
}

// Reads the command line in order: the options of a file follow its name.
// Every option's handler also takes a missing value (nullptr) and says what
// it expected.
// Returns 0, 1 after a message, 2 when the help was asked for, 3 for the
// list of loaders, or 4 for the version.
int parse_arguments(int argc, char **argv, options *o)
{
    memset(o, 0, sizeof *o);
    o->machine = -1;
    o->video = -1;
    tape_desc_init(&o->tape);
    opterr = 0;  // our own messages name the option
    // "+": the first word that is not an option ends the options; ":": a
    // missing value is told apart from an unknown option.
    for (int option; (option = getopt_long(argc, argv, "+:o:h", long_options, nullptr)) != -1;) {
        if (option == opt_help)
            return 2;
        if (option == opt_list_loaders)
            return 3;
        if (option == opt_version)
            return 4;
        if (option == ':') {
            // Each option says in its own words what its value should be.
            if (take_option(o, optopt, nullptr) == 0)
                return fail("missing value for", option_text(optopt));
            return 1;
        }
        if (option == '?')
            return fail("unknown option", argv[optind - 1]);
        if (take_option(o, option, optarg) != 0)
            return 1;
    }
    if (optind < argc)
        return fail("unknown option", argv[optind]);
    int sources = (o->tape.file_count > 0) + (o->demo ? 1 : 0) + (o->tap_path != nullptr);
    if (sources != 1)
        return fail("give either files, --demo or --from-tap", nullptr);
    if (o->output == nullptr)
        return fail("no output file: give -o FILE", nullptr);
    return check_files(o);
}

bool read_file(const char *path, std::vector<uint8_t> *bytes)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return false;
    uint8_t buffer[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (bytes->size() + n > max_image_size) {
            errno = EFBIG;
            ok = false;
            break;
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
    if (ferror(f))
        ok = false;
    fclose(f);
    return ok;
}

// Where the program reports what it made: standard output, or standard
// error when the dump itself goes to standard output.
FILE *report_stream(const options *o)
{
    return strcmp(o->output, "-") == 0 ? stderr : stdout;
}

// Opens the dump's output before any work is done: never the tape image
// read, a file already there or a device only with --force; "-" is standard
// output. 0, or 1 after the message.
int open_output(const options *o, atomic_file *out)
{
    atomic_file_rules rules;
    rules.replace = o->force;
    rules.write_special = o->force;
    rules.standard_output = true;
    rules.input = o->tap_path;
    if (atomic_file_open(out, o->output, rules))
        return 0;
    if (out->refusal != atomic_file_refusal::none)
        return fail_file(o->output, atomic_file_refusal_text(out->refusal));
    return fail_file(o->output, strerror(out->error));
}

// Writes the dump whole or not at all: it takes the output's name only once
// every byte was written, else what is there stays as it was. 0, or 1 after
// the message.
int write_file(atomic_file *out, const std::vector<uint8_t> &bytes)
{
    errno = 0;
    if (fwrite(bytes.data(), 1, bytes.size(), out->stream) != bytes.size()) {
        int error = errno != 0 ? errno : EIO;
        atomic_file_discard(out);
        return fail_file(out->target.c_str(), strerror(error));
    }
    if (atomic_file_commit(out))
        return 0;
    if (out->refusal != atomic_file_refusal::none)
        return fail_file(out->target.c_str(), atomic_file_refusal_text(out->refusal));
    return fail_file(out->target.c_str(), strerror(out->error));
}

// Converts the tape image into pulses; fills in the dump's mode, machine and
// video standard.
int convert_image(options *o, std::vector<uint32_t> *pulses)
{
    std::vector<uint8_t> image;
    if (!read_file(o->tap_path, &image))
        return fail_file(o->tap_path, strerror(errno));
    tape_image_info info;
    tape_image_result result = tape_image_read_header(image.data(), image.size(), &info);
    if (result != TAPE_IMAGE_OK)
        return fail_file(o->tap_path, tape_image_result_text(result));
    if (o->machine < 0)
        o->machine = info.machine;
    if (o->video < 0)
        o->video = info.video;
    uint32_t clock = tape_image_clock(o->machine, o->video);
    if (clock == 0)
        return fail_file(o->tap_path, "the image names no known machine and video standard: "
                                      "give --machine and --video");
    if (info.half_waves && o->mode < 2)
        return fail_file(o->tap_path, "a version 2 image times half-waves: give --mode 2 or 3");
    result = tape_image_to_pulses(image.data(), image.size(), clock, pulses, &info);
    if (result != TAPE_IMAGE_OK)
        return fail_file(o->tap_path, tape_image_result_text(result));
    if (info.size_field != info.data_size)
        fprintf(stderr, "zolvik-tape: %s: warning: the header gives %lu data bytes, the file holds %lu; "
                        "converting all of them\n",
                user_text_shown(o->tap_path).text, static_cast<unsigned long>(info.size_field), static_cast<unsigned long>(info.data_size));
    if (!info.half_waves && o->mode >= 2)
        tape_split_half_waves(pulses);
    fprintf(report_stream(o), "%s: version %d, clock %lu Hz, %lu pulses\n", user_text_shown(o->tap_path).text,
            info.version,
           static_cast<unsigned long>(clock), static_cast<unsigned long>(pulses->size()));
    return 0;
}

// The machines of a row as --machine spells them, joined by commas.
void print_machines(std::uint8_t machines)
{
    static const char *const names[tape_loader_machines] = {"c64", "vic20", "c16"};
    const char *comma = "";
    for (int m = 0; m < tape_loader_machines; ++m) {
        if (machines & (1u << m)) {
            printf("%s%s", comma, names[m]);
            comma = ",";
        }
    }
}

// --list-loaders: a line per row of the table, its fields separated by tabs.
void list_loaders()
{
    // Indexed by tape_bit_encoding.
    static const char *const encodings[] = {"pulse-pair", "pulse-per-bit", "pulse-or-pair"};
    for (const tape_loader_row &row : tape_loader_rows) {
        printf("%s\t%s\t", row.key, row.name);
        print_machines(row.machines);
        printf("\t%u\t%s\t%s\n", static_cast<unsigned>(row.copies), encodings[static_cast<int>(row.encoding)],
               row.order == tape_bit_order::lsb_first ? "lsb-first" : "msb-first");
    }
}

int tape_run(int argc, char **argv)
{
    static options o;
    int parsed = parse_arguments(argc, argv, &o);
    if (parsed == 2) {
        print_usage();
        return 0;
    }
    if (parsed == 3) {
        list_loaders();
        return 0;
    }
    if (parsed == 4) {
        tool_print_version("zolvik-tape");
        return 0;
    }
    if (parsed != 0)
        return 1;

    atomic_file out;
    atomic_file_guard out_guard(&out);
    if (open_output(&o, &out) != 0)
        return 1;
    std::vector<uint32_t> pulses;
    if (o.tap_path != nullptr) {
        if (convert_image(&o, &pulses) != 0)
            return 1;
    } else {
        if (o.demo) {
            // The demo's files with the tape options of the command line.
            tape_desc demo;
            tape_demo(&demo);
            demo.seed = o.tape.seed;
            demo.jitter_percent = o.tape.jitter_percent;
            demo.speed_percent = o.tape.speed_percent;
            demo.wow_percent = o.tape.wow_percent;
            demo.trailing_gap_ms = o.tape.trailing_gap_ms;
            o.tape = demo;
        }
        tape_synthesize(&o.tape, &pulses);
        if (o.mode >= 2)
            tape_split_half_waves(&pulses);
        if (o.machine < 0)
            o.machine = 0;
        if (o.video < 0)
            o.video = 0;
    }

    std::vector<uint8_t> dump;
    tape_write_dump(pulses, o.mode, o.machine, o.video, &dump);
    if (write_file(&out, dump) != 0)
        return 1;
    fprintf(report_stream(&o), "%s: %lu pulses, %lu bytes\n", user_text_shown(o.output).text,
            static_cast<unsigned long>(pulses.size()), static_cast<unsigned long>(dump.size()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!tool_streams_start("zolvik-tape"))
        return 1;
    return tool_streams_finish("zolvik-tape", tape_run(argc, argv));
}
