# A test tool for the desktop end-to-end tests: iconifies and restores the host's window on an X display
# without a window manager (Xvfb), so that the host sees a real minimised window.
find_package(X11 REQUIRED)
add_executable(qor-x11-window-state test/x11_window_state.cpp)
target_link_libraries(qor-x11-window-state PRIVATE X11::X11)
