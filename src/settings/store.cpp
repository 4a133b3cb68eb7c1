#include "src/settings/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/log.hpp"
#include "platform/text/quoted.hpp"
#include "platform/text/unicode.hpp"
#include "src/settings/json.hpp"

namespace corvane::settings {
namespace {

namespace fs = std::filesystem;

constexpr char kFolderName[] = "com.kelvard.corvane";
constexpr char kFileName[] = "settings.json";

std::optional<fs::path> config_root() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return fs::path(home) / ".config";
  return std::nullopt;
}

bool is_dir(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: a folder that exists already, or that another process creates meanwhile, is
// success; otherwise the error is mkdir's own.
platform::Result<> create_dir_all(const fs::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(path)) return {};
    return std::unexpected(platform::os_error(err));
  }
  if (!path.has_relative_path() || path.parent_path() == path)
    return std::unexpected(platform::os_error(err));
  if (auto parent = create_dir_all(path.parent_path()); !parent) return parent;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  if (is_dir(path)) return {};
  return std::unexpected(platform::os_error(err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports what close says (a late write error on some file systems).
  platform::Result<> close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(platform::os_error(errno));
    return {};
  }

 private:
  int fd_;
};

// The whole file as UTF-8 text; the error is the file layer's text.
platform::Result<std::string> read_text(const fs::path& path) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang start-up. Regular files ignore it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(platform::os_error(errno));
  std::string text;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!platform::text::is_valid_utf8(text))
    return platform::fail("stream did not contain valid UTF-8");
  return text;
}

platform::Result<> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The temporary file, complete and on disk before anything else happens.
platform::Result<> write_durably(const fs::path& tmp, std::string_view text) {
  // 0600: the settings name the user's folders.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(platform::os_error(errno));
  // A leftover file keeps its old mode through O_TRUNC; some file systems have no modes at all.
  (void)::fchmod(fd.get(), 0600);
  if (auto r = write_all(fd.get(), text); !r) return r;
  if (::fsync(fd.get()) != 0) return std::unexpected(platform::os_error(errno));
  return fd.close();
}

// Makes the rename itself survive a power loss. Best effort: the new text is already in place
// for every reader, and some file systems cannot flush a folder.
void sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

}  // namespace

std::string quoted(const fs::path& path) {
  std::string out;
  platform::text::append_quoted(out, path.native());
  return out;
}

platform::Result<fs::path> settings_path() {
  auto root = config_root();
  if (!root) return platform::fail("could not resolve OS config dir");
  fs::path folder = *root / kFolderName;
  if (auto r = create_dir_all(folder); !r)
    return std::unexpected(std::move(r.error()).context("create_dir_all " + quoted(folder)));
  return folder / kFileName;
}

Settings load() {
  auto path = settings_path();
  if (!path) {
    platform::log::warn(kLogTarget, "settings: cannot resolve path: {}", path.error().message());
    return default_settings();
  }
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return default_settings();  // first start: silent
  auto text = read_text(*path);
  if (!text) {
    platform::log::warn(kLogTarget, "settings: read failed at {}: {}", quoted(*path),
                        text.error().message());
    return default_settings();
  }
  auto settings = settings_from_text(*text);
  if (!settings) {
    platform::log::warn(kLogTarget, "settings: parse failed at {}: {}", quoted(*path),
                        settings.error());
    return default_settings();
  }
  return std::move(*settings);
}

platform::Result<> save(const Settings& settings) {
  auto path = settings_path();
  if (!path) return std::unexpected(std::move(path.error()));
  const std::string text = settings_to_pretty_json(settings);
  fs::path tmp = *path;
  tmp.replace_extension("json.tmp");
  auto written = write_durably(tmp, text);
  if (written && ::rename(tmp.c_str(), path->c_str()) != 0)
    written = std::unexpected(platform::os_error(errno));
  if (!written)
    return std::unexpected(std::move(written.error()).context("write " + quoted(*path)));
  sync_folder(path->parent_path());
  return {};
}

}  // namespace corvane::settings
