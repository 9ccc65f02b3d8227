# The native updater's rules: signed release envelope and release document, installation journal,
# installation status and package check. Plain functions; the files come through the platform layer.
set(qor_updater_sources
  ${CMAKE_CURRENT_LIST_DIR}/../src/strict_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/record_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/update_base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/install_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/signed_release.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/installation_status.cpp)
add_library(qor_updater STATIC ${qor_updater_sources})
target_include_directories(qor_updater PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../include)
target_link_libraries(qor_updater PUBLIC qor_platform_updates nlohmann_json::nlohmann_json
                                  PRIVATE PkgConfig::SODIUM OpenSSL::Crypto)

add_executable(qor_updater_test
  ${CMAKE_CURRENT_LIST_DIR}/../test/update_base64_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../test/semver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../test/install_path_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../test/signed_release_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../test/journal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../test/installation_status_test.cpp)
target_include_directories(qor_updater_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../test)
target_link_libraries(qor_updater_test PRIVATE qor_updater PkgConfig::SODIUM OpenSSL::Crypto GTest::gtest_main)
gtest_discover_tests(qor_updater_test)

# libFuzzer targets (clang, -DQOR_FUZZ=ON): the envelope with its release document, and the journal.
if(QOR_FUZZ)
  add_library(qor_updater_fuzz STATIC ${qor_updater_sources})
  target_include_directories(qor_updater_fuzz PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../include)
  target_link_libraries(qor_updater_fuzz PUBLIC qor_platform_updates nlohmann_json::nlohmann_json PkgConfig::SODIUM OpenSSL::Crypto)
  target_compile_options(qor_updater_fuzz PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  foreach(target IN ITEMS signed_release journal)
    add_executable(qor_fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/../fuzz/${target}_fuzz.cpp)
    target_include_directories(qor_fuzz_${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../test)
    target_compile_options(qor_fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(qor_fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(qor_fuzz_${target} PRIVATE qor_updater_fuzz)
  endforeach()
endif()

# qor-bench-updater prints the updater's figures; scripts/test runs it in short mode (QOR_BENCH_SHORT=1).
add_executable(qor-bench-updater ${CMAKE_CURRENT_LIST_DIR}/../bench/bench_updater.cpp)
target_include_directories(qor-bench-updater PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../test)
target_link_libraries(qor-bench-updater PRIVATE qor_updater PkgConfig::SODIUM OpenSSL::Crypto)
add_test(NAME qor-bench-updater COMMAND qor-bench-updater)
set_tests_properties(qor-bench-updater PROPERTIES LABELS bench)
