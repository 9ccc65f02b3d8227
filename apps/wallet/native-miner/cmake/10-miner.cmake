# The native block miner: work format, proof of work, kernels, mining service client and session.
add_library(qor_miner STATIC
  src/proof.cpp
  src/sha256_midstate.cpp
  src/sha256_shani.cpp
  src/sha256_avx512.cpp
  src/sha256_avx2.cpp
  src/template.cpp
  src/mining_config.cpp
  src/mining_event.cpp
  src/mining_api.cpp
  src/mining_status.cpp
  src/mining_session.cpp
)
target_include_directories(qor_miner PUBLIC include)
find_package(Threads REQUIRED)
target_link_libraries(qor_miner PUBLIC qor_base OpenSSL::Crypto nlohmann_json::nlohmann_json Threads::Threads
                                PRIVATE CURL::libcurl PkgConfig::GLIB)
# Only these files use the SHA, AVX-512 or AVX2 instructions; select_kernel() checks the CPU before reaching them.
set_source_files_properties(src/sha256_shani.cpp PROPERTIES COMPILE_OPTIONS "-msha;-msse4.1;-mssse3")
set_source_files_properties(src/sha256_avx512.cpp PROPERTIES COMPILE_OPTIONS "-mavx512f")
# The AVX2 kernel is latency-bound unless the core's out-of-order window holds both of a round's
# chains and the schedule words beside them, so its instruction order counts: GCC's Skylake model
# interleaves them where its generic one groups them (measured 10 % slower on a recent core; on Zen 3,
# where the front end binds first, the choice is within 1 %).
set_source_files_properties(src/sha256_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-mtune=skylake")
set_target_properties(qor_miner PROPERTIES POSITION_INDEPENDENT_CODE ON)
