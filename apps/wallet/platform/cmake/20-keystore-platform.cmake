# OS services of the keystore vault and backup files: the secret store (libsecret), durable files
# (POSIX) and the file-dialog interface (implemented by the desktop shell).
add_library(qor_platform_keystore STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../src/libsecret_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/posix_files.cpp)
target_include_directories(qor_platform_keystore PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../include)
target_link_libraries(qor_platform_keystore PUBLIC qor_base PRIVATE PkgConfig::SECRET PkgConfig::GLIB)

# Doubles of the platform interfaces for tests; never linked into the program.
add_library(qor_platform_test_doubles INTERFACE)
target_include_directories(qor_platform_test_doubles INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../test)
target_link_libraries(qor_platform_test_doubles INTERFACE qor_platform_keystore)

add_executable(qor_platform_keystore_test
  ${CMAKE_CURRENT_LIST_DIR}/../test/posix_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../test/libsecret_store_test.cpp)
target_link_libraries(qor_platform_keystore_test PRIVATE qor_platform_test_doubles PkgConfig::SECRET PkgConfig::GLIB GTest::gtest_main)
# Some cases restart the shared test keyring: nothing else may use it meanwhile.
gtest_discover_tests(qor_platform_keystore_test PROPERTIES RUN_SERIAL TRUE)
