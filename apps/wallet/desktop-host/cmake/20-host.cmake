# The host core: dispatcher, origin guard, command form, the fourteen commands, the event handlers and
# the close that waits for a keystore change.
# It needs no window system, so its unit tests run under the sanitizers without a display.
if(NOT TARGET qor_shell_core)
  return()  # the shell is left out of this build (QOR_DESKTOP=OFF)
endif()
add_library(qor_host_core STATIC
  src/commands/command_form.cpp
  src/commands/keystore_commands.cpp
  src/commands/mining_commands.cpp
  src/commands/update_commands.cpp
  src/host/close_wait.cpp
  src/host/dispatcher.cpp
  src/host/events.cpp)
target_include_directories(qor_host_core PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_link_libraries(qor_host_core PUBLIC qor_shell_core qor_mining_manager)

if(TARGET qor_shell AND TARGET qor_context)
  add_library(qor_host_run STATIC src/host/run.cpp)
  target_link_libraries(qor_host_run PUBLIC qor_host_core qor_shell qor_context)

  add_executable(qor-wallet src/main.cpp)
  target_link_libraries(qor-wallet PRIVATE qor_host_run)
endif()

add_executable(qor_host_tests
  test/command_form_test.cpp
  test/dispatcher_test.cpp
  test/events_test.cpp)
target_link_libraries(qor_host_tests PRIVATE qor_host_core GTest::gtest_main)
gtest_discover_tests(qor_host_tests)

if(TARGET qor_host_run)
  add_executable(qor_host_run_tests test/run_test.cpp)
  target_link_libraries(qor_host_run_tests PRIVATE qor_host_run GTest::gtest_main)
  gtest_discover_tests(qor_host_run_tests)

  # Needs a display and a session bus: run under scripts/with-services.
  add_executable(qor_host_window_tests test/run_window_test.cpp)
  target_link_libraries(qor_host_window_tests PRIVATE qor_host_run GTest::gtest_main)
  gtest_discover_tests(qor_host_window_tests PROPERTIES LABELS desktop)
endif()

if(TARGET qor_host_run)
  # Needs a display and a session bus; prints figures, asserts no time.
  add_executable(qor_command_round_trip_bench test/command_round_trip_bench.cpp)
  target_link_libraries(qor_command_round_trip_bench PRIVATE qor_host_run)
  add_test(NAME command_round_trip_bench COMMAND qor_command_round_trip_bench)
  set_tests_properties(command_round_trip_bench PROPERTIES LABELS bench)
endif()
