# The context types and the per-page policy; no GTK here, so the host's context code can use it too.
add_library(qor_shell_context STATIC src/page_policy.cpp)
target_include_directories(qor_shell_context PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
