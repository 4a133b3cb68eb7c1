/*
 * Exercises the settings store against a real file system. Each fixture test gets a fresh
 * temporary directory as XDG_CONFIG_HOME and captures every log call, then calls load, save,
 * settings_path and quoted and checks the files, their modes and the messages. load must return
 * defaults with at most one warning on a bad or missing file and must leave that file as it was.
 * save must write the pretty text through a temporary file beside the target, leave mode 0600, and
 * refuse a FIFO or a link in place of its temporary or lock file. Where mode bits matter, the
 * saves run in forked children that first give up root.
 */
#include "src/settings/store.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "platform/log.hpp"
#include "src/settings/json.hpp"

namespace corvane::settings {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  // Reads the whole file as raw bytes, with no line-ending translation.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  // The file is truncated first, so a shorter text never keeps the tail of an older one.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  // Only the pointer to name is kept, so the string must outlive the object; every caller passes a
  // literal or a string that lives longer. A null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Restores the saved copy, or unsets the variable if it was absent before. When several objects
  // cover one variable they must end in reverse order of creation, as locals do.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct Record {
  platform::log::Level level;
  std::string target, message;
};

// A fresh configuration root in XDG_CONFIG_HOME, and every log record captured.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvane-store-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so afterwards the string holds the name of the created
    // directory.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    xdg_.emplace("XDG_CONFIG_HOME", root_.c_str());
    // The capture lambda holds this, so TearDown clears it before the fixture goes away.
    platform::log::set_capture(
        [this](platform::log::Level level, std::string_view target, std::string_view message) {
          logs_.push_back({level, std::string(target), std::string(message)});
        });
  }
  void TearDown() override {
    platform::log::set_capture({});
    xdg_.reset();
    std::error_code ignored;
    // A test may leave the folder at mode 0300, which cannot be listed, so owner rights are added
    // back for remove_all. The folder may not exist, which is why that error is ignored.
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  fs::path folder() const { return root_ / "com.kelvard.corvane"; }
  fs::path file() const { return folder() / "settings.json"; }
  fs::path tmp() const { return folder() / "settings.json.tmp"; }
  fs::path lock() const { return folder() / "settings.json.lock"; }

  // Mode bits bind only a writer that is not root, and these tests run as root too: then the
  // tree goes to an ordinary user, and writer processes become that user (become_writer).
  static constexpr uid_t kWriter = 65534;
  void hand_tree_to_writer() const {
    // Changes owners only when running as root. lchown changes a link itself rather than whatever
    // it points to.
    if (::geteuid() != 0) return;
    ASSERT_EQ(::lchown(root_.c_str(), kWriter, kWriter), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      ASSERT_EQ(::lchown(entry.path().c_str(), kWriter, kWriter), 0) << entry.path();
  }
  // In a child process: false when root could not be left.
  static bool become_writer() {
    if (::geteuid() != 0) return true;
    // Groups are dropped before the user id because once the process is no longer root it cannot
    // change them. The last check confirms that the effective user really changed.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kWriter, kWriter, kWriter) == 0 &&
           ::setresuid(kWriter, kWriter, kWriter) == 0 && ::geteuid() == kWriter;
  }
  // save(s) in a child process run as the writer: "ok" or the error chain.
  std::string save_as_writer(const Settings& s) const {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    // The child sends its result down the pipe and leaves with _exit, which skips the exit
    // handlers and destructors it shares with the parent.
    if (pid == 0) {
      ::close(out[0]);
      std::string said = "could not leave root";
      if (become_writer()) {
        auto r = save(s);
        said = r ? "ok" : r.error().chain();
      }
      (void)!::write(out[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[512];
    // End of input comes only once the child, which then holds the only write end, has exited. A
    // read interrupted by a signal is retried.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // A failed fork ends up here as well: the pipe reads empty at once and pid < 0 gives the
    // failure text. Only a normal exit is required, not any particular exit code.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
      return "writer process failed";
    return said;
  }
  // Builds the quoted form by hand; it agrees with quoted() as long as the temporary path holds
  // nothing that quoted() escapes.
  std::string quoted_file() const { return "\"" + file().string() + "\""; }

  // The one warning logged since the test began.
  std::string single_warning() const {
    EXPECT_EQ(logs_.size(), 1u);
    // On any other count the empty result also makes the caller's comparison fail.
    if (logs_.size() != 1) return "";
    EXPECT_EQ(logs_[0].level, platform::log::Level::warn);
    EXPECT_EQ(logs_[0].target, "corvane_desktop_lib::settings");
    return logs_[0].message;
  }

  Settings custom() const {
    Settings s = default_settings();
    // A quote, a backslash and a line feed make the saved text depend on escaping.
    s.watched_dir = "/home/me/\"quoted\"\\dir\n";
    s.sync_mode = SyncMode::sovereign;
    s.blocklist = {"*.tmp"};
    s.autostart = true;
    return s;
  }

  fs::path root_;
  std::optional<ScopedEnv> xdg_;
  std::vector<Record> logs_;
};

TEST_F(SettingsStore, FirstStartCreatesFolderWritesNothingLogsNothing) {
  // On first start load creates the folder, but it writes no file and logs nothing.
  EXPECT_EQ(load(), default_settings());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(logs_.empty());
  EXPECT_EQ(settings_path(), file());
}

TEST_F(SettingsStore, SaveWritesPrettyTextPrivatelyAndLoadsBack) {
  const Settings s = custom();
  ASSERT_TRUE(save(s).has_value());
  EXPECT_EQ(read_file(file()), settings_to_pretty_json(s));
  // The temporary is renamed over the file, so none is left behind.
  EXPECT_FALSE(fs::exists(tmp()));
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(lock())) << "a folder that can be opened is itself the lock";
  EXPECT_EQ(load(), s);
  EXPECT_TRUE(logs_.empty());
}

TEST_F(SettingsStore, BadFilesGiveDefaultsAndOneWarningAndStayAsTheyWere) {
  const std::string pretty = settings_to_pretty_json(default_settings());
  std::string without_autostart = pretty;
  without_autostart.erase(without_autostart.find(",\n  \"autostart\""),
                          std::string(",\n  \"autostart\": false").size());
  struct Case {
    const char* name;
    std::string content;
    std::string warning;  // after "settings: "
  };
  const Case cases[] = {
      {"missing key", without_autostart,
       "parse failed at " + quoted_file() + ": missing field `autostart` at line 15 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF" + pretty,
       "parse failed at " + quoted_file() + ": expected value at line 1 column 1"},
      {"not UTF-8", "{\"watched_dir\":\"\xC3\x28\"}",
       "read failed at " + quoted_file() + ": stream did not contain valid UTF-8"},
      {"empty", "",
       "parse failed at " + quoted_file() + ": EOF while parsing a value at line 1 column 0"},
  };
  ASSERT_TRUE(fs::create_directories(folder()));
  for (const auto& c : cases) {
    logs_.clear();
    write_file(file(), c.content);
    EXPECT_EQ(load(), default_settings()) << c.name;
    EXPECT_EQ(single_warning(), "settings: " + c.warning) << c.name;
    // A failed load leaves the bad file byte for byte as it was.
    EXPECT_EQ(read_file(file()), c.content) << c.name;
  }
}

TEST_F(SettingsStore, FolderInPlaceOfFileIsAReadFailure) {
  ASSERT_TRUE(fs::create_directories(file()));
  EXPECT_EQ(load(), default_settings());
  // A directory at the file's own name is a read failure that carries the system's error text and
  // number.
  EXPECT_EQ(single_warning(),
            "settings: read failed at " + quoted_file() + ": Is a directory (os error 21)");
}

TEST_F(SettingsStore, FifoAtEitherNameIsRefusedNotWaitedOn) {
  ASSERT_TRUE(fs::create_directories(folder()));
  // Opening a FIFO for reading can block until a writer appears, so load must check the type and
  // refuse it rather than wait.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(load(), default_settings());
  EXPECT_EQ(single_warning(), "settings: read failed at " + quoted_file() +
                                  ": settings.json is a FIFO, not a regular file");
  ASSERT_TRUE(fs::remove(file()));
  ASSERT_EQ(::mkfifo(tmp().c_str(), 0600), 0);
  auto r = save(custom());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(),
            "write " + quoted_file() + ": settings.json.tmp is a FIFO, not a regular file");
  // A save that meets a FIFO at the temporary name fails, leaves the FIFO in place and creates no
  // settings file.
  EXPECT_TRUE(fs::is_fifo(tmp()));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsStore, TenMegabyteUnknownMemberLoads) {
  const Settings s = custom();
  std::string text = settings_to_pretty_json(s);
  // Inserts a 10 MB string member right after the opening brace. It is unknown, so load reads past
  // it and drops it without a warning.
  text.insert(1, "\n  \"notes\": \"" + std::string(10'000'000, 'n') + "\",");
  ASSERT_TRUE(fs::create_directories(folder()));
  write_file(file(), text);
  EXPECT_EQ(load(), s);
  EXPECT_TRUE(logs_.empty());
}

// Also in a folder the writers may enter and write but not list (mode 0300), where they take
// turns on a lock file beside the settings file.
TEST_F(SettingsStore, SavesFromSeveralProcessesAtOnceTakeTurns) {
  constexpr int kWriters = 4, kSaves = 10;
  ASSERT_TRUE(fs::create_directories(folder()));
  hand_tree_to_writer();
  // In the first round the folder can be opened. In the second, at mode 0300, it cannot be opened
  // for reading, and the writers lock a file beside the settings file instead.
  for (const fs::perms mode : {fs::perms(0700), fs::perms(0300)}) {
    SCOPED_TRACE(::testing::Message() << "folder mode " << std::oct << static_cast<int>(mode));
    fs::permissions(folder(), mode);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Exit code 2 marks a child that could not leave root, and 1 marks a save that failed for
        // any reason other than giving up on its turn.
        if (!become_writer()) ::_exit(2);
        int failures = 0;
        for (int i = 0; i < kSaves; ++i) {
          Settings s = custom();
          s.watched_dir = "/writer/" + std::to_string(w) + "/" + std::to_string(i);
          // Neither removes nor renames the other's temporary file. On a machine under heavy
          // load a writer may give up waiting for its turn, and says so.
          if (auto r = save(s); !r && r.error().chain() != "write " + quoted(file()) + ": " +
                                                               platform::os_error_text(EWOULDBLOCK))
            ++failures;
        }
        ::_exit(failures == 0 ? 0 : 1);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Whichever save renamed last decides the content, which must be one writer's whole record and
    // must load without a warning.
    const Settings loaded = load();
    EXPECT_TRUE(logs_.empty());
    EXPECT_TRUE(loaded.watched_dir.starts_with("/writer/")) << loaded.watched_dir;
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));
    EXPECT_FALSE(fs::exists(tmp()));
  }
}

// A folder the writer may not list (mode 0300) cannot be opened to lock it: the writer takes
// its turn on "settings.json.lock" beside the file, which it opens only as a regular file of
// its own, never through a link and never waiting on a FIFO.
TEST_F(SettingsStore, SaveInAFolderItMayNotListLocksAFileBeside) {
  const std::string prefix = "write " + quoted_file() + ": ";
  const fs::path elsewhere = root_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> put_at_lock;
    std::string want;
  };
  // An existing regular lock file, owned by the writer after hand_tree_to_writer, is reused. A
  // FIFO, a link (whether or not its target exists) and a folder are each refused with the exact
  // message.
  const Case cases[] = {
      {"nothing there", [] {}, "ok"},
      {"an earlier save's lock file",
       [&] {
         write_file(lock(), "");
         fs::permissions(lock(), fs::perms(0600));
       },
       "ok"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(lock().c_str(), 0600), 0); },
       prefix + "settings.json.lock is a FIFO, not a regular file"},
      {"link", [&] { fs::create_symlink(elsewhere, lock()); },
       prefix + "settings.json.lock is a symbolic link, not a regular file"},
      {"dangling link elsewhere", [&] { fs::create_symlink(root_ / "none", lock()); },
       prefix + "settings.json.lock is a symbolic link, not a regular file"},
      {"folder", [&] { fs::create_directory(lock()); }, prefix + "Is a directory (os error 21)"},
  };
  ASSERT_TRUE(fs::create_directories(folder()));
  write_file(elsewhere, "theirs");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(folder(), fs::perms::owner_all);
    // Each case starts from an openable folder with no lock, settings file or link target, so
    // nothing one case leaves behind reaches the next; remove_all also removes a folder at the
    // lock name.
    fs::remove_all(lock());
    fs::remove(file());
    fs::remove(root_ / "none");
    c.put_at_lock();
    hand_tree_to_writer();
    // Ownership passes to the writer before the mode is set, so the 0300 bits bind the writer as
    // the folder's owner.
    fs::permissions(folder(), fs::perms(0300));
    const Settings s = custom();
    EXPECT_EQ(save_as_writer(s), c.want);
    EXPECT_FALSE(fs::exists(tmp()));
    // The existing link target is never written, and the missing one is never created.
    EXPECT_EQ(read_file(elsewhere), "theirs");
    EXPECT_FALSE(fs::exists(root_ / "none"));
    // A refused lock stops the save before the settings file appears.
    if (c.want != "ok") {
      EXPECT_FALSE(fs::exists(file()));
      continue;
    }
    EXPECT_EQ(read_file(file()), settings_to_pretty_json(s));
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));
    // After a successful save the lock stays behind as a regular file, not a link, with mode 0600.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock())));
    EXPECT_EQ(fs::status(lock()).permissions(), fs::perms(0600));
  }
}

TEST_F(SettingsStore, ExtraKeysLoadAndAreNotWrittenBack) {
  const Settings s = custom();
  std::string text = settings_to_pretty_json(s);
  // An unknown member with a nested value: load keeps only the known fields, so the next save
  // writes exactly the pretty text of s.
  text.insert(1, "\n  \"theme\": {\"dark\": [true]},");
  ASSERT_TRUE(fs::create_directories(folder()));
  write_file(file(), text);
  EXPECT_EQ(load(), s);
  EXPECT_TRUE(logs_.empty());
  ASSERT_TRUE(save(s).has_value());
  EXPECT_EQ(read_file(file()), settings_to_pretty_json(s));
}

TEST_F(SettingsStore, FailedRenameNamesFinalFileAndKeepsCompleteTemporary) {
  const std::string old_text = settings_to_pretty_json(default_settings());
  // A non-empty folder named "settings.json" cannot be replaced by a rename.
  ASSERT_TRUE(fs::create_directories(file() / "inside"));
  auto r = save(custom());
  ASSERT_FALSE(r.has_value());
  // message() holds only the outermost context; chain() appends the cause after a colon and a
  // space.
  EXPECT_EQ(r.error().message(), "write " + quoted_file());
  EXPECT_EQ(r.error().chain(), "write " + quoted_file() + ": Is a directory (os error 21)");
  // When the rename fails, the temporary still holds the complete new text.
  EXPECT_EQ(read_file(tmp()), settings_to_pretty_json(custom()));
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

TEST_F(SettingsStore, UnwritableTemporaryLeavesFileUnchanged) {
  ASSERT_TRUE(save(default_settings()).has_value());
  // A folder at the temporary name makes the write fail before any rename, so the earlier file
  // stays untouched.
  ASSERT_TRUE(fs::create_directories(tmp()));
  auto r = save(custom());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(), "write " + quoted_file() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(file()), settings_to_pretty_json(default_settings()));
}

TEST_F(SettingsStore, LeftoverTemporaryIsOverwrittenAndIgnored) {
  ASSERT_TRUE(fs::create_directories(folder()));
  write_file(tmp(), std::string(10000, 'x'));
  // The leftover holds junk and has the looser mode 0644. load ignores it, and save replaces it,
  // so the final file still ends up at 0600.
  fs::permissions(tmp(), fs::perms(0644));
  EXPECT_EQ(load(), default_settings());
  EXPECT_TRUE(logs_.empty());
  const Settings s = custom();
  ASSERT_TRUE(save(s).has_value());
  EXPECT_EQ(read_file(file()), settings_to_pretty_json(s));
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));
}

TEST_F(SettingsStore, UnresolvableRoot) {
  ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  // With neither variable set there is no root. load warns once, with the text after "cannot
  // resolve path:", and save returns the bare error.
  EXPECT_EQ(load(), default_settings());
  EXPECT_EQ(single_warning(), "settings: cannot resolve path: could not resolve OS config dir");
  auto r = save(default_settings());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(), "could not resolve OS config dir");

  // A relative HOME is rejected as well.
  ScopedEnv relative_home("HOME", "relative/home");
  EXPECT_EQ(settings_path().error().message(), "could not resolve OS config dir");
}

TEST_F(SettingsStore, RelativeXdgFallsBackToHome) {
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME/.config, and settings_path creates
  // the folder there.
  ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
  ScopedEnv home("HOME", root_.c_str());
  EXPECT_EQ(settings_path(), root_ / ".config" / "com.kelvard.corvane" / "settings.json");
  EXPECT_TRUE(fs::is_directory(root_ / ".config" / "com.kelvard.corvane"));
}

TEST_F(SettingsStore, FolderThatCannotBeCreated) {
  // The root is a file, so nothing can be created below it.
  const fs::path blocker = root_ / "a\"b\\c";
  write_file(blocker, "");
  ScopedEnv xdg("XDG_CONFIG_HOME", blocker.c_str());
  // In the expected text, quoted() has escaped the quote and the backslash in the name a"b\c as \"
  // and \\.
  const std::string quoted_folder = "\"" + root_.string() + "/a\\\"b\\\\c/com.kelvard.corvane\"";
  EXPECT_EQ(load(), default_settings());
  // The warning keeps only the outer message, while the save's chain adds the system error.
  EXPECT_EQ(single_warning(), "settings: cannot resolve path: create_dir_all " + quoted_folder);
  auto r = save(default_settings());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().chain(),
            "create_dir_all " + quoted_folder + ": Not a directory (os error 20)");
}

TEST(QuotedPath, EscapesWhatCouldMisleadAReader) {
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"/home/me/My Files (2)/x-y_z.txt", "\"/home/me/My Files (2)/x-y_z.txt\""},
      {R"(C:\Users\me)", R"("C:\\Users\\me")"},
      {"it's \"here\"", R"("it's \"here\"")"},
      {std::string("a\tb\rc\nd\0e", 9), R"("a\tb\rc\nd\0e")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x85\xC2\xA0", R"("\u{85}\u{a0}")"},             // C1 control, no-break space
      {"e\xCC\x81 \xE2\x80\xAE", R"("e\u{301} \u{202e}")"},  // combining mark, bidi override
      {"caf\xC3\xA9/\xE6\x97\xA5/\xF0\x9F\x98\x80",
       "\"caf\xC3\xA9/\xE6\x97\xA5/\xF0\x9F\x98\x80\""},
      {"bad\xFF\xC3(\xED\xA0\x80", R"("bad\xFF\xC3(\xED\xA0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(fs::path(c.path)), c.want) << c.path;
}

}  // namespace
}  // namespace corvane::settings
