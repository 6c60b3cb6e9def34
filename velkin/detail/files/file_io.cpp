// Whole-file reading and writing for load and save, on POSIX descriptors.
#include "velkin/detail/files/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velkin::detail {

namespace {

// Owns an open file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Some file systems report a failed write only when the file is closed.
    bool close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// Runs a system call again for as long as signals interrupt it.
template <class Call>
auto retrying(const Interruption_check& interrupted, Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
        if (interrupted) interrupted();
    }
}

int open_file(const Interruption_check& interrupted, int dir, const char* name, int flags,
              mode_t mode = 0) {
    return retrying(interrupted,
                    [&] { return ::openat(dir, name, flags | O_CLOEXEC | O_NOCTTY, mode); });
}

bool write_all(int fd, const std::string& text, const Interruption_check& interrupted) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = retrying(interrupted, [&] { return ::write(fd, data, left); });
        if (n <= 0) return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the end of the file into `text`; `expected` is the size the
// file is thought to have.
bool read_all(int fd, std::size_t expected, std::string& text,
              const Interruption_check& interrupted) {
    constexpr std::size_t least_growth = 1 << 16;
    std::size_t used = 0;
    text.resize(expected + 1);  // the extra byte sees the end without another pass
    for (;;) {
        if (used == text.size()) text.resize(used + std::max(used, least_growth));
        ssize_t n =
            retrying(interrupted, [&] { return ::read(fd, &text[used], text.size() - used); });
        if (n < 0) return false;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    return true;
}

// The directory part of a path, with its final slash ("" for none), and the
// name after it.
std::pair<std::string, std::string> split_path(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

bool read_link(const std::string& path, std::string& content) {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlink(path.c_str(), &buffer[0], buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            content = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Follows the chain of symbolic links starting at `path` to the file it ends
// at, which need not exist: a dangling link names the file to create, as
// open(path, "w") would. False for a loop or a link that cannot be read.
bool resolve_links(std::string path, std::string& target) {
    constexpr int most_links = 40;  // as the kernel follows
    for (int followed = 0; followed <= most_links; ++followed) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = std::move(path);
            return true;
        }
        std::string link;
        if (!read_link(path, link) || link.empty()) return false;
        path = link[0] == '/' ? link : split_path(path).first + link;
    }
    return false;
}

// A short name for a file beside the target, whatever the length of the
// target's own name. O_EXCL makes it safe; the tag only avoids collisions.
std::string temporary_name() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = static_cast<std::uint64_t>(
                          std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (static_cast<std::uint64_t>(::getpid()) << 40) ^
                      (counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;  // splitmix64 finaliser
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    std::string name = ".velkin-";
    for (int i = 0; i < 8; ++i, x >>= 6) name += digits[x & 63];
    return name;
}

// A new file in a directory, removed again unless it is renamed into place.
class Temporary_file {
public:
    // The file is created with `mode` (to which the umask applies); it stays
    // unmade when `dir` has no room for it.
    Temporary_file(int dir, mode_t mode, const Interruption_check& interrupted)
        : dir_(dir), file_(create(dir, mode, interrupted, name_)) {}
    Temporary_file(const Temporary_file&) = delete;
    Temporary_file& operator=(const Temporary_file&) = delete;
    ~Temporary_file() {
        if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
    }
    bool made() const noexcept { return !name_.empty(); }
    int fd() const noexcept { return file_.get(); }
    bool close() noexcept { return file_.close(); }
    bool rename_to(const std::string& name) noexcept {
        if (::renameat(dir_, name_.c_str(), dir_, name.c_str()) != 0) return false;
        name_.clear();
        return true;
    }

private:
    static int create(int dir, mode_t mode, const Interruption_check& interrupted,
                      std::string& name) {
        constexpr int attempts = 100;
        for (int i = 0; i < attempts; ++i) {
            std::string tried = temporary_name();
            int fd = open_file(interrupted, dir, tried.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
            if (fd >= 0) {
                name = std::move(tried);
                return fd;
            }
            if (errno != EEXIST) break;
        }
        return -1;
    }

    int dir_;
    std::string name_;  // empty once renamed, or when none could be made
    Descriptor file_;
};

enum class Outcome { written, failed, not_possible };

// Gives the new file the old one's owner and group where the process may:
// a plain user can keep at most a group it belongs to.
void keep_owner(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) == 0) return;
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // The new file stays the saving user's, as after any replacement.
    }
}

// Writes `text` into a new file beside `target` and renames it into place.
// `old` describes the file it replaces, if any: the new file gets its mode
// and owner before any byte of the text is written.
Outcome replace_through_temporary(const std::string& target, const std::string& text,
                                  const struct stat* old, const Interruption_check& interrupted) {
    auto [directory, name] = split_path(target);
    if (name.empty()) return Outcome::failed;
    Descriptor dir(open_file(interrupted, AT_FDCWD, directory.empty() ? "." : directory.c_str(),
                             O_PATH | O_DIRECTORY));
    if (!dir) return Outcome::not_possible;
    // A new file gets what open() would give it: 0666 less the umask.
    Temporary_file temporary(dir.get(), old ? 0600 : 0666, interrupted);
    if (!temporary.made()) return Outcome::not_possible;
    if (old) {
        keep_owner(temporary.fd(), *old);
        if (::fchmod(temporary.fd(), old->st_mode & 07777) != 0) return Outcome::not_possible;
    }
    if (!write_all(temporary.fd(), text, interrupted) || !temporary.close()) return Outcome::failed;
    return temporary.rename_to(name) ? Outcome::written : Outcome::not_possible;
}

// Rewrites an open regular file in place. The room for the new text is
// reserved first, so that a full disk refuses the save before the old
// content is touched.
bool rewrite_in_place(int fd, const std::string& text, const Interruption_check& interrupted) {
    if (!text.empty()) {
        int error;
        while ((error = ::posix_fallocate(fd, 0, static_cast<off_t>(text.size()))) == EINTR) {
            if (interrupted) interrupted();
        }
        if (error != 0) return false;
    }
    return write_all(fd, text, interrupted) &&
           ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

}  // namespace

void check_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
}

bool read_file(const std::string& path, std::string& text, const Interruption_check& interrupted) {
    check_path(path);
    Descriptor file(open_file(interrupted, AT_FDCWD, path.c_str(), O_RDONLY));
    struct stat st;
    if (!file || ::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    std::size_t expected = 0;
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) < text.max_size() / 2)
        expected = static_cast<std::size_t>(st.st_size);
    if (read_all(file.get(), expected, text, interrupted)) return true;
    text.clear();
    return false;
}

namespace {
[[noreturn]] void throw_errno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}
}  // namespace

Input_file::Input_file(const std::string& path, const Interruption_check& interrupted) {
    check_path(path);
    Descriptor file(open_file(interrupted, AT_FDCWD, path.c_str(), O_RDONLY));
    if (!file) throw_errno(errno, "open");
    struct stat st;
    if (::fstat(file.get(), &st) != 0) throw_errno(errno, "fstat");
    if (S_ISDIR(st.st_mode)) throw_errno(EISDIR, "open");
    fd_ = file.release();
}

Input_file::~Input_file() { ::close(fd_); }

std::size_t Input_file::read(char* room, std::size_t size, const Interruption_check& interrupted) {
    ssize_t n = retrying(interrupted, [&] { return ::read(fd_, room, size); });
    if (n < 0) throw_errno(errno, "read");
    return static_cast<std::size_t>(n);
}

bool write_file_replacing(const std::string& path, const std::string& text,
                          const Interruption_check& interrupted) {
    check_path(path);
    std::string target;
    if (path.empty() || !resolve_links(path, target)) return false;
    // Opening the file for writing checks what open(path, "w") checks,
    // without truncating it.
    Descriptor existing(open_file(interrupted, AT_FDCWD, target.c_str(), O_WRONLY));
    if (!existing) {
        return errno == ENOENT &&
               replace_through_temporary(target, text, nullptr, interrupted) == Outcome::written;
    }
    struct stat st;
    if (::fstat(existing.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        return write_all(existing.get(), text, interrupted) && existing.close();
    }
    // Other links to the file would keep the old content: write in place.
    if (st.st_nlink == 1) {
        Outcome outcome = replace_through_temporary(target, text, &st, interrupted);
        if (outcome != Outcome::not_possible) return outcome == Outcome::written;
    }
    return rewrite_in_place(existing.get(), text, interrupted) && existing.close();
}

}  // namespace velkin::detail
