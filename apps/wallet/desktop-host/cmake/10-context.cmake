# The application context: identity, window, policy, build settings, icons, permissions, asset table.
add_library(qor_context STATIC
  src/context/build_context.cpp
  src/context/content_security_policy.cpp
  src/context/permissions.cpp
  src/context/semver.cpp)
target_include_directories(qor_context PUBLIC
  "${CMAKE_CURRENT_SOURCE_DIR}/src"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/context"
  "${CMAKE_SOURCE_DIR}/apps/wallet/desktop-shell/include")
target_link_libraries(qor_context PRIVATE CURL::libcurl)
