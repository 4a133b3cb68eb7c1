#include "platform/facilities/autostart.hpp"

#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>

#include "platform/facilities/call_args.hpp"
#include "platform/facilities/manifests.hpp"
#include "platform/fs/fs.hpp"

namespace platform::facilities {

namespace fs = std::filesystem;

namespace {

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

// Why no desktop entry can start the program at `path`, or nothing.
std::optional<std::string> unusable_program_path(std::string_view path) {
  if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr))
    return "autostart: the program's path is not valid UTF-8, so no desktop entry can name it";
  if (std::any_of(path.begin(), path.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return "autostart: the program's path holds control characters, so no desktop entry can name "
           "it";
  // The loader looks for the program under its Exec word before field codes are expanded, so
  // "%%" names a file that does not exist.
  if (path.find('%') != std::string_view::npos)
    return "autostart: the program's path holds '%', which the desktop's entry loader does not "
           "accept";
  return std::nullopt;
}

// Whether two paths name the same file (the entry may name the program through a link).
bool same_file(const char* a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a, &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return b == a;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// In force as the desktop session reads an entry: GLib's loader takes it, it is neither hidden
// nor switched off, and its Exec starts `program`.
bool entry_in_force(std::string_view text, const std::string& program) {
  g_autoptr(GKeyFile) keys = g_key_file_new();
  if (!g_key_file_load_from_data(keys, text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return false;
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_keyfile(keys);
  if (!info || g_desktop_app_info_get_is_hidden(info)) return false;
  g_autoptr(GError) err = nullptr;
  const gboolean enabled =
      g_key_file_get_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, "X-GNOME-Autostart-enabled", &err);
  // Absent or not a boolean: the desktops that read it start the entry.
  if (!err && !enabled) return false;
  const char* commandline = g_app_info_get_commandline(G_APP_INFO(info));
  if (!commandline) return false;
  int argc = 0;
  g_auto(GStrv) argv = nullptr;
  if (!g_shell_parse_argv(commandline, &argc, &argv, nullptr)) return false;
  g_autofree char* found = g_find_program_in_path(argv[0]);
  return found && same_file(found, program);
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

Autostart::Autostart(std::vector<std::string> launch_args, std::string name, std::string program)
    : args_(std::move(launch_args)),
      name_(std::move(name)),
      display_name_(name_),
      program_(std::move(program)) {}

Result<const acl::PluginManifest*> Autostart::manifest() const {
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
  auto base = platform::fs::config_home();
  if (!base) return std::unexpected(std::move(base.error()));
  return *base / "autostart" / (name_ + ".desktop");
}

Result<std::string> Autostart::program() const {
  if (!program_.empty()) return program_;
  return program_path();
}

Result<std::string> Autostart::entry_text() const {
  auto program = this->program();
  if (!program) return std::unexpected(program.error());
  if (auto why = unusable_program_path(*program)) return fail(*why);
  std::string exec = desktop_exec_arg(*program);
  for (const auto& a : args_) exec += ' ' + desktop_exec_arg(a);
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << escape_value(display_name_.empty() ? name_ : display_name_) << "\n"
      << "Exec=" << escape_value(exec) << "\n"
      << "X-GNOME-Autostart-enabled=true\n";
  // What the session would make of it, before anything is written.
  if (!entry_in_force(out.str(), *program))
    return fail("autostart: the desktop would not start this program from its entry");
  return out.str();
}

Result<bool> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto text = platform::fs::read_regular_file(*path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return false;  // no entry, or no folder for one
  auto program = this->program();
  if (!program) return std::unexpected(program.error());
  return entry_in_force(**text, *program);
}

Result<> Autostart::enable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto text = entry_text();
  if (!text) return std::unexpected(text.error());
  if (auto r = platform::fs::create_dir_all(path->parent_path()); !r) return r;
  return platform::fs::write_atomically(*path, *text);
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
