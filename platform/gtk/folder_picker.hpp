// The folder picker: the desktop's folder chooser (GTK's own dialog when no portal serves it).
// Main thread only; the answer comes later, on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace platform::gtk {

using FolderPicked = std::function<void(Result<std::optional<std::string>>)>;

// Opens the picker on `start` (else the home folder), modal over `parent` when there is one.
// `done` receives the chosen folder, nothing on cancel, or an error when the choice is not a
// local folder.
void pick_folder(GtkWindow* parent, const std::string& title,
                 const std::optional<std::string>& start, FolderPicked done);

}  // namespace platform::gtk
