#include "platform/facilities/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/facilities/call_args.hpp"
#include "platform/facilities/manifests.hpp"

namespace platform::facilities {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The escapes of a desktop entry's string values.
std::string escape_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<std::string> program_path() {
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return std::unexpected(os_error(errno));
  if (static_cast<size_t>(n) == buf.size()) return std::unexpected(os_error(ENAMETOOLONG));
  buf.resize(static_cast<size_t>(n));
  // A program replaced on disk while running (an update) reads as "… (deleted)"; the entry must
  // name the file that will exist at the next login.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) {
    std::string stripped = buf.substr(0, buf.size() - kDeleted.size());
    if (access(stripped.c_str(), X_OK) == 0) return stripped;
  }
  return buf;
}

// mkdir -p with the system's error of the step that failed.
Result<> create_dir_all(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (mkdir(partial.c_str(), 0755) == 0) continue;
    const int err = errno;
    struct stat st;
    if (err == EEXIST && stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(os_error(err));
  }
  return {};
}

// Writes `text` to a temporary file beside `path`, flushes it and renames it over `path`.
Result<> write_atomically(const fs::path& path, std::string_view text) {
  fs::path tmp = path;
  tmp += ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto fail_with = [&](int err) {
    close(fd);
    unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  };
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail_with(errno);
  if (close(fd) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    unlink(tmp.c_str());
    return std::unexpected(os_error(err));
  }
  return {};
}

// Whether an existing entry is switched off by the user or the desktop.
bool entry_switched_off(std::istream& in) {
  bool in_main_group = false;
  for (std::string line; std::getline(in, line);) {
    const std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      in_main_group = l == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view k = trim(l.substr(0, eq));
    const std::string_view v = trim(l.substr(eq + 1));
    if (k == "Hidden" && v == "true") return true;
    if (k == "X-GNOME-Autostart-enabled" && v == "false") return true;
  }
  return false;
}

}  // namespace

std::string desktop_exec_arg(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";  // a lone % would start a field code
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

Autostart::Autostart(std::vector<std::string> launch_args, std::string name)
    : args_(std::move(launch_args)), name_(std::move(name)), display_name_(name_) {}

const acl::PluginManifest& Autostart::manifest() const {
  return facilities::manifest("autostart");
}

void Autostart::setup(const AppHandle& app) {
  const auto& config = app.context().config;
  if (name_.empty()) name_ = config.identifier;
  display_name_ = config.product_name.empty() ? name_ : config.product_name;
}

Result<fs::path> Autostart::entry_path() const {
  if (name_.empty() || name_ == "." || name_ == ".." || name_.find('/') != std::string::npos)
    return fail("autostart: the application has no usable name for its entry");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  fs::path base;
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (home && *home && fs::path(home).is_absolute()) {
    base = fs::path(home) / ".config";
  } else {
    return fail("could not resolve OS config dir");
  }
  return base / "autostart" / (name_ + ".desktop");
}

Result<std::string> Autostart::entry_text() const {
  auto program = program_path();
  if (!program) return std::unexpected(program.error());
  std::string exec = desktop_exec_arg(*program);
  for (const auto& a : args_) exec += ' ' + desktop_exec_arg(a);
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << escape_value(display_name_.empty() ? name_ : display_name_) << "\n"
      << "Exec=" << escape_value(exec) << "\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
}

Result<bool> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No entry, or no folder for one: not in force.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(os_error(errno));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return std::unexpected(os_error(err));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  std::istringstream in(text);
  return !entry_switched_off(in);
}

Result<> Autostart::enable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto text = entry_text();
  if (!text) return std::unexpected(text.error());
  if (auto r = create_dir_all(path->parent_path()); !r) return r;
  return write_atomically(*path, *text);
}

Result<> Autostart::disable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  if (unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return std::unexpected(os_error(errno));
  return {};
}

void Autostart::handle(std::string_view command, Invoke& call) {
  if (command == "is_enabled") {
    auto r = is_enabled();
    if (!r) return call.responder.reject(r.error().message());
    return call.responder.resolve(*r ? "true" : "false");
  }
  Result<> r;
  if (command == "enable") {
    r = enable();
  } else if (command == "disable") {
    r = disable();
  } else {
    return call.responder.reject(not_supported_text(key(), command));
  }
  if (!r) return call.responder.reject(r.error().message());
  call.responder.resolve("null");
}

}  // namespace platform::facilities
