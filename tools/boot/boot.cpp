// The bootloader emulator: AVR109 commands in, answers out, over a pty master.
#include "boot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deadline.h"

namespace {

// What the bootloader reports about itself and the part.
const char boot_software_id[] = "AVRBOOT";                            // 'S': exactly 7 characters
const char boot_software_version[] = "10";                            // 'V'
const unsigned char boot_device_codes[] = {0x44, 0x00};               // 't', 0-terminated
const unsigned char boot_signature[] = {0x87, 0x95, 0x1E};            // 's': last byte first
const unsigned char boot_block_size[] = {'Y', 0x00, BOOT_PAGE_SIZE};  // 'b'
// Fuse and lock bytes as an ATmega32U4 with a 4 KB boot section has them.
const unsigned char boot_low_fuse = 0xFF;
const unsigned char boot_high_fuse = 0xD8;
const unsigned char boot_extended_fuse = 0xCB;
const unsigned char boot_lock_bits = 0xEC;

// How long the pty poll waits at most, so that time-outs are noticed.
const int boot_poll_ms = 20;
// After 'E' the programmer closes the port; this long at most is waited for.
const int boot_exit_grace_ms = 2000;

void boot_fail(boot_device *device, const char *what)
{
    snprintf(device->error, sizeof device->error, "%s: %s", what, strerror(errno));
}

int boot_write_all(int fd, const unsigned char *data, size_t count)
{
    size_t total = 0;
    while (total < count) {
        ssize_t done = write(fd, data + total, count - total);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        total += static_cast<size_t>(done);
    }
    return 1;
}

void boot_record(boot_device *device, char letter, char memory, uint16_t size)
{
    if (device->log_count == BOOT_LOG_SIZE) {
        device->log_dropped++;
        return;
    }
    boot_command *command = &device->log[device->log_count++];
    command->letter = letter;
    command->memory = memory;
    command->size = size;
    command->address = device->word_address * 2;
}

// Bytes that the command at the start of the input takes, parameters and data
// included; 0 when more must arrive before that is known.
size_t boot_command_length(const boot_device *device)
{
    if (device->input_count == 0)
        return 0;
    switch (device->input[0]) {
    case 'A':
        return 3;
    case 'H':
        return 4;
    case 'T':
    case 'x':
    case 'y':
    case 'l':
        return 2;
    case 'g':
        return 4;
    case 'B': {
        if (device->input_count < 3)
            return 0;
        size_t size = static_cast<size_t>(device->input[1]) << 8 | device->input[2];
        // A block larger than the buffer is refused after its header.
        return size > BOOT_PAGE_SIZE ? 4 : 4 + size;
    }
    default:
        return 1;
    }
}

// 'B': writes the block into the application section and advances the
// address. Returns the answer: CR, or '?' for a block it cannot take.
unsigned char boot_write_block(boot_device *device, char memory, size_t size, const unsigned char *data)
{
    uint32_t start = device->word_address * 2;
    if (memory != 'F' || size > BOOT_PAGE_SIZE || size % 2 != 0 || start + size > BOOT_APPLICATION_SIZE)
        return '?';
    memcpy(device->flash + start, data, size);
    device->word_address += static_cast<uint32_t>(size / 2);
    device->blocks_written++;
    return '\r';
}

// 'g': sends a block of flash and advances the address. Bytes past the end of
// the flash read as erased.
int boot_read_block(boot_device *device, char memory, size_t size)
{
    unsigned char block[BOOT_INPUT_SIZE];
    if (memory != 'F' || size > sizeof block) {
        const unsigned char refused = '?';
        device->rejected++;
        return boot_write_all(device->master, &refused, 1);
    }
    uint32_t start = device->word_address * 2;
    for (size_t i = 0; i < size; i++)
        block[i] = start + i < BOOT_FLASH_SIZE ? device->flash[start + i] : 0xFF;
    device->word_address += static_cast<uint32_t>((size + 1) / 2);
    device->blocks_read++;
    return boot_write_all(device->master, block, size);
}

// Removes the link, but only while it is the one this device made: another
// device may have taken the path over since, or the user put something
// there.
void boot_remove_link(const boot_device *device)
{
    char target[sizeof device->slave_path];
    ssize_t n = readlink(device->options.link_path, target, sizeof target - 1);
    if (n <= 0)
        return;
    target[n] = '\0';
    if (strcmp(target, device->slave_path) == 0)
        unlink(device->options.link_path);
}

void boot_hang_up(boot_device *device)
{
    close(device->master);
    device->master = -1;
    boot_remove_link(device);
}

// Carries out the complete command at the start of the input and answers it.
// Returns 0 when the answer could not be written.
int boot_execute(boot_device *device)
{
    const unsigned char *in = device->input;
    const unsigned char letter = in[0];
    unsigned char answer = '\r';
    const unsigned char *reply = &answer;
    size_t reply_size = 1;

    if (letter == 'B' || letter == 'g') {
        size_t size = static_cast<size_t>(in[1]) << 8 | in[2];
        char memory = static_cast<char>(in[3]);
        boot_record(device, static_cast<char>(letter), memory, static_cast<uint16_t>(size));
        if (letter == 'g')
            return boot_read_block(device, memory, size);
        int fault = device->options.hang_up_after_blocks;
        if (memory == 'F' && fault > 0 && device->blocks_written + 1 == static_cast<unsigned>(fault)) {
            boot_hang_up(device);
            device->end = BOOT_END_HANG_UP;
            return 1;
        }
        answer = boot_write_block(device, memory, size, in + 4);
        if (answer == '?')
            device->rejected++;
    } else {
        switch (letter) {
        case 0x1B:  // ESC: resynchronises, no answer
            reply_size = 0;
            break;
        case 'S':
            reply = reinterpret_cast<const unsigned char *>(boot_software_id);
            reply_size = sizeof boot_software_id - 1;
            break;
        case 'V':
            reply = reinterpret_cast<const unsigned char *>(boot_software_version);
            reply_size = sizeof boot_software_version - 1;
            break;
        case 'v':  // no hardware version
            answer = '?';
            break;
        case 'p':  // serial programmer
            answer = 'S';
            break;
        case 'a':  // the address advances by itself
            answer = 'Y';
            break;
        case 'b':
            reply = boot_block_size;
            reply_size = sizeof boot_block_size;
            break;
        case 't':
            reply = boot_device_codes;
            reply_size = sizeof boot_device_codes;
            break;
        case 's':
            reply = boot_signature;
            reply_size = sizeof boot_signature;
            break;
        case 'F':
            answer = boot_low_fuse;
            break;
        case 'N':
            answer = boot_high_fuse;
            break;
        case 'Q':
            answer = boot_extended_fuse;
            break;
        case 'r':
            answer = boot_lock_bits;
            break;
        case 'A':
            device->word_address = static_cast<uint32_t>(in[1]) << 8 | in[2];
            break;
        case 'H':
            device->word_address =
                static_cast<uint32_t>(in[1]) << 16 | static_cast<uint32_t>(in[2]) << 8 | in[3];
            break;
        case 'e':  // the application section only: the bootloader stays
            memset(device->flash, 0xFF, BOOT_APPLICATION_SIZE);
            device->chip_erased = 1;
            break;
        case 'E':
            device->exited = 1;
            break;
        case 'P':  // enter and leave programming mode, select device, LEDs,
        case 'L':  // write lock bits: nothing to do but acknowledge
        case 'T':
        case 'x':
        case 'y':
        case 'l':
            break;
        default:
            answer = '?';
            device->rejected++;
            break;
        }
        // After the command, so that 'A' and 'H' show the address they set.
        boot_record(device, static_cast<char>(letter), 0, 0);
    }
    return boot_write_all(device->master, reply, reply_size);
}

// Executes every complete command in the input. Returns 0 on a write error.
int boot_process_input(boot_device *device)
{
    for (;;) {
        size_t length = boot_command_length(device);
        if (length == 0 || length > device->input_count)
            return 1;
        if (!boot_execute(device))
            return 0;
        if (device->end == BOOT_END_HANG_UP)
            return 1;
        memmove(device->input, device->input + length, device->input_count - length);
        device->input_count -= length;
    }
}

}  // namespace

int boot_open(boot_device *device, const boot_options *options)
{
    device->options = *options;
    device->master = -1;
    device->slave_path[0] = '\0';
    memset(device->flash, 0xFF, sizeof device->flash);
    device->word_address = 0;
    device->log_count = 0;
    device->log_dropped = 0;
    device->blocks_written = 0;
    device->blocks_read = 0;
    device->chip_erased = 0;
    device->exited = 0;
    device->rejected = 0;
    device->end = BOOT_END_CLOSED;
    device->error[0] = '\0';
    device->input_count = 0;

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        boot_fail(device, "posix_openpt");
        return 0;
    }
    const char *name = nullptr;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
        boot_fail(device, "pty set-up");
        close(master);
        return 0;
    }
    snprintf(device->slave_path, sizeof device->slave_path, "%s", name);

    // Raw mode before the programmer opens the port, so that nothing it sends is
    // echoed or translated; the settings stay with the pty while the master is
    // open. The slave is closed again: the master then reports a hang-up
    // whenever nobody holds the port, which tells when the programmer is gone.
    int slave = open(device->slave_path, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        boot_fail(device, device->slave_path);
        close(master);
        return 0;
    }
    termios settings;
    int configured = tcgetattr(slave, &settings) == 0;
    if (configured) {
        cfmakeraw(&settings);
        configured = tcsetattr(slave, TCSANOW, &settings) == 0;
    }
    if (!configured) {
        boot_fail(device, "raw mode");
        close(slave);
        close(master);
        return 0;
    }
    close(slave);

    // Only a symlink (a stale one of an earlier run) is replaced; anything
    // else at the path is the user's.
    struct stat old;
    if (lstat(options->link_path, &old) == 0) {
        if (!S_ISLNK(old.st_mode)) {
            snprintf(device->error, sizeof device->error, "%s exists and is not a symlink", options->link_path);
            close(master);
            return 0;
        }
        unlink(options->link_path);
    }
    if (symlink(device->slave_path, options->link_path) != 0) {
        boot_fail(device, options->link_path);
        close(master);
        return 0;
    }
    device->master = master;
    return 1;
}

int boot_serve(boot_device *device)
{
    const int64_t start = clock_now_ms();
    int64_t exit_time = 0;
    int connected = 0;

    for (;;) {
        int64_t now = clock_now_ms();
        if (device->options.timeout_ms > 0 && now - start >= device->options.timeout_ms) {
            device->end = BOOT_END_TIMEOUT;
            return device->end;
        }
        if (device->exited && now - exit_time >= boot_exit_grace_ms) {
            device->end = BOOT_END_CLOSED;
            return device->end;
        }

        if (device->options.stopped != nullptr && device->options.stopped()) {
            device->end = BOOT_END_STOPPED;
            return device->end;
        }
        pollfd fds[1] = {{device->master, POLLIN, 0}};
        int ready = poll(fds, 1, boot_poll_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            boot_fail(device, "poll");
            device->end = BOOT_END_ERROR;
            return device->end;
        }

        if ((fds[0].revents & POLLIN) != 0) {
            ssize_t got = read(device->master, device->input + device->input_count,
                               sizeof device->input - device->input_count);
            if (got > 0) {
                connected = 1;
                device->input_count += static_cast<size_t>(got);
                int was_exited = device->exited;
                if (!boot_process_input(device)) {
                    boot_fail(device, "write");
                    device->end = BOOT_END_ERROR;
                    return device->end;
                }
                if (device->end == BOOT_END_HANG_UP)
                    return device->end;
                if (device->exited && !was_exited)
                    exit_time = clock_now_ms();
                if (device->input_count == sizeof device->input)
                    device->input_count = 0;  // garbage that forms no command
                continue;
            }
            if (got < 0 && errno != EIO && errno != EAGAIN && errno != EINTR) {
                boot_fail(device, "read");
                device->end = BOOT_END_ERROR;
                return device->end;
            }
        }

        if ((fds[0].revents & POLLHUP) != 0) {
            // Nobody holds the port: the programmer has closed it, or has not
            // opened it yet. The master keeps reporting this, so wait a little.
            if (connected) {
                device->end = BOOT_END_CLOSED;
                return device->end;
            }
            clock_sleep_ms(boot_poll_ms);
        } else {
            connected = 1;
        }
    }
}

void boot_close(boot_device *device)
{
    if (device->master >= 0) {
        close(device->master);
        device->master = -1;
        boot_remove_link(device);
    }
}

int boot_save_flash(const boot_device *device, const char *path)
{
    FILE *file = fopen(path, "wb");
    if (file == nullptr)
        return 0;
    size_t written = fwrite(device->flash, 1, sizeof device->flash, file);
    int closed = fclose(file);
    return written == sizeof device->flash && closed == 0;
}

int boot_save_log(const boot_device *device, const char *path)
{
    FILE *file = fopen(path, "w");
    if (file == nullptr)
        return 0;
    for (size_t i = 0; i < device->log_count; i++) {
        const boot_command *command = &device->log[i];
        if (command->letter == 0x1B)
            fprintf(file, "ESC");
        else
            fprintf(file, "%c", command->letter);
        if (command->memory != 0)
            fprintf(file, " %c %u", command->memory, static_cast<unsigned>(command->size));
        fprintf(file, " 0x%04X\n", static_cast<unsigned>(command->address));
    }
    if (device->log_dropped > 0)
        fprintf(file, "... %zu more\n", device->log_dropped);
    return fclose(file) == 0;
}
