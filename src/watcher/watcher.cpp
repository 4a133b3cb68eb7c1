/*
 * Runs the folder watcher: start reads a settings snapshot, compiles the blocklist and wires a
 * debounced notifier to a channel, then run drains batches from that channel until recv yields
 * nothing. Each change batch rereads the settings, so pause, quiet hours and a changed blocklist
 * apply from the next batch on. A change that passes every filter is emitted to the app as JSON
 * and pushed into AppState as an activity flag. spawn_watcher runs all of this on a detached
 * thread whose failures end only in a log line.
 */
#include "src/watcher/watcher.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/clock.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"
#include "platform/text/quoted.hpp"
#include "platform/text/unicode.hpp"

namespace corvane {
namespace {

namespace notify = platform::notify;
// A batch with at least this many changes counts as large, and after one, run returns freed
// memory.
constexpr size_t kLargeBatch = 1024;
// Paths in log lines are quoted and escaped: a file name must not forge a line.
namespace text = platform::text;

// Calls `f` with each component of a Unix path: "/" for the root, then the names. Empty and "."
// names do not count, except a "." that begins a relative path. `f` returns false to stop.
template <class F>
void for_each_component(std::string_view p, F&& f) {
  size_t i = 0;
  if (!p.empty() && p[0] == '/') {
    if (!f(std::string_view("/"))) return;
    i = 1;
  } else if (p == "." || p.starts_with("./")) {
    if (!f(std::string_view("."))) return;
    i = 1;
  }
  while (i < p.size()) {
    size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    std::string_view name = p.substr(i, end - i);
    // The components of "/a//b/./c" are "/", "a", "b" and "c"; those of "./x/." are "." and "x".
    if (!name.empty() && name != "." && !f(name)) return;
    i = end + 1;
  }
}

const char* kind_text(notify::Kind kind) {
  switch (kind) {
    case notify::Kind::create:
      return "create";
    case notify::Kind::modify:
      return "modify";
    case notify::Kind::remove:
      return "remove";
    // Any other kind maps to nullptr, and handle_changes drops such changes.
    default:
      return nullptr;
  }
}

}  // namespace

std::string watch_event_json(const WatchEvent& event) {
  return platform::json_write({{"path", event.path}, {"kind", event.kind}, {"at", event.at}});
}

std::string format_at(std::chrono::system_clock::time_point time) {
  return platform::clock::rfc3339(time, platform::clock::UtcMark::numeric);
}

std::string path_text(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    char32_t cp = 0;
    size_t ill_formed = 0;
    if (size_t n = platform::text::decode_utf8(path.substr(i), cp, &ill_formed)) {
      out.append(path.substr(i, n));
      i += n;
    } else {
      // Each failed decode appends one U+FFFD and skips the ill-formed length that decode_utf8
      // reports, so the text stays UTF-8 for JSON and glob matching.
      out += "\xef\xbf\xbd";  // U+FFFD
      i += ill_formed;
    }
  }
  return out;
}

bool is_hidden(std::string_view path) {
  std::string_view last;
  for_each_component(path, [&](std::string_view c) {
    last = c;
    return true;
  });
  // A root, a leading "." or a ".." is no name.
  if (last.empty() || last == "/" || last == "." || last == "..") return false;
  // "/home/u/.cache" is hidden and "/home/u/.cache/x" is not, because only the last name counts; a
  // name that is not UTF-8 is never hidden.
  return last.front() == '.' && platform::text::is_valid_utf8(last);
}

FolderPrefix::FolderPrefix(std::string_view folder) {
  for_each_component(folder, [&](std::string_view c) {
    parts_.emplace_back(c);
    return true;
  });
}

bool FolderPrefix::contains(std::string_view path) const {
  size_t i = 0;
  bool same = true;
  for_each_component(path, [&](std::string_view c) {
    if (i == parts_.size()) return false;
    if (c != parts_[i]) {
      same = false;
      return false;
    }
    ++i;
    return true;
  });
  // Paths are compared by component, not by string: for the folder "/data/p", both "/data/p/x" and
  // "/data/p" itself are inside, while "/data/p2/x" and "/data" are not.
  return same && i == parts_.size();
}

Watcher::Watcher(platform::AppHandle app, std::shared_ptr<AppState> state, WatcherEnv env)
    : app_(std::move(app)), state_(std::move(state)), env_(std::move(env)) {}

platform::Result<std::unique_ptr<Watcher>> Watcher::start(platform::AppHandle app,
                                                          std::shared_ptr<AppState> state,
                                                          WatcherEnv env) {
  Settings settings = state->settings_snapshot();
  const std::string& folder = settings.watched_dir;
  // An empty watched_dir, like a missing folder below, is not an error: start returns success with
  // no watcher, and run_watcher then returns at once.
  if (folder.empty()) {
    platform::log::info(kWatcherTarget, "watcher: no watched_dir configured — idle");
    return nullptr;
  }
  std::error_code ec;
  auto status = std::filesystem::status(folder, ec);
  if (ec || !std::filesystem::exists(status)) {
    platform::log::warn(kWatcherTarget, "watcher: configured path does not exist: {}",
                        text::quoted(folder));
    return nullptr;
  }

  auto blocklist = compile_blocklist(settings.blocklist);
  // Only failures after the folder check are errors: the blocklist, the notifier and the watch
  // call.
  if (!blocklist) return std::unexpected(std::move(blocklist.error()).context("compile blocklist"));

  auto [sender, receiver] = platform::make_channel<notify::Batch>();
  auto notifier =
      env.make_notifier(notify::Options{std::chrono::milliseconds(WATCH_DEBOUNCE_MS), std::nullopt},
                        std::move(sender));
  if (!notifier) return std::unexpected(std::move(notifier.error()).context("init debouncer"));
  if (auto r = (*notifier)->watch(folder); !r) {
    notifier->reset();
    return std::unexpected(std::move(r.error()).context("watch " + text::quoted(folder)));
  }
  platform::log::info(kWatcherTarget, "watcher: watching {} (debounce={}ms)", text::quoted(folder),
                      WATCH_DEBOUNCE_MS);

  std::unique_ptr<Watcher> w(new Watcher(std::move(app), std::move(state), std::move(env)));
  // The start patterns are kept so that handle_changes can tell whether the saved list has changed
  // since.
  w->start_patterns_ = std::move(settings.blocklist);
  w->start_blocklist_ = std::move(*blocklist);
  // The prefix is built from the folder's absolute form, not from watched_dir as written.
  w->folder_.emplace(notify::absolute_path(folder));
  w->batches_ = std::move(receiver);
  w->notifier_ = std::move(*notifier);
  return w;
}

void Watcher::run() {
  while (auto batch = batches_.recv()) {
    auto* changes = std::get_if<std::vector<notify::Event>>(&*batch);
    // The size is read before handle, and the batch is freed before memory is released, so the
    // release comes after the burst's allocations are gone.
    bool large = changes && changes->size() >= kLargeBatch;
    handle(*batch);
    batch.reset();
    // A burst's changes are freed by now: give the memory back instead of keeping its peak.
    if (large) platform::release_free_memory();
  }
  // The notifier is dropped only once recv yields nothing.
  notifier_.reset();
}

void Watcher::handle(const notify::Batch& batch) {
  if (auto* errors = std::get_if<std::vector<platform::Error>>(&batch)) {
    for (const auto& e : *errors)
      platform::log::warn(kWatcherTarget, "watcher: notify error: {}", e.chain());
    return;
  }
  handle_changes(std::get<std::vector<notify::Event>>(batch));
}

void Watcher::handle_changes(const std::vector<notify::Event>& events) {
  Settings settings = state_->settings_snapshot();
  if (settings.paused) return;
  auto quiet_start = parse_hhmm(settings.quiet_hours_start);
  auto quiet_end = parse_hhmm(settings.quiet_hours_end);
  // Quiet hours apply only when both times parse, and the current minute is taken in UTC.
  if (quiet_start && quiet_end &&
      in_quiet_hours(*quiet_start, *quiet_end, platform::clock::utc_minute_of_day(env_.now())))
    return;

  Blocklist blocklist = start_blocklist_;
  // While the saved list differs from the start list, it is recompiled on every batch.
  if (settings.blocklist != start_patterns_) {
    // A list saved later that does not compile leaves the start list in force.
    if (auto changed = compile_blocklist(settings.blocklist)) blocklist = std::move(*changed);
  }

  for (const auto& change : events) {
    if (change.paths.empty()) continue;
    const char* kind = kind_text(change.kind);
    if (!kind) continue;
    // Only the first path of a change is looked at. The blocklist sees the U+FFFD-repaired text,
    // while the folder test sees the raw path.
    const std::string& path = change.paths.front();
    if (is_hidden(path)) continue;
    std::string text = path_text(path);
    if (blocklist_matches(*blocklist, text)) continue;
    if (!folder_->contains(path)) continue;

    // The timestamp is taken for each event from env_.now, not once per batch.
    WatchEvent event{std::move(text), kind, format_at(env_.now())};
    if (platform::log::enabled(kWatcherTarget, platform::log::Level::debug))
      platform::log::debug(kWatcherTarget, "watcher: {} {} ({})", event.kind,
                           text::quoted(event.path), event.at);
    (void)app_.emit(kWatchEventName, watch_event_json(event));  // no page listens: ignore
    state_->push_flag(Flag{"activity", "", "", std::move(event.at), std::move(event.path)});
  }
}

platform::Result<> run_watcher(platform::AppHandle app, std::shared_ptr<AppState> state,
                               WatcherEnv env) {
  auto watcher = Watcher::start(std::move(app), std::move(state), std::move(env));
  if (!watcher) return std::unexpected(std::move(watcher.error()));
  // A null watcher means idle, and the call returns success without running.
  if (*watcher) (*watcher)->run();
  return {};
}

void watcher_thread(platform::AppHandle app, std::shared_ptr<AppState> state, WatcherEnv env) {
  auto r = run_watcher(std::move(app), std::move(state), std::move(env));
  if (!r)
    platform::log::error(kWatcherTarget, "watcher: terminated with error: {}", r.error().chain());
}

platform::Result<> spawn_watcher(platform::AppHandle app, std::shared_ptr<AppState> state) {
  try {
    std::thread([app = std::move(app), state = std::move(state)]() mutable {
      watcher_thread(std::move(app), std::move(state));
    }).detach();
  } catch (const std::system_error& e) {
    // A thread that cannot be started surfaces as std::system_error, and its code becomes the
    // returned error.
    return std::unexpected(platform::os_error(e.code().value()).context("failed to spawn thread"));
  }
  return {};
}

}  // namespace corvane
