// The backend's windows: each a GTK toplevel holding one web view, known by its label, with the
// signal handlers that turn GTK's and WebKit's events into the application's window events,
// close requests and page calls, and keep each view on its own pages.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/config.hpp"
#include "platform/error.hpp"

namespace platform::gtk {

class PendingCalls;

class Windows {
 public:
  // `core` is read whenever a window has something to report (it is set when the application
  // attaches); `calls` keeps the calls the pages make. Both outlive this object.
  Windows(const std::weak_ptr<AppCore>& core, PendingCalls& calls);
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // Creates the window with its view and starts loading its page, also when it is created hidden.
  Result<> create(const WindowConfig& config, WebKitWebContext* context, WebKitSettings* settings);
  bool contains(std::string_view label) const;
  // The window and the view of a label; nullptr when there is none.
  GtkWidget* widget(std::string_view label) const;
  WebKitWebView* view(std::string_view label) const;
  std::vector<std::string> labels() const;
  // The first visible window in label order; nullptr when none is.
  GtkWindow* first_visible() const;

  // Gives the window the focus; a real server time gets it past focus-stealing prevention.
  void focus(std::string_view label) const;
  // Asks the application first; a prevented close leaves the window as it was.
  void close(std::string_view label);
  void hide_all();
  // Destroys every window; each reports its destruction.
  void destroy_all();

 private:
  struct Window;
  struct Signals;

  Window* find(std::string_view label) const;
  void window_event(Window& w, WindowEventKind kind);
  // Emits the close request; true when the window may close.
  bool close_requested(Window& w);
  void destroyed(Window& w);
  bool navigation_allowed(const Window& w, std::string_view uri) const;

  const std::weak_ptr<AppCore>& core_;
  PendingCalls& calls_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace platform::gtk
