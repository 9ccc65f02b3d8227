# libFuzzer target (clang, -DQOR_FUZZ=ON): the command argument readers that run before the origin guard,
# through the real dispatcher. The host core gets coverage instrumentation so the fuzzer sees inside them.
if(QOR_FUZZ AND TARGET qor_host_core)
  # Without UBSan there: clang 14 cannot emit the command coroutines with it ("difference across sections").
  target_compile_options(qor_host_core PRIVATE -fsanitize=fuzzer-no-link,address)
  add_executable(fuzz_command_arguments ${CMAKE_CURRENT_LIST_DIR}/../fuzz/fuzz_command_arguments.cpp)
  target_link_libraries(fuzz_command_arguments PRIVATE qor_host_core)
  target_compile_options(fuzz_command_arguments PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_command_arguments PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
