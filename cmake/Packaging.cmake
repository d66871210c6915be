# What `cmake --install` puts in place, and the packages CPack makes of it:
# the public headers, the plugin, a CMake package (find_package(playplugin)
# giving playplugin::playplugin) and, on Linux, the decoder and render
# libraries the plugin links, a pkg-config file, the examples and each
# package's copyright and changelog. Test doubles, tests and benches have no
# install rules.
#   Linux:   cpack -G DEB  -> libplayplugin0_<version>-1_<arch>.deb (the
#            libraries) and libplayplugin-dev_<version>-1_<arch>.deb (the rest),
#            prefix /usr
#   Windows: cpack -G ZIP  -> playplugin-<version>-win32.zip
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE)
  # The libraries go to the multiarch folder (lib/x86_64-linux-gnu) whatever
  # the prefix, as in Debian's own packages. A build folder configured before
  # with GNUInstallDirs' default "lib" is moved over once; a value given on
  # the command line is kept.
  set(multiarch_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR ${multiarch_libdir} CACHE PATH "Object code libraries")
  elseif(NOT DEFINED PLAYPLUGIN_MULTIARCH_LIBDIR AND CMAKE_INSTALL_LIBDIR STREQUAL "lib"
         AND DEFINED CACHE{_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX})
    set_property(CACHE CMAKE_INSTALL_LIBDIR PROPERTY VALUE ${multiarch_libdir})
  endif()
  set(PLAYPLUGIN_MULTIARCH_LIBDIR ${multiarch_libdir} CACHE INTERNAL "")
endif()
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
  # Two packages as Debian splits a library: the runtime component (the
  # libraries, for hosts to run) and the dev component (everything to build
  # a host with).
  install(FILES ${public_headers}
    ${PROJECT_SOURCE_DIR}/backends/decoder/include/qs71_linux.h
    ${PROJECT_SOURCE_DIR}/backends/render/include/rendix_x11.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

  # The three libraries sit side by side; the plugin finds the other two
  # through its own directory wherever the tree is installed. They are
  # exported as playplugin::playplugin, playplugin::QS71Tarnix (for its Linux
  # extension) and playplugin::Rendix, each with the installed headers.
  set_target_properties(playplugin PROPERTIES INSTALL_RPATH "$ORIGIN")
  foreach(library QS71Tarnix Rendix)
    target_include_directories(${library} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endforeach()
  install(TARGETS playplugin QS71Tarnix Rendix EXPORT playplugin-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)

  # The pkg-config file finds the prefix from its own place, so that the
  # installed tree may be moved.
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /prefix/${pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/playplugin.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/playplugin.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/playplugin.pc DESTINATION ${pc_dir} COMPONENT dev)

  # The examples, with a CMake project that builds them against the
  # installed package.
  set(PLAYPLUGIN_RUNTIME_PACKAGE libplayplugin${PROJECT_VERSION_MAJOR})
  set(PLAYPLUGIN_DEV_PACKAGE libplayplugin-dev)
  file(GLOB example_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.c)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${example_sources}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PLAYPLUGIN_DEV_PACKAGE}/examples COMPONENT dev)
  file(GLOB qt_wall_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/qt-wall/*.cpp
    ${PROJECT_SOURCE_DIR}/examples/qt-wall/*.h)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/qt-wall/CMakeLists.txt ${qt_wall_sources}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PLAYPLUGIN_DEV_PACKAGE}/examples/qt-wall
    COMPONENT dev)

  # Each package's copyright (machine-readable, from LICENSE) and the
  # changelog, compressed as Debian keeps it.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" copyright_line "${license_text}")
  set(COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*\n\n(Permission is hereby granted)" "\\1" LICENSE_BODY "${license_text}")
  string(STRIP "${LICENSE_BODY}" LICENSE_BODY)
  string(REGEX REPLACE "\n\n" "\n.\n" LICENSE_BODY "${LICENSE_BODY}")
  string(REPLACE "\n" "\n " LICENSE_BODY " ${LICENSE_BODY}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
  find_program(GZIP_TOOL gzip REQUIRED)
  set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${GZIP_TOOL} -9 -n -c ${PROJECT_SOURCE_DIR}/CHANGELOG.md > ${changelog_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    COMMENT "Compressing CHANGELOG.md for the packages")
  add_custom_target(playplugin_changelog ALL DEPENDS ${changelog_gz})
  foreach(component runtime dev)
    string(TOUPPER ${component} upper)
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PLAYPLUGIN_${upper}_PACKAGE})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${changelog_gz}
      DESTINATION ${doc_dir} COMPONENT ${component})
  endforeach()
endif()

install(EXPORT playplugin-targets NAMESPACE playplugin:: DESTINATION ${package_dir}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/playplugin-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/playplugin-config.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/playplugin-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/playplugin-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/playplugin-config-version.cmake
  DESTINATION ${package_dir} COMPONENT dev)

# The packages.
set(PLAYPLUGIN_PACKAGE_MAINTAINER "playplugin developers <playplugin@localhost>"
  CACHE STRING "The maintainer named in the packages (Name <address>)")
set(CPACK_PACKAGE_NAME playplugin)
set(CPACK_PACKAGE_VENDOR playplugin)
set(CPACK_PACKAGE_CONTACT "${PLAYPLUGIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION "A library a video client host loads to play live streams and \
recorded files through 67 Play_* functions, with its headers, CMake package and pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Video playback plugin: the flat C interface of Play_* functions")
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PLAYPLUGIN_PACKAGE_MAINTAINER}")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${PLAYPLUGIN_RUNTIME_PACKAGE})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # Each package's own summary line (so CPACK_PACKAGE_DESCRIPTION_SUMMARY,
  # which CPack would put before it, stays unset), and lines of the
  # description as written.
  set(deb_summary "Video playback plugin of Play_* functions")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${deb_summary} (libraries)
The plugin library libplayplugin.so.${PROJECT_VERSION_MAJOR}, which a video client host loads to
play live streams and recorded files through 67 Play_* functions, with the
decoder library on FFmpeg and the render library on X11 it runs on.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${PLAYPLUGIN_DEV_PACKAGE})
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_DESCRIPTION "${deb_summary} (development files)
What building a host needs: the headers, the libplayplugin.so link, the
CMake package (find_package(playplugin)), the pkg-config file, and the
examples with a CMake project that builds them.")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${PLAYPLUGIN_RUNTIME_PACKAGE} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
  # The runtime package's Depends from the libraries' own needs
  # (dpkg-shlibdeps), and its shlibs file for the packages of hosts (cpack
  # warns that the decoder and render libraries, which have no SONAME, are
  # left out of it: they are private to the package).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(architecture)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${architecture})
  endif()
endif()
include(CPack)
