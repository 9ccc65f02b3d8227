# Unit tests of the miner (run under ASan + UBSan by scripts/test).
add_executable(qor_miner_test
  test/sha256_midstate_test.cpp
  test/url_differential_test.cpp
  test/work_format_test.cpp
  test/mining_config_test.cpp
)
target_link_libraries(qor_miner_test PRIVATE qor_miner GTest::gtest_main)
target_compile_definitions(qor_miner_test PRIVATE QOR_MINER_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/fixtures")
gtest_discover_tests(qor_miner_test DISCOVERY_TIMEOUT 60)
