# Installs the library, its headers and a CMake package: find_package(rezirave2)
# then link rezirave2::rezirave2 (or, on the host backend, rezirave2::hostrt
# alone for the host runtime).
include(CMakePackageConfigHelpers)

# Headers go to include/rezirave2/ (the library's, the generated version and
# configuration, and on host the host runtime's in include/rezirave2/hostrt/):
# both include/ and include/rezirave2/ are the targets' installed include
# directories (see CMakeLists.txt), so <rezirave2/cuvect3.hpp> and
# "cuvect3.hpp" both work and nothing lands flat in a system include folder.
set(installed_targets rezirave2)
if(REZIRAVE2_BACKEND STREQUAL "host")
  # rezirave2::cuda_rewrite, which rezirave2_add_sources runs on the host backend.
  list(APPEND installed_targets rezirave2_hostrt rezirave2_cuda_rewrite)
  install(DIRECTORY hostrt/include/rezirave2/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rezirave2
    FILES_MATCHING PATTERN "*.hpp")
  install(DIRECTORY hostrt/cuda_headers/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rezirave2/hostrt/cuda_headers)
endif()
install(TARGETS ${installed_targets} EXPORT rezirave2Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/rezirave2/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rezirave2
  FILES_MATCHING PATTERN "*.hpp")
install(FILES "${REZIRAVE2_GENERATED_INCLUDE}/rezirave2_version.hpp" "${REZIRAVE2_GENERATED_INCLUDE}/rezirave2_config.hpp"
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rezirave2)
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
