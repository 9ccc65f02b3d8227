# The desktop shell. `qor_shell_core` needs no window system (runtime, grants, local origin, asset answers,
# the application handle), so the host's unit tests link it alone; `qor_shell` adds GTK and WebKitGTK.
add_library(qor_shell_core STATIC
  src/app_core.cpp
  src/asset_response.cpp
  src/bridge_message.cpp
  src/grants.cpp
  src/local_origin.cpp
  src/navigation_policy.cpp
  src/runtime.cpp
  src/web_process_end.cpp)
target_include_directories(qor_shell_core PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
find_package(Threads REQUIRED)
target_link_libraries(qor_shell_core PUBLIC qor_shell_context qor_base nlohmann_json::nlohmann_json Threads::Threads)

# One file per job: window, scheme, bridge, events, main-thread queue, run.
add_library(qor_shell STATIC
  src/asset_scheme.cpp
  src/bridge.cpp
  src/main_thread_queue.cpp
  src/page_events.cpp
  src/script_dialogs.cpp
  src/shell_run.cpp
  src/window.cpp
  src/window_policy.cpp)
target_link_libraries(qor_shell PUBLIC qor_shell_core PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)

add_executable(qor_shell_tests
  test/asset_response_test.cpp
  test/bridge_message_test.cpp
  test/grants_test.cpp
  test/local_origin_test.cpp
  test/navigation_policy_test.cpp
  test/runtime_test.cpp
  test/state_map_test.cpp
  test/web_process_end_test.cpp)
target_link_libraries(qor_shell_tests PRIVATE qor_shell_core OpenSSL::Crypto GTest::gtest_main)
gtest_discover_tests(qor_shell_tests)

# A real window under Xvfb and a session bus: run under scripts/with-services.
add_executable(qor_shell_window_tests test/shell_window_test.cpp test/relayed_text_test.cpp)
find_package(X11 REQUIRED)
target_include_directories(qor_shell_window_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_link_libraries(qor_shell_window_tests PRIVATE qor_shell PkgConfig::GTK PkgConfig::WEBKIT X11::X11 X11::Xtst
  GTest::gtest_main)
gtest_discover_tests(qor_shell_window_tests PROPERTIES LABELS desktop)
