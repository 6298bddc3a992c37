# How a target's .cu sources are compiled on the chosen backend.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/rezirave2Helpers.cmake)

if(REZIRAVE2_BACKEND STREQUAL "cuda")
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
    # The oldest target CUDA 13 accepts; SASS for it plus PTX that newer GPUs JIT.
    set(CMAKE_CUDA_ARCHITECTURES 75)
  endif()
  enable_language(CUDA)
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  set(CMAKE_CUDA_EXTENSIONS OFF)
endif()

# rezirave2_compile_flags(target): the project's warning and floating-point
# flags for the target's C++ and CUDA sources. Host answers are the
# reference, so no FMA contraction there.
function(rezirave2_compile_flags target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra,-ffp-contract=off>
    $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off -Wall -Wextra>)
  if(REZIRAVE2_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CUDA>:-Werror=all-warnings -Xcompiler=-Werror>
      $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
  endif()
endfunction()

# rezirave2_use_backend(target sources...): adds the sources, compiles its .cu
# files in the backend's language (as rezirave2_add_sources does, but without
# its rewriting: the library's own code spells launches zozerar::launch) and
# gives the target the project's flags.
function(rezirave2_use_backend target)
  _rezirave2_add_sources_as_written(${target} PRIVATE ${ARGN})
  rezirave2_compile_flags(${target})
endfunction()
