// The start-at-login facility ("autostart"): an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<name>.desktop (else ~/.config/autostart/...) that runs this program
// with the launch arguments. <name> is the application's identifier from the context, unless a
// name is given at construction. In force: the entry loads as the desktop session loads it (GLib's
// desktop-entry loader), is neither hidden nor switched off, and its Exec starts this program.
// Enabling a program whose path no entry can name fails and writes nothing. Errors read as the
// system's message and " (os error N)", or say what is wrong.
//
// Main thread only (the calls touch the file system synchronously, as the commands expect).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace platform::facilities {

class Autostart final : public Facility {
 public:
  // `program`: the file the entry starts; empty, this process's own.
  explicit Autostart(std::vector<std::string> launch_args, std::string name = {},
                     std::string program = {});

  std::string_view key() const override { return "autostart"; }
  Result<const acl::PluginManifest*> manifest() const override;
  void setup(const AppHandle& app) override;
  // "enable", "disable" (answer null) and "is_enabled" (answers true or false).
  void handle(std::string_view command, Invoke& call) override;

  Result<bool> is_enabled() const;
  Result<> enable() const;
  Result<> disable() const;

  // Where the entry lives now (the environment is read on every call).
  Result<std::filesystem::path> entry_path() const;
  // The entry's text for the program; fails when the session would not start it from there.
  Result<std::string> entry_text() const;

 private:
  std::vector<std::string> args_;
  std::string name_;          // file name without ".desktop"
  std::string display_name_;  // the entry's Name=
  std::string program_;       // empty: this process's own file

  Result<std::string> program() const;
};

// One argument of an entry's Exec key, quoted as desktop entries require where needed.
std::string desktop_exec_arg(std::string_view arg);

}  // namespace platform::facilities
