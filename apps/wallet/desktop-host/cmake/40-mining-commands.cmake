# Tests of the mining commands against the fake mining service (the commands are in qor_host_core).
add_executable(qor_mining_commands_test test/mining_commands_test.cpp)
target_include_directories(qor_mining_commands_test PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/test")
target_link_libraries(qor_mining_commands_test PRIVATE qor_host_core qor_fake_mining_service GTest::gtest_main)
gtest_discover_tests(qor_mining_commands_test DISCOVERY_TIMEOUT 60)
