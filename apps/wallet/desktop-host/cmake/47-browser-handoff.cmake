# Test-tree programs of the desktop-window tests and benchmarks: the program with a recording URI
# launcher in place of the desktop's (what the window hands to the default browser), and the program
# whose window also shows a benchmark's loopback page.
if(TARGET qor_host_run)
  add_executable(qor-browser-handoff-host ${CMAKE_CURRENT_LIST_DIR}/../test/browser_handoff_host.cpp)
  target_link_libraries(qor-browser-handoff-host PRIVATE qor_host_run)
  add_executable(qor-bench-page-host ${CMAKE_CURRENT_LIST_DIR}/../test/bench_page_host.cpp)
  target_link_libraries(qor-bench-page-host PRIVATE qor_host_run)
endif()
