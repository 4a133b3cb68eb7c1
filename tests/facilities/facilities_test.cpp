/*
 * Runs the application's facilities on the platform's test backend and compares their answers as
 * exact text. Facilities builds the app from its real context with the registered facilities. Its
 * call method goes through the backend's invoke path, so the access check runs, while direct hands
 * a command straight to one facility. AutostartEntry points XDG_CONFIG_HOME at a temporary folder
 * for each process, restores the environment afterwards, and inspects the desktop entry file that
 * enabling writes. Replies are compared whole, so the wording of every error message is part of
 * what is tested.
 */
#include "src/facilities.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "config/app_context.hpp"
#include "platform/facilities/autostart.hpp"
#include "platform/facilities/call_args.hpp"
#include "platform/facilities/core.hpp"
#include "platform/facilities/dialog.hpp"
#include "platform/facilities/fs.hpp"
#include "platform/facilities/manifests.hpp"
#include "platform/facilities/opener.hpp"
#include "platform/testing/backend.hpp"

namespace {

namespace fs = std::filesystem;
using platform::CallerOrigin;
using platform::OriginKind;
using Reply = platform::testing::Backend::Reply;

// Builds the expected reply: ok wraps the JSON text of an answer, err wraps the text of a
// rejection.
Reply ok(std::string json) {
  return Reply{true, std::move(json)};
}
Reply err(std::string text) {
  return Reply{false, std::move(text)};
}

// The agent's facilities and its real context (with the page's grant) on the test backend.
class Facilities : public ::testing::Test {
 protected:
  // Builds a fresh app for each test from the real context with empty assets. The app takes
  // ownership of the backend, so only a raw pointer to it is kept for driving and inspection.
  void SetUp() override {
    platform::Builder builder;
    corvane::register_facilities(builder);
    auto context = corvane::create_app_context(platform::Assets{});
    ASSERT_TRUE(context.has_value());
    auto b = std::make_unique<platform::testing::Backend>();
    backend_ = b.get();
    auto app = builder.build(std::move(*context), std::move(b));
    ASSERT_TRUE(app.has_value()) << app.error().chain();
    app_.emplace(std::move(*app));
    // The test requires start to return false before any command is sent.
    ASSERT_FALSE(app_->start());
  }

  // Sends the call as a page would, with the backend's default window and origin, so the access
  // check applies.
  Reply call(std::string cmd, nlohmann::json args = nlohmann::json::object()) {
    return backend_->invoke(std::move(cmd), std::move(args));
  }

  // Calls a facility directly, past the access check.
  Reply direct(platform::Facility& f, std::string_view command, platform::InvokeBody body) {
    // The responder stores its answer in reply. run_pending then runs any tasks the facility
    // queued on the backend. A command that never answers reads as "<no answer>".
    std::optional<Reply> reply;
    platform::Invoke call{
        .cmd = platform::facilities::full_name(f.key(), command),
        .body = std::move(body),
        .window_label = "settings",
        .webview_label = "settings",
        .origin = platform::CallerOrigin{platform::OriginKind::local, "app://localhost/index.html"},
        .app = app_->handle(),
        .responder = platform::Responder([&reply](bool ok, std::string text) {
          reply = Reply{ok, std::move(text)};
        }),
    };
    f.handle(command, call);
    backend_->run_pending();
    return reply.value_or(err("<no answer>"));
  }

  std::optional<platform::App> app_;
  platform::testing::Backend* backend_ = nullptr;
};

// Collects the core list plus dialog, fs, opener and autostart. The four non-core keys (dialog,
// fs, shell, autostart) must publish their manifest under the bare key, and all others under
// "core:" plus the key. Thirteen distinct keys are expected in all.
TEST_F(Facilities, EveryFacilityPublishesTheListOfItsKey) {
  std::set<std::string> keys;
  auto core = platform::facilities::core_facilities();
  std::vector<std::unique_ptr<platform::Facility>> all;
  for (auto& f : core) all.push_back(std::move(f));
  all.push_back(std::make_unique<platform::facilities::Dialog>());
  all.push_back(std::make_unique<platform::facilities::Fs>());
  all.push_back(std::make_unique<platform::facilities::Opener>());
  all.push_back(std::make_unique<platform::facilities::Autostart>(std::vector<std::string>{}));
  for (const auto& f : all) {
    const std::string key(f->key());
    keys.insert(key);
    const bool core_key = key != "dialog" && key != "fs" && key != "shell" && key != "autostart";
    const auto manifest = f->manifest();
    ASSERT_TRUE(manifest) << key;
    EXPECT_EQ((*manifest)->key, core_key ? "core:" + key : key);
  }
  EXPECT_EQ(keys.size(), 13u);
}

TEST_F(Facilities, AccessCheckBeforeAnyFacilityRuns) {
  const CallerOrigin remote{OriginKind::remote, "http://127.0.0.1:8000/"};
  struct Case {
    std::string cmd;
    std::string window;
    CallerOrigin origin;
  };
  // Each case breaks a different rule: a command that is not granted, a window outside the grant,
  // a remote origin, a name that differs only in letter case, and an app command called from a
  // remote page.
  const std::vector<Case> refused = {
      {"plugin:fs|write_text_file", "settings", {}},
      {"plugin:shell|execute", "settings", {}},
      {"plugin:window|set_size", "settings", {}},
      {"plugin:window|show", "other", {}},
      {"plugin:dialog|open", "settings", remote},
      {"plugin:dialog|Open", "settings", {}},
      {"pause", "settings", remote},
  };
  // A folder choice is set so that any refused call that reached the dialog would have an answer
  // to return.
  backend_->set_folder_choice("/picked");
  for (const auto& c : refused) {
    const auto reply = backend_->invoke(c.cmd, nlohmann::json{{"options", {{"directory", true}}}},
                                        c.window, c.origin);
    // Every refusal has the same text, which names the command exactly as the page sent it.
    EXPECT_EQ(reply, err("Command " + c.cmd + " not allowed by ACL")) << c.cmd;
  }
  // The settings window is still hidden, which shows that no refused window command ran.
  EXPECT_EQ(backend_->window("settings")->visible, false);
  // The same call from the settings page is admitted (two grants, one answer).
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}, {"multiple", false}}}}),
            ok("\"/picked\""));
}

TEST_F(Facilities, DialogPicksFolders) {
  const nlohmann::json folder = {{"options", {{"directory", true}, {"multiple", false}}}};
  backend_->set_folder_choice("/home/u/Notes \"x\"");
  // The quotes in the path come back JSON-escaped; with multiple set to true, the answer is an
  // array with one element.
  EXPECT_EQ(call("plugin:dialog|open", folder), ok(R"("/home/u/Notes \"x\"")"));
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}, {"multiple", true}}}}),
            ok(R"(["/home/u/Notes \"x\""])"));
  // No choice (a cancel) answers null; a path that is not valid UTF-8 is refused rather than
  // passed to the page.
  backend_->set_folder_choice(std::nullopt);
  EXPECT_EQ(call("plugin:dialog|open", folder), ok("null"));
  backend_->set_folder_choice("/bad\xff");
  EXPECT_EQ(call("plugin:dialog|open", folder),
            err("the chosen folder's path is not valid UTF-8 text and cannot be passed to the "
                "page"));

  // An empty body, a flag that is not a boolean, or options that are not a map are refused; only
  // folder picking is supported.
  EXPECT_EQ(call("plugin:dialog|open", nlohmann::json::object()),
            err("choosing files is not supported: plugin:dialog|open needs `directory` true"));
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", "yes"}}}}),
            err("invalid args `options` for command `open`: `directory` must be a boolean"));
  EXPECT_EQ(call("plugin:dialog|open", {{"options", 3}}),
            err("invalid args `options` for command `open`: expected a map"));
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "hi"}}),
            err("command plugin:dialog|message is not supported"));
  EXPECT_EQ(call("plugin:dialog|save"), err("command plugin:dialog|save is not supported"));
}

TEST_F(Facilities, FsRefusesEveryPathUnderTheEmptyScope) {
  // The context grants an empty file-access scope, so every path is refused, absolute or relative;
  // a missing or mistyped path gives an argument error instead.
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", "/etc/passwd"}}),
            err(R"(forbidden path: "/etc/passwd": the file-access scope allows no path)"));
  EXPECT_EQ(call("plugin:fs|exists", {{"path", "relative/x"}}),
            err(R"(forbidden path: "relative/x": the file-access scope allows no path)"));
  EXPECT_EQ(call("plugin:fs|read_dir", nlohmann::json::object()),
            err("invalid args `path` for command `read_dir`: command read_dir missing required "
                "key path"));
  EXPECT_EQ(call("plugin:fs|mkdir", {{"path", 7}}),
            err("invalid args `path` for command `mkdir`: expected a path as a string"));
  // A bytes payload has no keys, so the path is reported missing with a message specific to bytes
  // payloads.
  EXPECT_EQ(backend_->invoke("plugin:fs|read_file", std::vector<uint8_t>{1, 2}),
            err("invalid args `path` for command `read_file`: command read_file expected a value "
                "for key path but the IPC call used a bytes payload"));
  EXPECT_EQ(call("plugin:fs|read_text_file_lines_next", {{"rid", 1}}),
            err("command plugin:fs|read_text_file_lines_next is not supported"));
}

TEST_F(Facilities, OpenerOpensOnlyWebAndMailAddresses) {
  // A separate facility object, used through direct to check that the same refusals hold without
  // the access check.
  platform::facilities::Opener opener;
  const std::vector<std::string> opened = {
      "https://app.corvane.example/inbox",
      "http://localhost:8080/a?b#c",
      "HTTPS://Example.com",
      "https://me@[::1]:8443/",
      "http://caf%C3%A9.example/",
      "mailto:someone@example.com",
      "mailto:a@example.com?Subject=Hi&BODY=line%0Aline&cc=b@example.com&bcc=c@example.com&to=d@"
      "example.com&",
  };
  // Each allowed address reaches the backend exactly as given and in order; uppercase schemes,
  // IPv6 hosts, user info and percent escapes all pass.
  for (const auto& url : opened) EXPECT_EQ(call("plugin:shell|open", {{"path", url}}), ok("null"));
  EXPECT_EQ(backend_->opened_urls(), opened);

  struct Refused {
    std::string url, text;
  };
  // The cases cover, in order: other schemes, text that is not an address, missing hosts, blanks
  // and control characters including U+0085, line separators and bidirectional marks, the same
  // checks on the percent-decoded host, broken host syntax, and mail fields outside to, cc, bcc,
  // subject and body. Field names are compared after decoding and without regard to letter case.
  const std::vector<Refused> refused = {
      {"file:///etc/passwd",
       R"(refused to open "file:///etc/passwd": only http, https and mailto addresses are opened)"},
      {"javascript:alert(1)",
       R"x(refused to open "javascript:alert(1)": only http, https and mailto addresses are opened)x"},
      {"/usr/bin/xterm",
       R"(refused to open "/usr/bin/xterm": not an address; only http, https and mailto addresses are opened)"},
      {"",
       R"(refused to open "": not an address; only http, https and mailto addresses are opened)"},
      {"https:///etc/passwd", R"(refused to open "https:///etc/passwd": the address has no host)"},
      {"http:example.com", R"(refused to open "http:example.com": the address has no host)"},
      {"https://a.example/ b",
       R"(refused to open "https://a.example/ b": the address holds blanks or control characters)"},
      {"https://a.example/\n",
       R"(refused to open "https://a.example/\n": the address holds blanks or control characters)"},
      {"https://a.example/\u0085x",
       "refused to open \"https://a.example/\u0085x\": the address holds blanks or control "
       "characters"},
      {"https://a.example/\u2028",
       "refused to open \"https://a.example/\u2028\": the address holds line separators or "
       "bidirectional controls"},
      {"https://a.example/\u202egnp.exe",
       "refused to open \"https://a.example/\u202egnp.exe\": the address holds line separators or "
       "bidirectional controls"},
      {"https://a.example/\u2066x\u2069",
       "refused to open \"https://a.example/\u2066x\u2069\": the address holds line separators or "
       "bidirectional controls"},
      {"https://a.example/\u200ex",
       "refused to open \"https://a.example/\u200ex\": the address holds line separators or "
       "bidirectional controls"},
      {"https://a.example/\u200fx",
       "refused to open \"https://a.example/\u200fx\": the address holds line separators or "
       "bidirectional controls"},
      {"https://a.example/\u061cx",
       "refused to open \"https://a.example/\u061cx\": the address holds line separators or "
       "bidirectional controls"},
      // The host once its escapes are decoded meets the same refusals as the address.
      {"http://%00/",
       R"(refused to open "http://%00/": the decoded host holds blanks or control characters)"},
      {"http://a%20b.example/",
       R"(refused to open "http://a%20b.example/": the decoded host holds blanks or control )"
       R"(characters)"},
      {"http://a.example%7F/",
       R"(refused to open "http://a.example%7F/": the decoded host holds blanks or control )"
       R"(characters)"},
      {"http://a.example%C2%85/",
       R"(refused to open "http://a.example%C2%85/": the decoded host holds blanks or control )"
       R"(characters)"},
      {"http://%FF.example/",
       R"(refused to open "http://%FF.example/": the decoded host is not valid UTF-8)"},
      {"http://%E2%80%A8.example/",
       R"(refused to open "http://%E2%80%A8.example/": the decoded host holds line separators or )"
       R"(bidirectional controls)"},
      {"https://%E2%80%AEelpmaxe.a/",
       R"(refused to open "https://%E2%80%AEelpmaxe.a/": the decoded host holds line separators )"
       R"(or bidirectional controls)"},
      {"https://x%E2%81%A6y.example:443/",
       R"(refused to open "https://x%E2%81%A6y.example:443/": the decoded host holds line )"
       R"(separators or bidirectional controls)"},
      {"https://a%E2%80%8E.example/",
       R"(refused to open "https://a%E2%80%8E.example/": the decoded host holds line separators )"
       R"(or bidirectional controls)"},
      {"https://a%E2%80%8F.example/",
       R"(refused to open "https://a%E2%80%8F.example/": the decoded host holds line separators )"
       R"(or bidirectional controls)"},
      {"https://me@a%D8%9C.example/",
       R"(refused to open "https://me@a%D8%9C.example/": the decoded host holds line separators )"
       R"(or bidirectional controls)"},
      {"http://%zz/", R"(refused to open "http://%zz/": the address has no host)"},
      {"https://@/x", R"(refused to open "https://@/x": the address has no host)"},
      {"http://:80/", R"(refused to open "http://:80/": the address has no host)"},
      {"http://[::1/", R"(refused to open "http://[::1/": the address has no host)"},
      {"mailto:a@example.com?attach=/home/me/.ssh/id_rsa",
       R"(refused to open "mailto:a@example.com?attach=/home/me/.ssh/id_rsa": a mail address may )"
       R"(only carry the fields to, cc, bcc, subject and body, not "attach")"},
      {"mailto:a@example.com?subject=x&%41ttach=id_rsa",
       R"(refused to open "mailto:a@example.com?subject=x&%41ttach=id_rsa": a mail address may )"
       R"(only carry the fields to, cc, bcc, subject and body, not "Attach")"},
      {"MAILTO:a@example.com?X-Mailer", R"(refused to open "MAILTO:a@example.com?X-Mailer": a )"
                                        R"(mail address may only carry the fields to, cc, bcc, )"
                                        R"(subject and body, not "X-Mailer")"},
  };
  // Each refusal is checked through the access path and through direct, and neither may reach the
  // backend: the list of opened addresses is unchanged afterwards.
  for (const auto& r : refused) {
    EXPECT_EQ(call("plugin:shell|open", {{"path", r.url}}), err(r.text)) << r.url;
    EXPECT_EQ(direct(opener, "open", nlohmann::json{{"path", r.url}}), err(r.text));
  }
  EXPECT_EQ(backend_->opened_urls(), opened);

  EXPECT_EQ(
      call("plugin:shell|open", {{"path", 1}}),
      err("invalid args `path` for command `open`: invalid type: integer `1`, expected a string"));
  // When the backend fails to open an address, its message is passed to the page word for word.
  backend_->fail_open_url("no handler for https");
  EXPECT_EQ(call("plugin:shell|open", {{"path", "https://a.example/"}}),
            err("no handler for https"));
  // Past the access check the facility still runs nothing.
  EXPECT_EQ(direct(opener, "execute", nlohmann::json{{"program", "sh"}}),
            err("command plugin:shell|execute is not supported: this facility only opens http, "
                "https and mailto addresses"));
}

TEST_F(Facilities, WindowCommandsReachTheCallingWindow) {
  // Window commands without a label act on the calling window, settings, which starts hidden.
  EXPECT_EQ(call("plugin:window|is_visible"), ok("false"));
  EXPECT_EQ(call("plugin:window|show"), ok("null"));
  EXPECT_EQ(call("plugin:window|set_focus"), ok("null"));
  EXPECT_EQ(call("plugin:window|is_visible"), ok("true"));
  EXPECT_EQ(call("plugin:window|is_focused"), ok("true"));
  EXPECT_EQ(call("plugin:window|title"), ok("\"Corvane Settings\""));
  EXPECT_EQ(call("plugin:window|is_resizable"), ok("true"));
  EXPECT_EQ(call("plugin:window|is_always_on_top"), ok("false"));
  EXPECT_EQ(call("plugin:window|get_all_windows"), ok(R"(["settings"])"));
  EXPECT_EQ(call("plugin:window|hide"), ok("null"));
  EXPECT_EQ(backend_->window("settings")->visible, false);
  EXPECT_EQ(call("plugin:window|is_visible", {{"label", "settings"}}), ok("false"));
  // A label selects a different window; an unknown label is refused by name.
  EXPECT_EQ(call("plugin:window|show", {{"label", "nope"}}), err(R"(window "nope" not found)"));
  EXPECT_EQ(call("plugin:window|inner_size"),
            err("command plugin:window|inner_size is not supported"));
  // From here on, every window operation fails with this text, and the command answers with it.
  backend_->fail_window_operations("runtime error: failed to send message to the webview");
  EXPECT_EQ(call("plugin:window|show"),
            err("runtime error: failed to send message to the webview"));
}

TEST_F(Facilities, EventsAppAndUnsupportedCoreCommands) {
  // Nothing is sent to a page that does not listen.
  EXPECT_EQ(call("plugin:event|emit", {{"event", "corvane://x"}, {"payload", {{"a", 1}}}}),
            ok("null"));
  EXPECT_TRUE(backend_->emitted().empty());
  // Listener ids count up from 1 across all events; the handler argument has no effect on the id.
  EXPECT_EQ(call("plugin:event|listen", {{"event", "corvane://x"}, {"handler", 4}}), ok("1"));
  EXPECT_EQ(call("plugin:event|listen", {{"event", "ping"}}), ok("2"));
  EXPECT_EQ(call("plugin:event|listen", {{"event", "ping"}}), ok("3"));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "corvane://x"}, {"payload", {{"a", 1}}}}),
            ok("null"));
  EXPECT_EQ(call("plugin:event|emit_to",
                 {{"target", {{"kind", "Window"}, {"label", "settings"}}}, {"event", "ping"}}),
            ok("null"));
  // A target naming another window reaches no listener, so only two events are emitted: the first
  // event and the ping sent to settings.
  EXPECT_EQ(call("plugin:event|emit_to", {{"target", "other"}, {"event", "ping"}}), ok("null"));
  // A page with two listeners of one event gets it once; its shim runs both.
  const auto emitted = backend_->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].window, "settings");
  EXPECT_EQ(emitted[0].event, "corvane://x");
  EXPECT_EQ(emitted[0].payload, R"({"a":1})");
  EXPECT_EQ(emitted[1].window, "settings");
  EXPECT_EQ(emitted[1].payload, "null");
  // Removing one of the two ping listeners leaves the page still listening, so the next ping is
  // emitted; removing the second stops delivery.
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", 2}}), ok("null"));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "ping"}}), ok("null"));
  EXPECT_EQ(backend_->emitted().size(), 3u);
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", 3}}), ok("null"));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "ping"}}), ok("null"));
  EXPECT_EQ(backend_->emitted().size(), 3u);
  // A page that loads anew starts with no listeners.
  backend_->core()->forget_listeners("settings");
  // Once the listeners are forgotten the emit sends nothing, and the next listen continues the id
  // count at 4 instead of restarting it.
  EXPECT_EQ(call("plugin:event|emit", {{"event", "corvane://x"}}), ok("null"));
  EXPECT_EQ(backend_->emitted().size(), 3u);
  EXPECT_EQ(call("plugin:event|listen", {{"event", "corvane://x"}}), ok("4"));
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "ping"}, {"eventId", "x"}}),
            err("invalid args `eventId` for command `unlisten`: expected a listener id"));
  // Event names are checked before delivery; the space in this name is not an allowed character.
  EXPECT_EQ(
      call("plugin:event|emit", {{"event", "bad name"}}),
      err(R"(invalid event name "bad name": only letters, digits, -, /, : and _ are allowed)"));
  // A delivery failure in the backend becomes the command's answer.
  backend_->fail_emit("no page to deliver to");
  EXPECT_EQ(call("plugin:event|emit", {{"event", "corvane://x"}}), err("no page to deliver to"));

  // The app queries answer from the context, returning the name, version and identifier as JSON
  // strings.
  EXPECT_EQ(call("plugin:app|name"), ok("\"Corvane\""));
  EXPECT_EQ(call("plugin:app|version"), ok("\"0.1.0\""));
  EXPECT_EQ(call("plugin:app|identifier"), ok("\"com.kelvard.corvane\""));
  EXPECT_EQ(call("plugin:app|bundle_type"), err("command plugin:app|bundle_type is not supported"));
  EXPECT_EQ(call("plugin:menu|new"), err("command plugin:menu|new is not supported"));
  EXPECT_EQ(call("plugin:path|join"), err("command plugin:path|join is not supported"));
}

// ---- start at login -------------------------------------------------------------------------

class AutostartEntry : public Facilities {
 protected:
  // Each process gets its own temporary config folder. Both variables are saved before
  // XDG_CONFIG_HOME is changed, so TearDown can restore or unset them. The base SetUp runs only
  // after the environment is set, so the app sees the new folder.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvane-autostart-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* v : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* old = getenv(v);
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    Facilities::SetUp();
    // Fetches the Autostart facility registered with the app, for direct calls.
    autostart_ = app_->handle().facility<platform::facilities::Autostart>();
    ASSERT_NE(autostart_, nullptr);
  }
  void TearDown() override {
    for (const auto& [v, old] : saved_) {
      if (old)
        setenv(v.c_str(), old->c_str(), 1);
      else
        unsetenv(v.c_str());
    }
    fs::remove_all(dir_);
  }
  // The entry file under the autostart folder, named after the application's identifier.
  fs::path entry() const { return dir_ / "autostart" / "com.kelvard.corvane.desktop"; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    // Reads the whole file; a file that is missing reads as empty.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  platform::facilities::Autostart* autostart_ = nullptr;
};

TEST_F(AutostartEntry, EnableQueryDisable) {
  EXPECT_EQ(autostart_->is_enabled(), false);
  EXPECT_EQ(call("plugin:autostart|is_enabled"), ok("false"));

  EXPECT_EQ(call("plugin:autostart|enable"), ok("null"));
  // The Exec line names the running program as /proc/self/exe resolves it, quoted by
  // desktop_exec_arg and followed by --background.
  const std::string exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(read(entry()), "[Desktop Entry]\nType=Application\nName=Corvane\nExec=" +
                               platform::facilities::desktop_exec_arg(exe) +
                               " --background\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(autostart_->is_enabled(), true);
  EXPECT_EQ(call("plugin:autostart|is_enabled"), ok("true"));
  // Enabling leaves no .tmp file beside the entry.
  EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));
  // Enabling again rewrites the same entry.
  EXPECT_TRUE(autostart_->enable());
  EXPECT_EQ(autostart_->is_enabled(), true);

  EXPECT_EQ(call("plugin:autostart|disable"), ok("null"));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart_->is_enabled(), false);
  // Disabling succeeds again even when there is no entry to remove.
  EXPECT_TRUE(autostart_->disable());  // nothing left to remove
}

TEST_F(AutostartEntry, InForceOnlyWhenTheDesktopWouldStartThisProgram) {
  fs::create_directories(entry().parent_path());
  const std::string exe = fs::read_symlink("/proc/self/exe");
  const std::string exec =
      "Exec=" + platform::facilities::desktop_exec_arg(exe) + " --background\n";
  const fs::path link = dir_ / "link to me";
  fs::create_symlink(exe, link);
  const std::string head = "[Desktop Entry]\nType=Application\nName=Corvane\n";
  // An entry counts as in force only if it has a Type in the Desktop Entry group and an Exec there
  // that resolves to this program, with links followed. It must also carry neither Hidden=true nor
  // X-GNOME-Autostart-enabled=false. Spaces around '=' and CRLF line ends are accepted.
  const std::pair<std::string, bool> cases[] = {
      {head + exec, true},
      {head + "Exec=\"" + link.string() + "\"\n", true},  // through a link to this program
      {head + exec + "Hidden=true\n", false},
      {head + exec + "Hidden = true\r\n", false},
      {head + exec + "Hidden=false\n", true},
      {head + exec + "X-GNOME-Autostart-enabled=false\n", false},
      {head + "Exec=/bin/true --background\n", false},    // another program
      {head + "Exec=x\n", false},                         // no such program
      {"[Desktop Entry]\nName=Corvane\n" + exec, false},  // no type
      {head + "[Desktop Action a]\n" + exec, false},      // Exec in another group
      {head + "Exec=" + exe + "\xff --background\n", false},
      {head + "Exec=" + exe + "\x01 --background\n", false},
      {"[Desktop Entry]\nHidden=false\n", false},
      {"not a desktop entry\n", false},
      {"", false},
  };
  for (const auto& [text, in_force] : cases) {
    // Each case overwrites the entry before the check.
    std::ofstream(entry(), std::ios::trunc) << text;
    EXPECT_EQ(autostart_->is_enabled(), in_force) << text;
  }
  // Enabling replaces a hidden entry with one in force.
  std::ofstream(entry(), std::ios::trunc) << head << exec << "Hidden=true\n";
  EXPECT_TRUE(autostart_->enable());
  EXPECT_EQ(autostart_->is_enabled(), true);
}

TEST_F(AutostartEntry, ProgramPathsNoEntryCanNameAreRefusedAndWriteNothing) {
  // Each path is a working program (a link to this one); only its name is in the way.
  const std::string exe = fs::read_symlink("/proc/self/exe");
  const auto program_at = [&](const std::string& folder) {
    fs::create_directories(dir_ / folder);
    const fs::path p = dir_ / folder / "corvane";
    fs::create_symlink(exe, p);
    return p.string();
  };
  // Paths that no entry can name, and one whose program does not exist, are each refused with
  // their own message.
  const std::pair<std::string, std::string> refused[] = {
      {program_at("100%"),
       "autostart: the program's path holds '%', which the desktop's entry loader does not accept"},
      {program_at("caf\xe9"),
       "autostart: the program's path is not valid UTF-8, so no desktop entry can name it"},
      {program_at("a\x01b"),
       "autostart: the program's path holds control characters, so no desktop entry can name it"},
      {program_at("line\nbreak"),
       "autostart: the program's path holds control characters, so no desktop entry can name it"},
      {(dir_ / "missing" / "corvane").string(),
       "autostart: the desktop would not start this program from its entry"},
  };
  for (const auto& [program, text] : refused) {
    platform::facilities::Autostart a({"--background"}, "x", program);
    EXPECT_EQ(a.enable().error().chain(), text) << program;
    // A refused enable writes neither the entry nor its temporary file.
    EXPECT_FALSE(fs::exists(dir_ / "autostart" / "x.desktop")) << program;
    EXPECT_FALSE(fs::exists(dir_ / "autostart" / "x.desktop.tmp")) << program;
  }
  // Blanks, quotes and shell characters are quoted, and the entry works.
  const std::string odd = program_at("My \"App\" $x `y` \\z");
  platform::facilities::Autostart a({"--background"}, "x", odd);
  ASSERT_TRUE(a.enable());
  EXPECT_EQ(a.is_enabled(), true);
  // This entry is named x.desktop, so the app's own entry remains absent.
  EXPECT_EQ(autostart_->is_enabled(), false);  // an entry of another name
}

TEST_F(AutostartEntry, FailuresReadAsTheSystemsMessage) {
  // A regular file where the autostart folder belongs (root ignores permission bits).
  std::ofstream(dir_ / "autostart") << "not a folder";
  EXPECT_EQ(autostart_->is_enabled(), false);
  // Errors read as the system's text with its error number, whether through the command or the
  // direct call. Disabling still succeeds because there is no entry to remove.
  EXPECT_EQ(call("plugin:autostart|enable"), err("File exists (os error 17)"));
  EXPECT_EQ(autostart_->enable().error().chain(), "File exists (os error 17)");
  EXPECT_TRUE(autostart_->disable());

  fs::remove(dir_ / "autostart");
  // With a folder at the entry's path, reading, removing and writing all fail with the system's
  // text.
  fs::create_directories(entry());  // a folder where the entry belongs
  EXPECT_EQ(call("plugin:autostart|is_enabled"), err("Is a directory (os error 21)"));
  EXPECT_EQ(call("plugin:autostart|disable"), err("Is a directory (os error 21)"));
  EXPECT_EQ(call("plugin:autostart|enable"), err("Is a directory (os error 21)"));
}

TEST_F(AutostartEntry, ConfigFolderFromTheEnvironment) {
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config, just as an unset one is; with
  // neither variable set, the path cannot be resolved.
  setenv("HOME", dir_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(autostart_->entry_path(), dir_ / ".config/autostart/com.kelvard.corvane.desktop");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(autostart_->entry_path(), dir_ / ".config/autostart/com.kelvard.corvane.desktop");
  unsetenv("HOME");
  EXPECT_EQ(call("plugin:autostart|is_enabled"), err("could not resolve OS config dir"));

  // Not yet set up by an application and given no name: no entry to speak of.
  platform::facilities::Autostart unnamed({});
  EXPECT_EQ(unnamed.is_enabled().error().message(),
            "autostart: the application has no usable name for its entry");
}

// Plain arguments pass through unchanged. A blank forces double quotes, inside which quote,
// dollar, backtick and backslash each get a backslash. A percent sign is doubled without quoting,
// and the empty argument becomes a quoted empty string.
TEST(DesktopExecArg, QuotesWhatTheEntryFormatReserves) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/corvane", "/usr/bin/corvane"},
      {"--background", "--background"},
      {"/opt/My App/corvane", "\"/opt/My App/corvane\""},
      {"/a/\"q\"$x`y`\\z", "\"/a/\\\"q\\\"\\$x\\`y\\`\\\\z\""},
      {"/a/100%", "/a/100%%"},
      {"", "\"\""},
  };
  for (const auto& [arg, quoted] : cases)
    EXPECT_EQ(platform::facilities::desktop_exec_arg(arg), quoted) << arg;
}

TEST_F(AutostartEntry, ExecLineEscapesBackslashesTwice) {
  // The string escape of the file applies on top of the Exec quoting: one backslash in a path
  // is four in the file.
  platform::facilities::Autostart named({"a\\b"}, "x");
  const auto text = named.entry_text();
  ASSERT_TRUE(text);
  // The argument a\b has its backslash doubled by the Exec quoting and doubled again by the file's
  // string escape, so four backslashes appear in the text.
  EXPECT_NE(text->find(" \"a\\\\\\\\b\"\n"), std::string::npos) << *text;
}

}  // namespace
