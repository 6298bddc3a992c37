# CMake helpers for projects that use rezirave2, on either backend. Included by
# the installed package (find_package) and by the library's own CMakeLists, so
# add_subdirectory and FetchContent users get the same.
#
#   REZIRAVE2_BACKEND             host or cuda: the runtime the library was built on
#   REZIRAVE2_CUDA_ARCHITECTURES  (cuda) the default CUDA_ARCHITECTURES given to
#                                 targets that link rezirave2 and set none
#   REZIRAVE2_HOST_CUDA_ARCH      (host) the __CUDA_ARCH__ that rewritten sources
#                                 see (750 unless set; OFF: left undefined); the
#                                 target property of the same name overrides it
#   rezirave2_add_sources(<target> [PRIVATE|PUBLIC|INTERFACE] <sources>...)
#   rezirave2_add_sources(<target>)     every .cu and .cuh the target already lists
#
# On the cuda backend, nvcc compiles the .cu files as CUDA. On the host backend
# each .cu, and each .cuh listed with it, is first rewritten into the build
# tree (rezirave2::cuda_rewrite: launches and extern __shared__ become the host
# runtime's macros, every line stays where it was), and the rewritten .cu is
# compiled as C++. Call it in the directory that created the target.
include_guard(GLOBAL)

set(REZIRAVE2_HOST_CUDA_ARCH 750 CACHE STRING
  "(host backend) __CUDA_ARCH__ of sources rewritten by rezirave2_add_sources; OFF leaves it undefined")

# Adds sources to a target and compiles its .cu files in the backend's
# language: as C++ on host (the runtime stand-in), as CUDA on cuda. Nothing is
# rewritten: the library's own sources and tests are C++ on both backends.
function(_rezirave2_add_sources_as_written target scope)
  set(sources ${ARGN})
  target_sources(${target} ${scope} ${sources})
  set(cu_sources "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cu$")
      list(APPEND cu_sources "${source}")
    endif()
  endforeach()
  _rezirave2_set_cu_language(${target} ${cu_sources})
endfunction()

function(_rezirave2_set_cu_language target)
  if(NOT ARGN)
    return()
  endif()
  if(REZIRAVE2_BACKEND STREQUAL "host")
    set(language CXX)
  else()
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    if(NOT "CUDA" IN_LIST languages)
      message(FATAL_ERROR "rezirave2_add_sources(${target}): rezirave2 uses the cuda backend, so .cu files are "
                          "compiled as CUDA: call enable_language(CUDA) (or project(... LANGUAGES CXX CUDA)) first.")
    endif()
    set(language CUDA)
  endif()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE ${language})
endfunction()

# (host) The rewritten copies of `sources` (.cu and .cuh, relative to the
# target's source folder or absolute), in out: each in
# <binary dir>/rezirave2_host/<target>/ at the path it has under the target's
# source folder (sources from elsewhere under external/<folder hash>/), so that
# `#include "kernels.cuh"` finds the rewritten header beside the rewritten
# source; the originals' folders come next (-iquote), for headers that were not
# listed.
function(_rezirave2_rewrite_for_host target out)
  get_target_property(source_dir ${target} SOURCE_DIR)
  if(NOT source_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "rezirave2_add_sources(${target}): on the host backend the sources are rewritten by rules "
                        "of the directory that created the target (${source_dir}); call it there.")
  endif()
  if(TARGET rezirave2::cuda_rewrite)
    set(tool rezirave2::cuda_rewrite)
  elseif(TARGET rezirave2_cuda_rewrite)
    set(tool rezirave2_cuda_rewrite)
  else()
    message(FATAL_ERROR "rezirave2_add_sources(${target}): the rewriting tool rezirave2::cuda_rewrite is missing "
                        "(a host backend package without it?)")
  endif()
  get_target_property(aliased ${tool} ALIASED_TARGET)
  if(aliased)
    set(tool ${aliased})
  endif()
  get_target_property(imported ${tool} IMPORTED)
  set(tool_depends "$<TARGET_FILE:${tool}>")
  if(NOT imported)
    list(APPEND tool_depends ${tool})
  endif()
  set(mirror "${CMAKE_CURRENT_BINARY_DIR}/rezirave2_host/${target}")
  set(rewritten "")
  set(rewritten_cu "")
  set(original_dirs "")
  foreach(source IN LISTS ARGN)
    get_filename_component(original "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    file(RELATIVE_PATH relative "${source_dir}" "${original}")
    get_filename_component(original_dir "${original}" DIRECTORY)
    if(relative MATCHES "^\\.\\./" OR IS_ABSOLUTE "${relative}")
      string(MD5 folder_hash "${original_dir}")
      string(SUBSTRING "${folder_hash}" 0 12 folder_hash)
      get_filename_component(name "${original}" NAME)
      set(relative "external/${folder_hash}/${name}")
    endif()
    set(output "${mirror}/${relative}")
    add_custom_command(OUTPUT "${output}"
      COMMAND "$<TARGET_FILE:${tool}>" "${original}" "${output}" "${original}"
      DEPENDS "${original}" ${tool_depends}
      COMMENT "Rewriting ${relative} of ${target} for the host runtime"
      VERBATIM)
    list(APPEND rewritten "${output}")
    list(APPEND original_dirs "${original_dir}")
    if(output MATCHES "\\.cu$")
      list(APPEND rewritten_cu "${output}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES original_dirs)
  if(rewritten_cu)
    set(quote_dirs "")
    foreach(dir IN LISTS original_dirs)
      list(APPEND quote_dirs "-iquote" "${dir}")
    endforeach()
    get_target_property(arch ${target} REZIRAVE2_HOST_CUDA_ARCH)
    if(arch STREQUAL "arch-NOTFOUND")
      set_property(TARGET ${target} PROPERTY REZIRAVE2_HOST_CUDA_ARCH "${REZIRAVE2_HOST_CUDA_ARCH}")
    endif()
    set(arch_genex "$<TARGET_PROPERTY:${target},REZIRAVE2_HOST_CUDA_ARCH>")
    set_source_files_properties(${rewritten_cu} TARGET_DIRECTORY ${target} PROPERTIES
      LANGUAGE CXX
      COMPILE_DEFINITIONS "$<$<BOOL:${arch_genex}>:__CUDA_ARCH__=${arch_genex}>")
    set_property(SOURCE ${rewritten_cu} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${quote_dirs})
  endif()
  set(${out} ${rewritten} PARENT_SCOPE)
endfunction()

# Adds sources to a target, compiled as the backend needs: under nvcc as CUDA;
# on the host backend .cu and .cuh files rewritten (see above) and the .cu
# compiled as C++. Without sources, does the same to the .cu and .cuh files
# the target already has (add_executable(app main.cu), then
# rezirave2_add_sources(app)).
function(rezirave2_add_sources target)
  set(scope PRIVATE)
  set(sources ${ARGN})
  if(NOT sources)
    _rezirave2_take_target_sources(${target})
    return()
  endif()
  list(GET sources 0 first)
  if(first MATCHES "^(PRIVATE|PUBLIC|INTERFACE)$")
    set(scope ${first})
    list(REMOVE_AT sources 0)
  endif()
  if(NOT REZIRAVE2_BACKEND STREQUAL "host")
    _rezirave2_add_sources_as_written(${target} ${scope} ${sources})
    return()
  endif()
  set(cuda_sources "")
  set(other_sources "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cuh?$" AND NOT source MATCHES "^\\$<")
      list(APPEND cuda_sources "${source}")
    else()
      list(APPEND other_sources "${source}")
    endif()
  endforeach()
  set(rewritten "")
  if(cuda_sources)
    _rezirave2_rewrite_for_host(${target} rewritten ${cuda_sources})
  endif()
  target_sources(${target} ${scope} ${other_sources} ${rewritten})
endfunction()

# The no-sources form: the target's own .cu and .cuh files are replaced by
# their rewritten copies (host) or compiled as CUDA (cuda).
function(_rezirave2_take_target_sources target)
  get_target_property(listed ${target} SOURCES)
  if(NOT listed)
    message(FATAL_ERROR "rezirave2_add_sources(${target}): the target has no sources; list them in the call, "
                        "or in add_executable/add_library before it")
  endif()
  set(cuda_sources "")
  set(kept "")
  foreach(source IN LISTS listed)
    if(source MATCHES "\\.cuh?$" AND NOT source MATCHES "^\\$<")
      list(APPEND cuda_sources "${source}")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()
  if(NOT REZIRAVE2_BACKEND STREQUAL "host")
    set(cu_sources ${cuda_sources})
    list(FILTER cu_sources INCLUDE REGEX "\\.cu$")
    _rezirave2_set_cu_language(${target} ${cu_sources})
    return()
  endif()
  if(NOT cuda_sources)
    return()
  endif()
  _rezirave2_rewrite_for_host(${target} rewritten ${cuda_sources})
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${rewritten})
endfunction()

# Whether target (or a library of this build that it links) links rezirave2.
function(_rezirave2_links_library target out visited)
  set(found FALSE)
  list(APPEND visited ${target})
  get_target_property(libraries ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(library IN LISTS libraries interface)
    if(library STREQUAL "rezirave2::rezirave2" OR library STREQUAL "rezirave2")
      set(found TRUE)
      break()
    endif()
    if(TARGET "${library}" AND NOT library IN_LIST visited)
      get_target_property(imported "${library}" IMPORTED)
      get_target_property(aliased "${library}" ALIASED_TARGET)
      if(aliased)
        set(library "${aliased}")
      endif()
      if(NOT imported)
        _rezirave2_links_library("${library}" sub_found "${visited}")
        if(sub_found)
          set(found TRUE)
          break()
        endif()
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_rezirave2_collect_targets directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _rezirave2_collect_targets("${subdirectory}" sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Run at the end of the top-level directory: every target that links
# rezirave2 and has no CUDA_ARCHITECTURES (its project set no
# CMAKE_CUDA_ARCHITECTURES before creating it) gets the library's.
function(_rezirave2_default_cuda_architectures)
  get_property(architectures GLOBAL PROPERTY REZIRAVE2_CUDA_ARCHITECTURES)
  _rezirave2_collect_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(INTERFACE_LIBRARY|UTILITY|GLOBAL_TARGET)$")
      continue()
    endif()
    get_target_property(current ${target} CUDA_ARCHITECTURES)
    if(NOT current STREQUAL "current-NOTFOUND" AND NOT current STREQUAL "")
      continue()
    endif()
    _rezirave2_links_library(${target} links "")
    if(links)
      set_property(TARGET ${target} PROPERTY CUDA_ARCHITECTURES ${architectures})
      message(STATUS "rezirave2: target ${target} sets no CUDA_ARCHITECTURES; using rezirave2's (${architectures})")
    endif()
  endforeach()
endfunction()

# Schedules the default above once per build tree (cuda backend only).
function(_rezirave2_schedule_cuda_architectures_default architectures)
  if(NOT REZIRAVE2_BACKEND STREQUAL "cuda")
    return()
  endif()
  get_property(scheduled GLOBAL PROPERTY _REZIRAVE2_ARCHITECTURES_DEFAULT_SCHEDULED)
  if(scheduled)
    return()
  endif()
  set_property(GLOBAL PROPERTY _REZIRAVE2_ARCHITECTURES_DEFAULT_SCHEDULED TRUE)
  set_property(GLOBAL PROPERTY REZIRAVE2_CUDA_ARCHITECTURES "${architectures}")
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _rezirave2_default_cuda_architectures)
endfunction()
