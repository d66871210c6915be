option(PLAYPLUGIN_WERROR "Treat compiler warnings as errors" OFF)

function(playplugin_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wunused -Wformat=2
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
  if(PLAYPLUGIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
