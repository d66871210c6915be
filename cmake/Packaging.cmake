# What `cmake --install` puts in place on Linux: the public headers, the
# plugin with the decoder and render libraries it links, a CMake package
# (find_package(playplugin) giving playplugin::playplugin) and a pkg-config
# file. Test doubles, tests and benches have no install rules.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# playplugin.h is the interface. The decoder's header gives the meaning of
# the decoder error numbers a host reads back as 8000 + n and the units of
# the file queries; the render library's header describes what the zoom
# draw callback's drawing value points to.
install(FILES
  ${PROJECT_SOURCE_DIR}/include/playplugin.h
  ${PROJECT_BINARY_DIR}/include/playplugin_version.h
  ${PROJECT_SOURCE_DIR}/backends/decoder/include/qs71_linux.h
  ${PROJECT_SOURCE_DIR}/backends/render/include/rendix_x11.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The three libraries sit side by side; the plugin finds the other two
# through its own directory wherever the tree is installed. They are
# exported as playplugin::playplugin, playplugin::QS71Tarnix (for its Linux
# extension) and playplugin::Rendix, each with the installed headers.
set_target_properties(playplugin PROPERTIES INSTALL_RPATH "$ORIGIN")
target_include_directories(playplugin INTERFACE
  "$<BUILD_INTERFACE:${PLAYPLUGIN_INCLUDE_DIRS}>")
foreach(library playplugin QS71Tarnix Rendix)
  target_include_directories(${library} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
install(TARGETS playplugin QS71Tarnix Rendix EXPORT playplugin-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/playplugin)
install(EXPORT playplugin-targets NAMESPACE playplugin:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/playplugin-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/playplugin-config.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/playplugin-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/playplugin-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/playplugin-config-version.cmake
  DESTINATION ${package_dir})

# The pkg-config file finds the prefix from its own place, so that the
# installed tree may be moved.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /prefix/${pc_dir} /prefix)
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/playplugin.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/playplugin.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/playplugin.pc DESTINATION ${pc_dir})
