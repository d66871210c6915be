set(PLAYPLUGIN_SANITIZE "" CACHE STRING "Sanitizers: address (with undefined) or thread")

if(PLAYPLUGIN_SANITIZE STREQUAL "address")
  set(flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(PLAYPLUGIN_SANITIZE STREQUAL "thread")
  set(flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT PLAYPLUGIN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "unknown PLAYPLUGIN_SANITIZE: ${PLAYPLUGIN_SANITIZE}")
endif()

if(DEFINED flags)
  add_compile_options(${flags})
  add_link_options(${flags})
endif()
