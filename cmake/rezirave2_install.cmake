# Installs the library, its headers and a CMake package: find_package(rezirave2)
# then link rezirave2::rezirave2.
include(CMakePackageConfigHelpers)

install(TARGETS rezirave2 EXPORT rezirave2Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")
install(TARGETS rezirave2_banner rezirave2_selftests RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(REZIRAVE2_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rezirave2)
install(EXPORT rezirave2Targets NAMESPACE rezirave2:: DESTINATION ${REZIRAVE2_CMAKE_DIR})
configure_package_config_file(cmake/rezirave2Config.cmake.in
  "${PROJECT_BINARY_DIR}/rezirave2Config.cmake"
  INSTALL_DESTINATION ${REZIRAVE2_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/rezirave2ConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/rezirave2Config.cmake" "${PROJECT_BINARY_DIR}/rezirave2ConfigVersion.cmake"
  DESTINATION ${REZIRAVE2_CMAKE_DIR})
