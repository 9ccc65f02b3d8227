# The mining manager: shared handle, suspension atomics, release rule.
add_library(qor_mining_manager STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../src/mining_manager.cpp)
target_include_directories(qor_mining_manager PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../include)
find_package(Threads REQUIRED)
target_link_libraries(qor_mining_manager PUBLIC Threads::Threads)

add_executable(qor_mining_manager_test ${CMAKE_CURRENT_LIST_DIR}/../test/mining_manager_test.cpp)
target_link_libraries(qor_mining_manager_test PRIVATE qor_mining_manager GTest::gtest_main)
gtest_discover_tests(qor_mining_manager_test)
