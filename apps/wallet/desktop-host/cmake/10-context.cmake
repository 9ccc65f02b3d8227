# The application context: identity, window, policy, build settings, icons, permissions, asset table.
# It embeds the built front end, so it (and the program) is left out when there is none.
if(NOT QOR_HAVE_FRONT_END)
  return()
endif()

# The shell's asset source: lookups over the table that the build generates from the built front end.
add_library(qor_assets STATIC src/context/assets/embedded_assets.cpp "${QOR_ASSET_TABLE_SOURCE}")
set_source_files_properties("${QOR_ASSET_TABLE_SOURCE}" PROPERTIES GENERATED TRUE)
add_dependencies(qor_assets qor_assets_generate)
target_include_directories(qor_assets
  PUBLIC src/context/assets/include "${CMAKE_SOURCE_DIR}/apps/wallet/desktop-shell/include"
  PRIVATE "${CMAKE_SOURCE_DIR}/tools/asset_table")
target_link_libraries(qor_assets PRIVATE PkgConfig::BROTLI)

add_executable(qor_assets_tests src/context/assets/embedded_assets_test.cpp)
target_link_libraries(qor_assets_tests PRIVATE qor_asset_pack qor_assets OpenSSL::Crypto PkgConfig::BROTLI GTest::gtest_main)
target_compile_definitions(qor_assets_tests PRIVATE QOR_WALLET_DIST="${QOR_WALLET_DIST}")
gtest_discover_tests(qor_assets_tests)

add_executable(qor-bench-assets src/context/assets/asset_bench.cpp)
target_link_libraries(qor-bench-assets PRIVATE qor_assets)
add_test(NAME qor-bench-assets COMMAND qor-bench-assets)
set_tests_properties(qor-bench-assets PROPERTIES LABELS bench)

add_library(qor_context STATIC
  src/context/build_context.cpp
  src/context/content_security_policy.cpp
  src/context/permissions.cpp
  src/context/semver.cpp)
target_include_directories(qor_context PUBLIC
  "${CMAKE_CURRENT_SOURCE_DIR}/src"
  "${CMAKE_CURRENT_SOURCE_DIR}/src/context"
  "${CMAKE_SOURCE_DIR}/apps/wallet/desktop-shell/include")
target_link_libraries(qor_context PUBLIC qor_assets PRIVATE qor_base qor_window_icon)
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
