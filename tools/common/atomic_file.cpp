#include "atomic_file.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names that already exist are skipped; this many are tried before giving up.
constexpr int atomic_file_attempts = 100;
// Bytes of the target's name kept in the temporary name, so that the
// temporary name stays within the 255 bytes a name may have.
constexpr size_t atomic_file_name_kept = 200;

// A target that exists and is not a regular file, through any symlink: a
// device or a pipe, written directly.
bool atomic_file_is_special(const char *target)
{
    struct stat st;
    return stat(target, &st) == 0 && !S_ISREG(st.st_mode);
}

// Six letters and digits; random where the system gives randomness, else
// from the clock, the process and the attempt. O_EXCL makes any name safe.
void atomic_file_suffix(char suffix[7], unsigned attempt)
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long mix = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16) ^
                            (static_cast<unsigned long>(attempt) * 2654435761ul);
        for (unsigned char &b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ul + 1442695040888963407ul;
        }
    }
    for (size_t i = 0; i < sizeof bytes; ++i)
        suffix[i] = digits[bytes[i] % (sizeof digits - 1)];
    suffix[6] = '\0';
}

// "DIR/.NAME.XXXXXX" for the target "DIR/NAME": hidden, in the same
// directory, so that the rename stays within one file system.
std::string atomic_file_temp_name(const std::string &target, unsigned attempt)
{
    size_t slash = target.rfind('/');
    size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    char suffix[7];
    atomic_file_suffix(suffix, attempt);
    return target.substr(0, name_at) + "." + target.substr(name_at, atomic_file_name_kept) + "." + suffix;
}

// Creates the temporary file exclusively, never through a symlink. The mode
// 0666 is reduced by the umask (and any default ACL) as for any new file.
int atomic_file_create(atomic_file *file)
{
    for (unsigned attempt = 0; attempt < atomic_file_attempts; ++attempt) {
        std::string name = atomic_file_temp_name(file->target, attempt);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file->temp = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Records the failure and removes what is left of the output.
bool atomic_file_fail(atomic_file *file, int error)
{
    file->error = error != 0 ? error : EIO;
    atomic_file_discard(file);
    return false;
}

}  // namespace

bool atomic_file_open(atomic_file *file, const char *target)
{
    file->stream = nullptr;
    file->target = target;
    file->temp.clear();
    file->error = 0;
    if (atomic_file_is_special(target)) {
        file->stream = fopen(target, "wb");
        file->error = file->stream == nullptr ? errno : 0;
        return file->stream != nullptr;
    }
    int fd = atomic_file_create(file);
    if (fd < 0) {
        file->error = errno;
        return false;
    }
    file->stream = fdopen(fd, "wb");
    if (file->stream == nullptr) {
        int error = errno;
        close(fd);
        return atomic_file_fail(file, error);
    }
    return true;
}

bool atomic_file_commit(atomic_file *file)
{
    if (file->stream == nullptr)
        return atomic_file_fail(file, EBADF);
    errno = 0;
    if (fflush(file->stream) != 0 || ferror(file->stream))
        return atomic_file_fail(file, errno);
    // The data reaches the disk before the name does, so that a crash leaves
    // the old file or the new one, never an empty one. A file system that
    // cannot sync says EINVAL.
    if (!file->temp.empty() && fsync(fileno(file->stream)) != 0 && errno != EINVAL)
        return atomic_file_fail(file, errno);
    FILE *stream = file->stream;
    file->stream = nullptr;
    if (fclose(stream) != 0)
        return atomic_file_fail(file, errno);
    if (file->temp.empty())
        return true;
    if (rename(file->temp.c_str(), file->target.c_str()) != 0)
        return atomic_file_fail(file, errno);
    file->temp.clear();
    return true;
}

void atomic_file_discard(atomic_file *file)
{
    if (file->stream != nullptr) {
        fclose(file->stream);
        file->stream = nullptr;
    }
    if (!file->temp.empty()) {
        unlink(file->temp.c_str());
        file->temp.clear();
    }
}
