# The program with a recording URI launcher in place of the desktop's, for the desktop-window
# navigation tests (what the window hands to the default browser).
if(TARGET qor_host_run)
  add_executable(qor-browser-handoff-host ${CMAKE_CURRENT_LIST_DIR}/../test/browser_handoff_host.cpp)
  target_link_libraries(qor-browser-handoff-host PRIVATE qor_host_run)
endif()
