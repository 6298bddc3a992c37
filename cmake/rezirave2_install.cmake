# Installs the library, its headers and a CMake package: find_package(rezirave2)
# then link rezirave2::rezirave2.
include(CMakePackageConfigHelpers)

# Headers go to include/rezirave2/, the target's installed include directory
# (see CMakeLists.txt); the host-only test controls not on cuda.
install(TARGETS rezirave2 EXPORT rezirave2Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(REZIRAVE2_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/rezirave2)
set(host_only_headers "")
if(NOT REZIRAVE2_BACKEND STREQUAL "host")
  set(host_only_headers PATTERN tovcu_hostruntime.hpp EXCLUDE)
endif()
install(DIRECTORY include/ DESTINATION ${REZIRAVE2_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp" ${host_only_headers})
install(FILES "${PROJECT_BINARY_DIR}/include/rezirave2_version.hpp" DESTINATION ${REZIRAVE2_INSTALL_INCLUDEDIR})
if(REZIRAVE2_BUILD_EXECUTABLES)
  install(TARGETS rezirave2_banner rezirave2_selftests RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(REZIRAVE2_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rezirave2)
install(EXPORT rezirave2Targets NAMESPACE rezirave2:: DESTINATION ${REZIRAVE2_CMAKE_DIR})
configure_package_config_file(cmake/rezirave2Config.cmake.in
  "${PROJECT_BINARY_DIR}/rezirave2Config.cmake"
  INSTALL_DESTINATION ${REZIRAVE2_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/rezirave2ConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/rezirave2Config.cmake" "${PROJECT_BINARY_DIR}/rezirave2ConfigVersion.cmake"
  cmake/rezirave2Helpers.cmake
  DESTINATION ${REZIRAVE2_CMAKE_DIR})
