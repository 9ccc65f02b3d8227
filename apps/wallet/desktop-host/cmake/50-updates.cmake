# The installed-registration check and the works of the seven update commands over the updater's rules
# and the platform's registration record. No window system needed: tested under the sanitizers.
set(qor_updates_dir ${CMAKE_CURRENT_LIST_DIR}/../src/updates)
add_library(qor_host_updates STATIC ${qor_updates_dir}/installed_registration.cpp ${qor_updates_dir}/update_works.cpp)
target_include_directories(qor_host_updates PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(qor_host_updates PUBLIC qor_updater qor_platform_updates qor_base)

add_executable(qor_host_updates_test
  ${qor_updates_dir}/installed_registration_test.cpp
  ${qor_updates_dir}/update_works_test.cpp)
target_include_directories(qor_host_updates_test PRIVATE ${CMAKE_SOURCE_DIR}/apps/wallet/native-updater/test)
target_link_libraries(qor_host_updates_test PRIVATE qor_host_updates PkgConfig::SODIUM OpenSSL::Crypto GTest::gtest_main)
gtest_discover_tests(qor_host_updates_test)

if(TARGET qor_host_core)
  target_link_libraries(qor_host_core PUBLIC qor_host_updates)
  add_executable(qor_update_commands_test ${CMAKE_CURRENT_LIST_DIR}/../test/update_commands_test.cpp)
  target_link_libraries(qor_update_commands_test PRIVATE qor_host_core GTest::gtest_main)
  gtest_discover_tests(qor_update_commands_test)
endif()

if(QOR_FUZZ)
  # The registration value decoder built again with coverage.
  add_library(qor_host_registration_fuzz STATIC ${qor_updates_dir}/installed_registration.cpp)
  target_include_directories(qor_host_registration_fuzz PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
  target_link_libraries(qor_host_registration_fuzz PUBLIC qor_updater qor_platform_updates qor_base)
  target_compile_options(qor_host_registration_fuzz PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  add_executable(fuzz_uninstall_value ${CMAKE_CURRENT_LIST_DIR}/../fuzz/fuzz_uninstall_value.cpp)
  target_link_libraries(fuzz_uninstall_value PRIVATE qor_host_registration_fuzz)
  target_compile_options(fuzz_uninstall_value PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_uninstall_value PRIVATE -fsanitize=fuzzer,address,undefined)
endif()

# The program with its update state arranged at start-up, for the desktop-window update tests.
if(TARGET qor_host_run)
  add_executable(qor-update-state-host ${CMAKE_CURRENT_LIST_DIR}/../test/update_state_host.cpp)
  target_link_libraries(qor-update-state-host PRIVATE qor_host_run)
endif()
