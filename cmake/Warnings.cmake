option(PLAYPLUGIN_WERROR "Treat compiler warnings as errors" OFF)

function(playplugin_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wformat=2)
  if(PLAYPLUGIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
