# A test tool for the desktop end-to-end tests: answers the host's native file dialogs with real key
# events (XTest) on an X display without a window manager (Xvfb).
find_package(X11 REQUIRED)
if(NOT X11_XTest_FOUND)
  message(FATAL_ERROR "the XTest library is missing (Debian: libxtst-dev)")
endif()
add_executable(qor-x11-dialog test/x11_dialog.cpp)
target_link_libraries(qor-x11-dialog PRIVATE X11::X11 X11::Xtst)
