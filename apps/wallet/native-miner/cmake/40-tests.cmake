# Unit tests of the miner (run under ASan + UBSan by scripts/test).
add_library(qor_fake_mining_service STATIC test/fake_mining_service.cpp)
target_include_directories(qor_fake_mining_service PUBLIC test)
target_link_libraries(qor_fake_mining_service PUBLIC qor_miner)

add_executable(qor_miner_test
  test/sha256_midstate_test.cpp
  test/work_format_test.cpp
  test/mining_config_test.cpp
  test/mining_api_test.cpp
  test/mining_session_test.cpp
  test/tls_verification_test.cpp
)
target_link_libraries(qor_miner_test PRIVATE qor_miner qor_fake_mining_service OpenSSL::SSL GTest::gtest_main)
target_compile_definitions(qor_miner_test PRIVATE QOR_MINER_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/fixtures")
gtest_discover_tests(qor_miner_test DISCOVERY_TIMEOUT 60)

# The fake service as a process, started by the desktop window's end-to-end test.
add_executable(qor-fake-mining-service test/fake_mining_service_main.cpp)
target_link_libraries(qor-fake-mining-service PRIVATE qor_fake_mining_service)
