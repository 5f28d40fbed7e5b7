// An emulator of the device's bootloader as the programmer sees it: the AVR109
// self-programming protocol for an ATmega32U4 on a pseudo-terminal, reached
// through a symlink to the pty's slave side.
//
// Use: boot_open, then boot_serve (on a thread of its own if the caller runs
// the programmer meanwhile), then boot_close. The flash starts erased and is
// kept in the device record, with the commands received, for the caller to
// inspect or save once serving has ended.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    BOOT_FLASH_SIZE = 32768,         // ATmega32U4 flash
    BOOT_APPLICATION_SIZE = 0x7000,  // below the 4 KB boot section
    BOOT_PAGE_SIZE = 128,            // also the block buffer size reported
    BOOT_LOG_SIZE = 1024,            // commands recorded at most
    BOOT_INPUT_SIZE = 512,           // bytes of one command at most, with data
};

// How serving ended.
enum {
    BOOT_END_CLOSED = 0,   // the programmer closed the port (after 'E' or not)
    BOOT_END_HANG_UP = 1,  // the hang-up fault struck
    BOOT_END_TIMEOUT = 2,  // timeout_ms passed
    BOOT_END_STOPPED = 3,  // stopped() said so
    BOOT_END_ERROR = 4,    // the pty failed; see error
};

struct boot_options {
    const char *link_path;     // symlink to create (a stale one is replaced)
    int hang_up_after_blocks;  // > 0: on the Nth flash block written, hang up
                               // instead of acknowledging it (the device gone
                               // in the middle of the write)
    int timeout_ms;            // > 0: stop serving after this long
    bool (*stopped)();         // non-null: stop serving once it says so (asked
                               // at least every 20 ms)
};

// One command as received.
struct boot_command {
    char letter;       // the command byte (0x1B for ESC)
    char memory;       // 'F' or 'E' for the block commands 'B' and 'g', else 0
    uint16_t size;     // block size of 'B' and 'g', else 0
    uint32_t address;  // byte address in flash: where a block starts, or
                       // where the address stands after any other command
};

struct boot_device {
    boot_options options;
    int master;           // pty master, -1 once closed
    char slave_path[64];  // the pty's slave, e.g. "/dev/pts/7"
    unsigned char flash[BOOT_FLASH_SIZE];
    uint32_t word_address;  // current address, in 16-bit words
    boot_command log[BOOT_LOG_SIZE];
    size_t log_count;         // commands recorded
    size_t log_dropped;       // commands past BOOT_LOG_SIZE, not recorded
    unsigned blocks_written;  // flash blocks received with 'B'
    unsigned blocks_read;     // flash blocks sent with 'g'
    int chip_erased;          // 'e' received
    int exited;               // 'E' received (leave the bootloader)
    int rejected;             // commands refused: unknown, or a block it
                              // cannot take
    int end;                  // BOOT_END_* once boot_serve has returned
    char error[128];          // what failed, for BOOT_END_ERROR or boot_open
    unsigned char input[BOOT_INPUT_SIZE];
    size_t input_count;
};

// Opens a pty in raw mode, erases the flash and links options->link_path to
// the slave. Returns 1 on success; 0 with device->error set otherwise.
int boot_open(boot_device *device, const boot_options *options);

// Answers the programmer until it closes the port, the hang-up fault strikes,
// the time-out passes or stopped() says so. Returns device->end.
int boot_serve(boot_device *device);

// Closes the pty (the bootloader leaves the bus) and removes the link.
void boot_close(boot_device *device);

// Writes the whole flash, 32 KB, as raw bytes. Returns 1 on success.
int boot_save_flash(const boot_device *device, const char *path);

// Writes the commands received, one per line ("B F 128 0x0080"). Returns 1 on
// success.
int boot_save_log(const boot_device *device, const char *path);
