# Native open and save dialogs for the backup commands (GtkFileChooserNative on the main thread).
add_library(qor_shell_file_dialogs STATIC ${CMAKE_CURRENT_LIST_DIR}/../src/file_dialogs.cpp)
target_include_directories(qor_shell_file_dialogs PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../include)
target_link_libraries(qor_shell_file_dialogs PUBLIC qor_platform_keystore qor_shell_core PRIVATE PkgConfig::GTK)

add_executable(qor_shell_file_dialogs_test ${CMAKE_CURRENT_LIST_DIR}/../test/file_dialogs_test.cpp)
target_link_libraries(qor_shell_file_dialogs_test PRIVATE qor_shell_file_dialogs PkgConfig::GTK GTest::gtest_main)
gtest_discover_tests(qor_shell_file_dialogs_test PROPERTIES LABELS desktop)
