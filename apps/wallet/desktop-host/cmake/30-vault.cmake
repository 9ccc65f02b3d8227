# The keystore vault and the backup files: keystore and backup rules, the vault over the secret
# store, the import and export work. Plain functions over the platform interfaces.
set(qor_vault_dir ${CMAKE_CURRENT_LIST_DIR}/../src/vault)
set(qor_vault_rule_sources
  ${qor_vault_dir}/keystore_json.cpp
  ${qor_vault_dir}/keystore_rules.cpp
  ${qor_vault_dir}/utf8.cpp
  ${qor_vault_dir}/backup.cpp)

add_library(qor_host_vault STATIC ${qor_vault_rule_sources} ${qor_vault_dir}/vault.cpp)
target_include_directories(qor_host_vault PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
target_link_libraries(qor_host_vault PUBLIC qor_platform_keystore nlohmann_json::nlohmann_json)

if(QOR_FUZZ)
  # libFuzzer targets: the rule sources built again with coverage, so the fuzzer sees inside them.
  set(qor_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  add_library(qor_host_vault_rules_fuzz STATIC ${qor_vault_rule_sources})
  target_include_directories(qor_host_vault_rules_fuzz PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../src)
  target_link_libraries(qor_host_vault_rules_fuzz PUBLIC qor_platform_keystore nlohmann_json::nlohmann_json)
  target_compile_options(qor_host_vault_rules_fuzz PRIVATE ${qor_fuzz_flags})
  foreach(target IN ITEMS validate_keystore validate_encrypted_backup)
    add_executable(fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/../fuzz/fuzz_${target}.cpp)
    target_link_libraries(fuzz_${target} PRIVATE qor_host_vault_rules_fuzz)
    target_compile_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
endif()

add_executable(qor_host_vault_test
  ${qor_vault_dir}/keystore_rules_test.cpp
  ${qor_vault_dir}/utf8_test.cpp
  ${qor_vault_dir}/backup_test.cpp
  ${qor_vault_dir}/vault_test.cpp)
target_link_libraries(qor_host_vault_test PRIVATE qor_host_vault qor_platform_test_doubles GTest::gtest_main)
gtest_discover_tests(qor_host_vault_test)

# Against the real Secret Service: the keyring of scripts/with-services, and private buses that the
# tests start themselves for the no-bus, no-provider, locked and hanging cases.
add_executable(qor_vault_probe ${CMAKE_CURRENT_LIST_DIR}/../test/vault/vault_probe.cpp)
target_link_libraries(qor_vault_probe PRIVATE qor_host_vault qor_platform_test_doubles PkgConfig::SECRET PkgConfig::GLIB)
add_executable(qor_vault_keyring_test ${CMAKE_CURRENT_LIST_DIR}/../test/vault/vault_keyring_test.cpp)
target_link_libraries(qor_vault_keyring_test PRIVATE qor_host_vault qor_platform_test_doubles GTest::gtest_main)
target_compile_definitions(qor_vault_keyring_test PRIVATE QOR_VAULT_PROBE="$<TARGET_FILE:qor_vault_probe>")
add_dependencies(qor_vault_keyring_test qor_vault_probe)
gtest_discover_tests(qor_vault_keyring_test)

# The five keystore commands run the vault and backup work; the dialogs come from the desktop shell.
if(TARGET qor_host_core)
  target_link_libraries(qor_host_core PUBLIC qor_host_vault qor_shell_file_dialogs)

  add_executable(qor_keystore_commands_test ${CMAKE_CURRENT_LIST_DIR}/../test/vault/keystore_commands_test.cpp)
  target_link_libraries(qor_keystore_commands_test PRIVATE qor_host_core GTest::gtest_main)
  gtest_discover_tests(qor_keystore_commands_test)
endif()
