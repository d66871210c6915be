# What `cmake --install` puts in place, and the packages CPack makes of it:
# the public headers, the plugin, a CMake package (find_package(playplugin)
# giving playplugin::playplugin) and, on Linux, the decoder and render
# libraries the plugin links and a pkg-config file. Test doubles, tests and
# benches have no install rules.
#   Linux:   cpack -G DEB  -> playplugin_<version>-1_<arch>.deb (prefix /usr)
#   Windows: cpack -G ZIP  -> playplugin-<version>-win32.zip
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/playplugin)
set(public_headers ${PROJECT_SOURCE_DIR}/include/playplugin.h
  ${PROJECT_BINARY_DIR}/include/playplugin_version.h)
target_include_directories(playplugin INTERFACE
  "$<BUILD_INTERFACE:${PLAYPLUGIN_INCLUDE_DIRS}>"
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

if(WIN32)
  # The DLL a host loads; the import libraries for MinGW (libplayplugin.dll.a)
  # and MSVC (playplugin.lib) linkers, and the decorated export list both are
  # made from, for a host that makes its own. The decoder and render DLLs
  # are not ours: the host ships them beside playplugin.dll.
  install(FILES ${public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS playplugin EXPORT playplugin-targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  get_target_property(msvc_implib playplugin PLAYPLUGIN_MSVC_IMPLIB)
  get_target_property(decorated_def playplugin PLAYPLUGIN_DECORATED_DEF)
  install(FILES ${msvc_implib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${decorated_def} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME playplugin.def)
else()
  # playplugin.h is the interface. The decoder's header gives the meaning of
  # the decoder error numbers a host reads back as 8000 + n and the units of
  # the file queries; the render library's header describes what the zoom
  # draw callback's drawing value points to.
  install(FILES ${public_headers}
    ${PROJECT_SOURCE_DIR}/backends/decoder/include/qs71_linux.h
    ${PROJECT_SOURCE_DIR}/backends/render/include/rendix_x11.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  # The three libraries sit side by side; the plugin finds the other two
  # through its own directory wherever the tree is installed. They are
  # exported as playplugin::playplugin, playplugin::QS71Tarnix (for its Linux
  # extension) and playplugin::Rendix, each with the installed headers.
  set_target_properties(playplugin PROPERTIES INSTALL_RPATH "$ORIGIN")
  foreach(library QS71Tarnix Rendix)
    target_include_directories(${library} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endforeach()
  install(TARGETS playplugin QS71Tarnix Rendix EXPORT playplugin-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

  # The pkg-config file finds the prefix from its own place, so that the
  # installed tree may be moved.
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /prefix/${pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/playplugin.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/playplugin.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/playplugin.pc DESTINATION ${pc_dir})
endif()

install(EXPORT playplugin-targets NAMESPACE playplugin:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/playplugin-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/playplugin-config.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/playplugin-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/playplugin-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/playplugin-config-version.cmake
  DESTINATION ${package_dir})

# The packages.
set(PLAYPLUGIN_PACKAGE_MAINTAINER "playplugin developers <playplugin@localhost>"
  CACHE STRING "The maintainer named in the packages (Name <address>)")
set(CPACK_PACKAGE_NAME playplugin)
set(CPACK_PACKAGE_VENDOR playplugin)
set(CPACK_PACKAGE_CONTACT "${PLAYPLUGIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Video playback plugin: the flat C interface of Play_* functions")
set(CPACK_PACKAGE_DESCRIPTION "A library a video client host loads to play live streams and \
recorded files through 67 Play_* functions, with its headers, CMake package and pkg-config file.")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLAYPLUGIN_PACKAGE_MAINTAINER}")
  # Depends from the libraries' own needs (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(architecture)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${architecture})
  endif()
endif()
include(CPack)
