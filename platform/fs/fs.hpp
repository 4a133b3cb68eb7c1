// The one file seam of the platform: the user's XDG folders, creating folders, reading a small
// regular file and replacing a file atomically. Every open here is non-blocking and accepts only
// regular files, so a FIFO, a device or a folder at a name is a clear error, never a wait, and no
// read is larger than its cap. Errors read as the system's message and " (os error N)", or say
// what stands at the name instead of a regular file.
//
// Stateless functions: any thread, any number of processes (writers of one folder take turns).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.hpp"

namespace platform::fs {

using Path = std::filesystem::path;

// Owns one open file descriptor and closes it when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports what close says (a late write error on some file systems).
  Result<> close();

 private:
  int fd_ = -1;
};

// The user's configuration folder: $XDG_CONFIG_HOME when it is set and absolute, else
// $HOME/.config; neither: "could not resolve OS config dir".
Result<Path> config_home();
// The same rule for data ($XDG_DATA_HOME, else $HOME/.local/share) and cache ($XDG_CACHE_HOME,
// else $HOME/.cache); nothing when neither variable is usable.
std::optional<Path> data_home();
std::optional<Path> cache_home();

// Folders this seam creates are private to the user, as the XDG folders ask.
inline constexpr mode_t kFolderMode = 0700;
// Files it writes, too.
inline constexpr mode_t kFileMode = 0600;

// mkdir -p: a folder that exists already (or that another process creates meanwhile) is success,
// whatever its mode; otherwise the error of the step that failed.
Result<> create_dir_all(const Path& folder);

// Well above any settings or desktop entry file, well below what could hurt the machine.
inline constexpr std::size_t kMaxReadSize = std::size_t{64} << 20;

// The whole content of the regular file at `path` (symbolic links are followed), or nothing when
// no file is there (the path or one of its folders does not exist). A file larger than `max`
// bytes is "File too large (os error 27)"; a folder is "Is a directory (os error 21)"; a FIFO,
// a device or a socket is refused by name and kind.
Result<std::optional<std::string>> read_regular_file(const Path& path,
                                                     std::size_t max = kMaxReadSize);

// The temporary file beside `path` that write_atomically uses: `path` with ".tmp" appended.
Path temporary_path(const Path& path);

// Replaces `path` with `text` so that readers see the old or the new content in full: a new
// temporary file of our own (a leftover regular file or symbolic link at its name is removed
// first; anything else there is an error), mode 0600, written and flushed to disk, renamed over
// `path`, and the folder flushed. A file outside the folder is never written through a link.
// Writers of one folder (in any process) take turns under a lock on it, waiting a second at
// most; in a folder they may write but not read (mode 0300) the lock is a regular file beside
// `path`, `path` with ".lock" appended, which stays. When the rename fails the temporary file
// stays, holding the complete text.
Result<> write_atomically(const Path& path, std::string_view text);

}  // namespace platform::fs
