set(PLAYPLUGIN_SANITIZE "" CACHE STRING
  "Sanitizers: address (with undefined), thread, or fuzzer (clang: libFuzzer's coverage with address, undefined and integer)")

if(PLAYPLUGIN_SANITIZE STREQUAL "address")
  # gcc leaves float-to-integer overflow out of "undefined".
  set(flags -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
elseif(PLAYPLUGIN_SANITIZE STREQUAL "thread")
  set(flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(PLAYPLUGIN_SANITIZE STREQUAL "fuzzer")
  # Coverage for libFuzzer everywhere; only the fuzz targets link its main
  # (-fsanitize=fuzzer, fuzz/CMakeLists.txt). The integer checks add unsigned
  # wrap-around and value-changing implicit conversions, defined behaviour
  # but wrong results when hostile numbers reach them.
  set(flags -fsanitize=fuzzer-no-link,address,undefined,integer -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
elseif(NOT PLAYPLUGIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "unknown PLAYPLUGIN_SANITIZE: ${PLAYPLUGIN_SANITIZE}")
endif()

if(DEFINED flags)
  add_compile_options(${flags})
  add_link_options(${flags})
endif()
