# libFuzzer targets (clang, -DQOR_FUZZ=ON): the origin reading and the asset request, with the shell's
# readers and the WHATWG URL parser they use built again with coverage.
if(QOR_FUZZ)
  add_library(qor_shell_origin_fuzz STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/src/asset_response.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/local_origin.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/navigation_policy.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/page_policy.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/web_process_end.cpp
    ${CMAKE_SOURCE_DIR}/apps/wallet/native-base/src/whatwg_url.cpp)
  target_include_directories(qor_shell_origin_fuzz PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    $<TARGET_PROPERTY:qor_base,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(qor_shell_origin_fuzz PUBLIC nlohmann_json::nlohmann_json PRIVATE PkgConfig::GLIB)
  target_compile_options(qor_shell_origin_fuzz PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  foreach(target local_origin asset_request)
    add_executable(qor_fuzz_${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}_fuzz.cpp)
    target_link_libraries(qor_fuzz_${target} PRIVATE qor_shell_origin_fuzz)
    target_compile_options(qor_fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(qor_fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
endif()
