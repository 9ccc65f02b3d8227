# Unit tests of the miner (run under ASan + UBSan by scripts/test).
add_executable(qor_miner_test
  test/sha256_midstate_test.cpp
  test/url_differential_test.cpp
)
target_link_libraries(qor_miner_test PRIVATE qor_miner GTest::gtest_main)
gtest_discover_tests(qor_miner_test DISCOVERY_TIMEOUT 60)
