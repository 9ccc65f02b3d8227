# Small native pieces that the miner, the platform layer and the host share: the result type, the
# marked mutex, the fixed-size hex forms, the WHATWG URL subset, the bounded JSON reader, the loopback host set, the app version.
add_library(qor_base STATIC
  src/bounded_json.cpp
  src/hex.cpp
  src/whatwg_url.cpp)
configure_file(include/qor/base/app_version.h.in "${CMAKE_CURRENT_BINARY_DIR}/generated/qor/base/app_version.h" @ONLY)
target_include_directories(qor_base PUBLIC include "${CMAKE_CURRENT_BINARY_DIR}/generated")
target_link_libraries(qor_base PUBLIC nlohmann_json::nlohmann_json PRIVATE PkgConfig::GLIB)
set_target_properties(qor_base PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_executable(qor_base_test
  test/bounded_json_test.cpp
  test/hex_test.cpp
  test/marked_mutex_test.cpp
  test/result_test.cpp
  test/url_differential_test.cpp)
target_link_libraries(qor_base_test PRIVATE qor_base nlohmann_json::nlohmann_json GTest::gtest_main)
gtest_discover_tests(qor_base_test DISCOVERY_TIMEOUT 60)
