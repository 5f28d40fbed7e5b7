#include "atomic_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Anything at the path, a symlink to nothing included.
bool atomic_file_exists(const char *target)
{
    struct stat st;
    return lstat(target, &st) == 0;
}

bool atomic_file_same(const char *a, const char *b)
{
    struct stat sa;
    struct stat sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The temporary file that a stop signal removes. The conversions that write
// into it run inside format modules that know nothing of signals, for
// minutes on a long tape, in one call: a flag would only be seen at their
// end. So the handler removes the one name registered here itself, with
// unlinkat, which is safe in a signal handler, and lets the signal end the
// program as it would have.
char atomic_file_watched[PATH_MAX];
int atomic_file_watched_dir = AT_FDCWD;
volatile sig_atomic_t atomic_file_watching = 0;
bool atomic_file_handlers_set = false;

// The temporary files, as many as there are, whose names begin with a
// prefix in a directory: files written one by one and placed later.
char atomic_file_prefix[64];
int atomic_file_prefix_dir = AT_FDCWD;
volatile sig_atomic_t atomic_file_watching_prefix = 0;

bool atomic_file_has_prefix(const char *name)
{
    for (size_t i = 0; atomic_file_prefix[i] != '\0'; ++i)
        if (name[i] != atomic_file_prefix[i])
            return false;
    return true;
}

// Removes the directory's files of the prefix, reading the directory with
// the bare system call (no allocation: safe in a signal handler). A pass
// that removed any is followed by another, removing having shifted what
// the reading had not reached yet.
void atomic_file_remove_prefixed()
{
    const int fd = openat(atomic_file_prefix_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(8) static char entries[4096];
    for (int pass = 0; pass < 8; ++pass) {
        bool removed = false;
        long n;
        while ((n = syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0) {
            for (long at = 0; at < n;) {
                // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
                unsigned short length;
                memcpy(&length, entries + at + 16, sizeof length);
                const char *name = entries + at + 19;
                if (atomic_file_has_prefix(name) && unlinkat(atomic_file_prefix_dir, name, 0) == 0)
                    removed = true;
                at += length;
            }
        }
        if (!removed || lseek(fd, 0, SEEK_SET) != 0)
            break;
    }
    close(fd);
}

const int atomic_file_stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

extern "C" void atomic_file_on_stop(int signo)
{
    int saved = errno;
    if (atomic_file_watching != 0)
        unlinkat(atomic_file_watched_dir, atomic_file_watched, 0);
    if (atomic_file_watching_prefix != 0)
        atomic_file_remove_prefixed();
    errno = saved;
    // SA_RESETHAND has put the default action back; the signal stays
    // blocked until the handler returns, and then ends the program.
    raise(signo);
}

// Catches the stop signals whose action is still the default; one that is
// ignored (nohup) or handled by the program stays so.
void atomic_file_catch_stops()
{
    if (atomic_file_handlers_set)
        return;
    atomic_file_handlers_set = true;
    struct sigaction action = {};
    action.sa_handler = atomic_file_on_stop;
    action.sa_flags = static_cast<int>(SA_RESETHAND);  // an unsigned constant in the headers
    sigemptyset(&action.sa_mask);
    for (int signo : atomic_file_stop_signals) {
        struct sigaction now;
        if (sigaction(signo, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            sigaction(signo, &action, nullptr);
    }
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
        const atomic_file_stops_held held;
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file->temp = name;
            atomic_file_watch(AT_FDCWD, name.c_str());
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

bool atomic_file_refuse(atomic_file *file, atomic_file_refusal refusal)
{
    file->refusal = refusal;
    file->error = refusal == atomic_file_refusal::exists ? EEXIST : EINVAL;
    return false;
}

// With the file it replaces, the output keeps that file's mode (through a
// symlink, the mode of the file it points to).
void atomic_file_keep_mode(const atomic_file *file)
{
    struct stat st;
    if (stat(file->target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)fchmod(fileno(file->stream), st.st_mode & 07777);
}

// Standard output is flushed, not closed: the program checks and closes it
// at its end.
bool atomic_file_commit_stdout(atomic_file *file)
{
    file->stream = nullptr;
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout))
        return atomic_file_fail(file, errno);
    return true;
}

// Gives the finished temporary file the target's name.
bool atomic_file_take_name(atomic_file *file)
{
    if (file->replace) {
        if (rename(file->temp.c_str(), file->target.c_str()) != 0)
            return atomic_file_fail(file, errno);
    } else {
        int error = atomic_file_place(AT_FDCWD, file->temp.c_str(), file->target.c_str());
        if (error != 0) {
            if (error == EEXIST)
                file->refusal = atomic_file_refusal::exists;
            return atomic_file_fail(file, error);
        }
    }
    atomic_file_forget();
    file->temp.clear();
    return true;
}

}  // namespace

bool atomic_file_open(atomic_file *file, const char *target, const atomic_file_rules &rules)
{
    file->stream = nullptr;
    file->target = target;
    file->temp.clear();
    file->error = 0;
    file->refusal = atomic_file_refusal::none;
    file->replace = rules.replace;
    file->to_stdout = false;
    if (strcmp(target, "-") == 0) {
        if (!rules.standard_output)
            return atomic_file_refuse(file, atomic_file_refusal::no_standard_output);
        file->stream = stdout;
        file->to_stdout = true;
        return true;
    }
    if (rules.input != nullptr && atomic_file_same(rules.input, target))
        return atomic_file_refuse(file, atomic_file_refusal::is_input);
    if (atomic_file_is_special(target)) {
        if (!rules.write_special)
            return atomic_file_refuse(file, atomic_file_refusal::not_regular);
        file->stream = fopen(target, "wb");
        file->error = file->stream == nullptr ? errno : 0;
        return file->stream != nullptr;
    }
    if (!rules.replace && atomic_file_exists(target))
        return atomic_file_refuse(file, atomic_file_refusal::exists);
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
    if (file->to_stdout)
        return atomic_file_commit_stdout(file);
    errno = 0;
    if (fflush(file->stream) != 0 || ferror(file->stream))
        return atomic_file_fail(file, errno);
    if (!file->temp.empty() && file->replace)
        atomic_file_keep_mode(file);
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
    return atomic_file_take_name(file);
}

void atomic_file_discard(atomic_file *file)
{
    if (file->stream != nullptr && !file->to_stdout)
        fclose(file->stream);
    file->stream = nullptr;
    if (!file->temp.empty()) {
        unlink(file->temp.c_str());
        atomic_file_forget();
        file->temp.clear();
    }
}

const char *atomic_file_refusal_text(atomic_file_refusal refusal)
{
    switch (refusal) {
    case atomic_file_refusal::exists:
        return "exists; use --force to replace it";
    case atomic_file_refusal::not_regular:
        return "exists and is not a regular file; use --force to write into it";
    case atomic_file_refusal::is_input:
        return "the output would overwrite the input";
    case atomic_file_refusal::no_standard_output:
        return "this output cannot go to standard output; give a file";
    case atomic_file_refusal::none:
        break;
    }
    return "refused";
}

int atomic_file_place(int dir, const char *name_from, const char *name_to)
{
    if (renameat2(dir, name_from, dir, name_to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system without the flag: a second name, which link gives only
    // while it is free, then the temporary one goes.
    if (linkat(dir, name_from, dir, name_to, 0) != 0)
        return errno;
    unlinkat(dir, name_from, 0);
    return 0;
}

void atomic_file_watch(int dir, const char *name)
{
    atomic_file_catch_stops();
    atomic_file_watching = 0;
    atomic_file_watched_dir = dir;
    snprintf(atomic_file_watched, sizeof atomic_file_watched, "%s", name);
    atomic_file_watching = 1;
}

void atomic_file_forget()
{
    atomic_file_watching = 0;
}

atomic_file_stops_held::atomic_file_stops_held()
{
    atomic_file_catch_stops();
    sigset_t stops;
    sigemptyset(&stops);
    for (int signo : atomic_file_stop_signals)
        sigaddset(&stops, signo);
    sigprocmask(SIG_BLOCK, &stops, &before_);
}

atomic_file_stops_held::~atomic_file_stops_held()
{
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void atomic_file_watch_prefix(int dir, const char *prefix)
{
    atomic_file_catch_stops();
    atomic_file_watching_prefix = 0;
    atomic_file_prefix_dir = dir;
    snprintf(atomic_file_prefix, sizeof atomic_file_prefix, "%s", prefix);
    atomic_file_watching_prefix = atomic_file_prefix[0] != '\0' ? 1 : 0;
}

void atomic_file_forget_prefix()
{
    atomic_file_watching_prefix = 0;
}
