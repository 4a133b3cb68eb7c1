#include "platform/fs/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace platform::fs {
namespace {

std::unexpected<Error> os_failure(int err) {
  return std::unexpected(os_error(err));
}

// $NAME when it is set and absolute, else $HOME joined with `fallback` when HOME is absolute.
std::optional<Path> xdg_folder(const char* name, const char* fallback) {
  if (const char* v = std::getenv(name); v && v[0] == '/') return Path(v);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return Path(home) / fallback;
  return std::nullopt;
}

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of another kind";
}

// Success for a regular file; the error to report for anything else at `path`.
Result<> regular_only(const Path& path, mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return os_failure(EISDIR);
  return fail(fmt::format("{} is {}, not a regular file", path.filename().string(), kind_of(mode)));
}

bool is_dir(const Path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Clears the name for a new file of ours: an earlier save's leftover (or a link someone put
// there) goes; a folder, FIFO, device or socket is not ours to remove.
Result<> clear_temporary(const Path& tmp) {
  struct stat st;
  if (::lstat(tmp.c_str(), &st) != 0) return errno == ENOENT ? Result<>{} : os_failure(errno);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return regular_only(tmp, st.st_mode);
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
  return {};
}

// The temporary file, complete and on disk before anything else happens.
Result<> write_new_file(const Path& tmp, std::string_view text) {
  // O_EXCL|O_NOFOLLOW: a name that came back meanwhile is an error, never a file we write into.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               kFileMode));
  if (!fd) return os_failure(errno);
  // The umask may have taken bits away; some file systems have no modes at all.
  (void)::fchmod(fd.get(), kFileMode);
  if (auto r = write_all(fd.get(), text); !r) return r;
  if (::fsync(fd.get()) != 0) return os_failure(errno);
  return fd.close();
}

// Takes an exclusive lock on `fd`. A writer that keeps the lock longer than a moment is an
// error, never a wait without end.
Result<> take_turn(int fd) {
  using namespace std::chrono_literals;
  const auto give_up = std::chrono::steady_clock::now() + 1s;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up)
      return os_failure(errno);
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

// The lock file beside `path`, created when missing: only a regular file, never a link
// followed, never a FIFO or device opened or waited on.
Result<Fd> open_lock_file(const Path& path) {
  Path name = path;
  name += ".lock";
  // Look before opening: opening a device can have effects of its own.
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0) {
    if (auto r = regular_only(name, st.st_mode); !r) return std::unexpected(std::move(r.error()));
  } else if (errno != ENOENT) {
    return os_failure(errno);
  }
  Fd fd(::open(name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               kFileMode));
  if (!fd) return os_failure(errno);
  // Whatever was swapped in since the look.
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (auto r = regular_only(name, st.st_mode); !r) return std::unexpected(std::move(r.error()));
  return fd;
}

// Held while a writer replaces a file, so that two writers of one folder (two instances of a
// program) take turns instead of removing or renaming each other's temporary file.
struct Turn {
  Fd lock;
  bool on_folder = false;  // the lock is the folder itself, open for reading
};

// The folder itself is the lock, and nothing is added to it. A folder the writer may enter
// and write but not read (mode 0300) cannot be opened: there every writer (of the same user)
// locks "<name>.lock" beside `path` instead. That file stays: removing it would let a writer
// lock a name that another one has just replaced.
Result<Turn> take_folder_turn(const Path& path) {
  const Path folder = path.parent_path();
  Turn turn;
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    turn = Turn{Fd(fd), true};
  } else {
    if (errno != EACCES) return os_failure(errno);
    auto file = open_lock_file(path);
    if (!file) return std::unexpected(std::move(file.error()));
    turn.lock = std::move(*file);
  }
  if (auto r = take_turn(turn.lock.get()); !r) return std::unexpected(std::move(r.error()));
  return turn;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<> Fd::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return os_failure(errno);
  return {};
}

Result<Path> config_home() {
  if (auto folder = xdg_folder("XDG_CONFIG_HOME", ".config")) return *folder;
  return fail("could not resolve OS config dir");
}

std::optional<Path> data_home() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<Path> cache_home() {
  return xdg_folder("XDG_CACHE_HOME", ".cache");
}

Result<> create_dir_all(const Path& folder) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), kFolderMode) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(folder)) return {};
    return os_failure(err);
  }
  if (!folder.has_relative_path() || folder.parent_path() == folder) return os_failure(err);
  if (auto parent = create_dir_all(folder.parent_path()); !parent) return parent;
  if (::mkdir(folder.c_str(), kFolderMode) == 0) return {};
  err = errno;
  if (is_dir(folder)) return {};
  return os_failure(err);
}

Result<std::optional<std::string>> read_regular_file(const Path& path, std::size_t max) {
  // Look before opening: opening a FIFO or a device can block or have effects of its own.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return os_failure(errno);
  }
  if (auto r = regular_only(path, st.st_mode); !r) return std::unexpected(std::move(r.error()));
  // O_NONBLOCK: whatever was swapped in since the look must not hang us either.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return os_failure(errno);
  }
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (auto r = regular_only(path, st.st_mode); !r) return std::unexpected(std::move(r.error()));
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max) return os_failure(EFBIG);

  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  // The file may grow while it is read, and some files report no size: the cap holds anyway.
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > max) return os_failure(EFBIG);
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

Path temporary_path(const Path& path) {
  Path tmp = path;
  tmp += ".tmp";
  return tmp;
}

Result<> write_atomically(const Path& path, std::string_view text) {
  const Path tmp = temporary_path(path);
  auto turn = take_folder_turn(path);
  if (!turn) return std::unexpected(std::move(turn.error()));
  if (auto r = clear_temporary(tmp); !r) return r;
  if (auto r = write_new_file(tmp, text); !r) return r;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return os_failure(errno);
  // Makes the rename itself survive a power loss. Best effort: the new text is already in place
  // for every reader, some file systems cannot flush a folder, and a folder that cannot be
  // opened cannot be flushed.
  if (turn->on_folder) (void)::fsync(turn->lock.get());
  return {};
}

}  // namespace platform::fs
