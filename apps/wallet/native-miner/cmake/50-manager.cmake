# The mining manager: the one session per process, its start, stop, suspend and release rules.
add_library(qor_mining_manager STATIC ${CMAKE_CURRENT_LIST_DIR}/../src/mining_manager.cpp)
target_include_directories(qor_mining_manager PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../include)
find_package(Threads REQUIRED)
target_link_libraries(qor_mining_manager PUBLIC qor_miner Threads::Threads)

# Also built alone in the ThreadSanitizer tree (scripts/test: build-tsan).
add_executable(qor_mining_manager_test ${CMAKE_CURRENT_LIST_DIR}/../test/mining_manager_test.cpp)
target_link_libraries(qor_mining_manager_test PRIVATE qor_mining_manager qor_fake_mining_service GTest::gtest_main)
gtest_discover_tests(qor_mining_manager_test DISCOVERY_TIMEOUT 60)
