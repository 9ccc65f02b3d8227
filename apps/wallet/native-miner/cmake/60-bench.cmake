# qor-bench-miner prints the miner's figures; scripts/test runs it in short mode (QOR_BENCH_SHORT=1).
add_executable(qor-bench-miner bench/bench_miner.cpp)
target_link_libraries(qor-bench-miner PRIVATE qor_miner qor_fake_mining_service)
add_test(NAME qor-bench-miner COMMAND qor-bench-miner)
set_tests_properties(qor-bench-miner PROPERTIES LABELS bench)
