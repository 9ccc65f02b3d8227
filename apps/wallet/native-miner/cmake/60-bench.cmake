# qor-bench-miner prints the miner's figures; scripts/test runs it in short mode (QOR_BENCH_SHORT=1).
add_executable(qor-bench-miner bench/bench_miner.cpp bench/classic_avx2_sha256d.cpp)
target_link_libraries(qor-bench-miner PRIVATE qor_miner qor_fake_mining_service)
# The yardstick is built as such miners are: -O3 and AVX2 alone (-march=native would give it AVX-512VL
# on a core that has it); the bench reaches it only on a CPU with AVX2. Skylake's instruction order
# ran it 4-8% faster on Zen 5 than generic or Haswell order.
set_source_files_properties(bench/classic_avx2_sha256d.cpp PROPERTIES COMPILE_OPTIONS "-O3;-mavx2;-mtune=skylake")
add_test(NAME qor-bench-miner COMMAND qor-bench-miner)
set_tests_properties(qor-bench-miner PROPERTIES LABELS bench)
