#include "sim_tape.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dmp_tap.h"
#include "format/dump_format.h"
#include "format/tape_image.h"

namespace {

// The conversion's buffers: large, so kept out of the stack.
dmp_tap_work sim_tape_work;

bool sim_tape_fail(sim_tape *tape, const char *what, int error)
{
    std::snprintf(tape->error, sizeof tape->error, "%s%s%s", what, error != 0 ? ": " : "",
                  error != 0 ? std::strerror(error) : "");
    return false;
}

// An unnamed file in $TMPDIR (else /tmp), gone with its last descriptor.
int sim_tape_temporary()
{
    const char *dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    return open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
}

// Converts the tape image in `in` into a temporary file; its descriptor, or
// -1 with the reason in tape->error.
int sim_tape_convert(sim_tape *tape, FILE *in)
{
    int fd = sim_tape_temporary();
    if (fd < 0) {
        sim_tape_fail(tape, "cannot make a temporary file for the converted dump", errno);
        return -1;
    }
    FILE *out = fdopen(dup(fd), "wb");
    if (out == nullptr) {
        sim_tape_fail(tape, "cannot write the converted dump", errno);
        close(fd);
        return -1;
    }
    const dmp_tap_options image_own = {-1, -1};
    dmp_tap_totals totals;
    dmp_failure failure = {};
    dmp_result result = dmp_tap_to_dump(in, &image_own, out, &sim_tape_work, &totals, &failure);
    if (std::fclose(out) != 0 && result == DMP_OK) {
        result = DMP_WRITE_ERROR;
        failure.error = errno;
    }
    if (result != DMP_OK) {
        std::snprintf(tape->error, sizeof tape->error, "%s", dmp_failure_text(result, &failure));
        close(fd);
        return -1;
    }
    tape->converted = true;
    return fd;
}

}  // namespace

bool sim_tape_open(sim_tape *tape, const char *path)
{
    FILE *in = std::fopen(path, "rb");
    if (in == nullptr)
        return sim_tape_fail(tape, "cannot open the file", errno);
    char first[12] = {};
    static_assert(sizeof first == dump_signature_size && sizeof first == tape_image_signature_size);
    const size_t got = std::fread(first, 1, sizeof first, in);
    int fd = -1;
    if (got == sizeof first && std::memcmp(first, tape_image_signature, sizeof first) == 0) {
        std::rewind(in);
        fd = sim_tape_convert(tape, in);
    } else if (got == sizeof first && std::memcmp(first, dump_signature, sizeof first) == 0) {
        fd = dup(fileno(in));
        if (fd < 0)
            sim_tape_fail(tape, "cannot read the file", errno);
    } else {
        sim_tape_fail(tape, std::ferror(in) ? "cannot read the file" : "neither a dump nor a tape image",
                      std::ferror(in) ? errno : 0);
    }
    std::fclose(in);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return sim_tape_fail(tape, "cannot read the file", errno);
    }
    tape->size = static_cast<size_t>(st.st_size);
    void *map = mmap(nullptr, tape->size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return sim_tape_fail(tape, "cannot map the file", errno);
    // Read once from start to end: the kernel reads ahead and may drop what
    // went out.
    madvise(map, tape->size, MADV_SEQUENTIAL);
    tape->bytes = static_cast<const unsigned char *>(map);
    tape->released = 0;
    return true;
}

void sim_tape_sent(size_t sent, void *context)
{
    sim_tape *tape = static_cast<sim_tape *>(context);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t upto = sent / page * page;
    if (upto < tape->released)
        tape->released = 0;  // the next session plays the tape again
    if (upto == tape->released)
        return;
    madvise(const_cast<unsigned char *>(tape->bytes) + tape->released, upto - tape->released, MADV_DONTNEED);
    tape->released = upto;
}

void sim_tape_close(sim_tape *tape)
{
    if (tape->bytes != nullptr)
        munmap(const_cast<unsigned char *>(tape->bytes), tape->size);
    tape->bytes = nullptr;
    tape->size = 0;
}
