// Start-up and wiring of the agent: `run`, the setup hook and the window-event hook.
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "config/app_context.hpp"
#include "platform/app.hpp"
#include "src/state.hpp"

namespace corvane {

inline constexpr int kExitStartupFailure = 101;

using BackendFactory = std::function<platform::Result<std::unique_ptr<platform::Backend>>()>;
using ContextBuilder = std::function<platform::Result<platform::Context>(platform::Assets)>;

// Starts the agent on the backend `make_backend` gives (the program's entry chooses it); never
// returns.
[[noreturn]] void run(const BackendFactory& make_backend);
// Start-up and event loop on the given backend; returns the process's exit code.
int run_with(const BackendFactory& make_backend);

// Builds the application context with `build` (the context thread's body) on a thread with an
// 8 MiB stack and waits for it. A failure there writes the context failure lines to stderr and is
// returned: start-up then ends with 101.
platform::Result<platform::Context> build_context_on_thread(
    const ContextBuilder& build = context_thread);

platform::Result<> setup(platform::App& app, std::shared_ptr<AppState> state);
void hide_on_close(platform::Window& window, const platform::WindowEvent& event);

}  // namespace corvane
