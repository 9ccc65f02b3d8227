# qor-bench-miner prints the miner's figures; scripts/test runs it in short mode (QOR_BENCH_SHORT=1).
# The yardstick is one library, compiled once for the bench and its test.
add_library(qor_classic_peer STATIC bench/classic_avx2_sha256d.cpp)
target_include_directories(qor_classic_peer PUBLIC bench)
target_link_libraries(qor_classic_peer PUBLIC qor_miner)
add_executable(qor-bench-miner bench/bench_miner.cpp)
target_link_libraries(qor-bench-miner PRIVATE qor_miner qor_classic_peer qor_fake_mining_service)
# The yardstick is built as such miners are: -O3 and AVX2 alone (-march=native would give it AVX-512VL
# on a core that has it); the bench reaches it only on a CPU with AVX2. Skylake's instruction order
# ran it 4-8% faster on Zen 5 than generic or Haswell order.
set(classic_peer_options -O3 -mavx2 -mtune=skylake)
# Instrumented, its straight-line rounds take four minutes to compile instead of one; its test
# still checks every digest it gives.
if(QOR_SANITIZE)
  list(APPEND classic_peer_options -fno-sanitize=all)
endif()
set_source_files_properties(bench/classic_avx2_sha256d.cpp PROPERTIES COMPILE_OPTIONS "${classic_peer_options}")
add_test(NAME qor-bench-miner COMMAND qor-bench-miner)
set_tests_properties(qor-bench-miner PROPERTIES LABELS bench)

# The yardstick's own check.
add_executable(qor_classic_peer_test test/classic_avx2_sha256d_test.cpp)
target_link_libraries(qor_classic_peer_test PRIVATE qor_classic_peer GTest::gtest_main)
gtest_discover_tests(qor_classic_peer_test DISCOVERY_TIMEOUT 60)
