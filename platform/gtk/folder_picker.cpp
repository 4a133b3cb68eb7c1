/*
 * Shows a native folder chooser and hands its outcome to a callback exactly once. pick_folder
 * makes the dialog and keeps the callback on the heap as the signal's data, freed when the handler
 * is disconnected. on_response turns cancel into an empty optional, accept into the path, and a
 * non-local choice into an error, then releases the dialog before calling back.
 */
#include "platform/gtk/folder_picker.hpp"

#include "platform/gtk/support.hpp"

namespace platform::gtk {
namespace {

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The callback is moved out first, because releasing the dialog can free the heap copy through
  // the disconnect notifier.
  FolderPicked finish = std::move(*static_cast<FolderPicked*>(data));
  Result<std::optional<std::string>> result = std::optional<std::string>{};
  if (response == GTK_RESPONSE_ACCEPT) {
    if (g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)))
      result = std::optional<std::string>(path);
    else
      result = std::unexpected(Error("the chosen folder is not a local folder"));
  }
  // The dialog's one reference, taken over when it was made.
  g_object_unref(dialog);
  guarded("folder picker callback", [&] { finish(std::move(result)); });
}

}  // namespace

void pick_folder(GtkWindow* parent, const std::string& title,
                 const std::optional<std::string>& start, FolderPicked done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  // The dialog is modal only when there is a parent window.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  // Without a current folder GTK's own dialog opens on "Recent" with Select disabled.
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Falls back to the home folder when start is absent, empty, or refused by GTK.
  if (!start || start->empty() || !gtk_file_chooser_set_current_folder(chooser, start->c_str()))
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());

  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), new FolderPicked(std::move(done)),
      [](gpointer p, GClosure*) { delete static_cast<FolderPicked*>(p); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace platform::gtk
