// Window and application events: native mining is suspended while the main window is closing, gone or
// minimised and when the application exits; focus on the main window lifts the suspension. A session
// ends with the document of the page that started it. A close while a keystore change is in flight
// waits for it (see close_wait.h).
#pragma once

#include "qor/shell/app.h"

namespace qor::host {

void on_window_event(const shell::App& app, const shell::Window& window, const shell::WindowEvent& event);
void on_run_event(const shell::App& app, const shell::RunEvent& event);

}  // namespace qor::host
