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
target_link_libraries(qor_context PUBLIC qor_assets PRIVATE qor_window_icon CURL::libcurl)
if(TARGET qor_shell_context)
  target_link_libraries(qor_context PUBLIC qor_shell_context)
endif()

add_executable(qor_context_tests
  src/context/build_context_test.cpp
  src/context/permissions_test.cpp
  src/context/semver_test.cpp)
target_link_libraries(qor_context_tests PRIVATE qor_context OpenSSL::Crypto GTest::gtest_main)
target_compile_definitions(qor_context_tests PRIVATE
  QOR_WALLET_DIST="${QOR_WALLET_DIST}"
  QOR_HOST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
gtest_discover_tests(qor_context_tests)

# The page policy lives with the shell; test it here against the real context when the shell is built.
if(TARGET qor_shell_context)
  target_sources(qor_context_tests PRIVATE src/context/page_policy_test.cpp)
endif()
