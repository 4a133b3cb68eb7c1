// The pages' calls that wait for their answer. A call's answer goes back once, through the WebKit
// reply it came with: the first answer wins, and a call dropped unanswered is rejected, so a
// page's promise never hangs.
//
// Main thread only, except the Responders handed to the application: any thread may answer
// those, and the answer is sent on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/app.hpp"

namespace platform::gtk {

class PendingCalls : public std::enable_shared_from_this<PendingCalls> {
 public:
  PendingCalls();
  ~PendingCalls();
  PendingCalls(const PendingCalls&) = delete;
  PendingCalls& operator=(const PendingCalls&) = delete;

  // Takes one call the page of window `label` posted through the bridge: keeps its reply, reads
  // the message and hands the call to the application, with the origin of `view`, which sent it.
  void receive(JSCValue* message, WebKitScriptMessageReply* reply, const std::string& label,
               WebKitWebView* view, const std::weak_ptr<AppCore>& core);
  // Rejects every call still waiting.
  void clear();

 private:
  class Reply;
  class Token;
  void answer(uint64_t id, bool ok, const std::string& text);

  std::thread::id main_thread_ = std::this_thread::get_id();
  std::map<uint64_t, std::unique_ptr<Reply>> waiting_;
  uint64_t next_ = 1;
};

}  // namespace platform::gtk
