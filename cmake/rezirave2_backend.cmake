# How a target's .cu sources are compiled on the chosen backend.
include(GNUInstallDirs)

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

# rezirave2_use_backend(target sources...): compiles the given .cu files with
# nvcc (cuda) or as C++ (host), with the project's warning and floating-point
# flags. Host answers are the reference, so no FMA contraction there.
function(rezirave2_use_backend target)
  set(sources ${ARGN})
  if(REZIRAVE2_BACKEND STREQUAL "host")
    set_source_files_properties(${sources} PROPERTIES LANGUAGE CXX)
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off -Wall -Wextra>)
    if(REZIRAVE2_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
    endif()
  else()
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra,-ffp-contract=off>
      $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off -Wall -Wextra>)
    if(REZIRAVE2_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CUDA>:-Werror=all-warnings -Xcompiler=-Werror>
        $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
    endif()
  endif()
endfunction()
