# libFuzzer target (clang, -DQOR_FUZZ=ON): templates, service records and URLs. The miner's library gets
# coverage instrumentation too, so the fuzzer sees inside the parsers.
if(QOR_FUZZ)
  target_compile_options(qor_miner PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  target_compile_options(qor_base PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  add_executable(qor_fuzz_mining_records fuzz/mining_records_fuzz.cpp)
  target_compile_options(qor_fuzz_mining_records PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(qor_fuzz_mining_records PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(qor_fuzz_mining_records PRIVATE qor_miner)
  # The status answer as the session checks it.
  add_executable(qor_fuzz_mining_status fuzz/mining_status_fuzz.cpp)
  target_compile_options(qor_fuzz_mining_status PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(qor_fuzz_mining_status PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(qor_fuzz_mining_status PRIVATE qor_miner)
endif()
