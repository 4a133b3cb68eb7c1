#include "platform/gtk/calls.hpp"

#include <atomic>
#include <utility>

#include "platform/gtk/bridge.hpp"
#include "platform/gtk/support.hpp"
#include "platform/gtk/uri.hpp"

namespace platform::gtk {

// A page's call: the WebKit reply and the script context to build its value in. Rejected on
// destruction when it was never answered.
class PendingCalls::Reply {
 public:
  Reply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~Reply() {
    if (reply_) send(false, std::string(kDroppedCallText));
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void send(bool ok, const std::string& text) {
    if (!reply_) return;
    if (ok && !nlohmann::json::accept(text)) {
      log::error(kLog, "a call was answered with text that is not JSON");
      send(false, "the command answered with text that is not JSON");
      return;
    }
    if (ok) {
      // The shim parses the text: a string crosses the isolated world unchanged.
      g_autoptr(JSCValue) value = jsc_value_new_string(context_.get(), text.c_str());
      webkit_script_message_reply_return_value(reply_.get(), value);
    } else {
      // As a JSON string: a C string would end at the first NUL of the text.
      const std::string wire = nlohmann::json(text.empty() ? "error" : text)
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      webkit_script_message_reply_return_error_message(reply_.get(), wire.c_str());
    }
    reply_.reset();
    context_.reset();
  }

 private:
  struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
  };
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GObjectPtr<JSCContext> context_;
};

// The answer channel of one call, handed to the application inside the Responder. Any thread;
// the first answer wins and a token dropped unanswered rejects the call.
class PendingCalls::Token {
 public:
  Token(std::weak_ptr<PendingCalls> calls, uint64_t id) : calls_(std::move(calls)), id_(id) {}
  ~Token() {
    if (!sent_.exchange(true)) deliver(false, std::string(kDroppedCallText));
  }
  void send(bool ok, std::string text) {
    if (!sent_.exchange(true)) deliver(ok, std::move(text));
  }

 private:
  void deliver(bool ok, std::string text) {
    auto calls = calls_.lock();
    if (!calls) return;
    if (std::this_thread::get_id() == calls->main_thread_) {
      calls->answer(id_, ok, text);
      return;
    }
    post_to_main([weak = calls_, id = id_, ok, text = std::move(text)] {
      if (auto c = weak.lock()) c->answer(id, ok, text);
    });
  }

  std::weak_ptr<PendingCalls> calls_;
  uint64_t id_;
  std::atomic<bool> sent_{false};
};

PendingCalls::PendingCalls() = default;
PendingCalls::~PendingCalls() = default;

void PendingCalls::receive(JSCValue* message, WebKitScriptMessageReply* reply,
                           const std::string& label, WebKitWebView* view,
                           const std::weak_ptr<AppCore>& core) {
  uint64_t id = next_++;
  waiting_.emplace(id, std::make_unique<Reply>(reply, jsc_value_get_context(message)));
  auto token = std::make_shared<Token>(weak_from_this(), id);
  Responder responder([token](bool ok, std::string text) { token->send(ok, std::move(text)); });

  if (!jsc_value_is_string(message)) {
    responder.reject("invalid IPC message: not a text");
    return;
  }
  g_autofree char* text = jsc_value_to_string(message);
  auto parsed = parse_call_message(text ? text : "");
  if (!parsed) {
    responder.reject(parsed.error().message());
    return;
  }
  auto c = core.lock();
  if (!c) {
    responder.reject("the application is not running");
    return;
  }
  // The origin comes from the view that sent the call, never from the message.
  const char* uri = webkit_web_view_get_uri(view);
  std::string page = uri ? uri : "";
  CallerOrigin origin{is_app_uri(page) ? OriginKind::local : OriginKind::remote, page};
  c->on_call(Invoke{std::move(parsed->cmd), std::move(parsed->body), label, label,
                    std::move(origin), AppHandle(c), std::move(responder)});
}

void PendingCalls::clear() {
  waiting_.clear();
}

void PendingCalls::answer(uint64_t id, bool ok, const std::string& text) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  std::unique_ptr<Reply> reply = std::move(it->second);
  waiting_.erase(it);
  reply->send(ok, text);
}

}  // namespace platform::gtk
