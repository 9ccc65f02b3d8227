# OS services of the updater and the installed-registration check: read-only files (journal, packages)
# and the per-user registration record.
add_library(qor_platform_updates STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../src/posix_read_only_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/user_registration.cpp)
target_include_directories(qor_platform_updates PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../include)
target_link_libraries(qor_platform_updates PUBLIC qor_base)
set_target_properties(qor_platform_updates PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_executable(qor_platform_updates_test
  ${CMAKE_CURRENT_LIST_DIR}/../test/posix_read_only_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../test/user_registration_test.cpp)
target_link_libraries(qor_platform_updates_test PRIVATE qor_platform_updates GTest::gtest_main)
gtest_discover_tests(qor_platform_updates_test)
