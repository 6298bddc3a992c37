# The headers with CUDA's names (hostrt/cuda_headers/): each that forwards to
# the host runtime compiles on its own, twice; each that stands for a toolkit
# library the host runtime does not emulate stops with its message, whether
# or not a CUDA toolkit is on the include path too; a toolkit's runtime header
# included first stops the host runtime with its message.
set(cuda_names_dir "${PROJECT_SOURCE_DIR}/hostrt/cuda_headers")
set(hostrt_include_dir "${PROJECT_SOURCE_DIR}/hostrt/include")
file(GLOB_RECURSE cuda_named_headers RELATIVE "${cuda_names_dir}" CONFIGURE_DEPENDS "${cuda_names_dir}/*")

set(forwarder_units "")
set(refused_headers "")
foreach(header IN LISTS cuda_named_headers)
  file(READ "${cuda_names_dir}/${header}" text)
  if(text MATCHES "is not emulated by the host runtime|are not emulated by the host runtime")
    list(APPEND refused_headers "${header}")
  else()
    string(MAKE_C_IDENTIFIER "${header}" stem)
    set(unit "${CMAKE_CURRENT_BINARY_DIR}/cuda_header_check/${stem}.cpp")
    file(CONFIGURE OUTPUT "${unit}" CONTENT "#include <${header}>\n#include <${header}>\n")
    list(APPEND forwarder_units "${unit}")
  endif()
endforeach()
add_library(hostrt_cuda_header_check OBJECT ${forwarder_units})
rezirave2_compile_flags(hostrt_cuda_header_check)
target_link_libraries(hostrt_cuda_header_check PRIVATE rezirave2::hostrt)

# A toolkit, when one is installed, goes on the path after the host runtime's
# folder: as -isystem, where the compiler always searches after -I, and as a
# second -I.
find_package(CUDAToolkit QUIET)
set(toolkit_include "")
if(CUDAToolkit_FOUND)
  list(GET CUDAToolkit_INCLUDE_DIRS 0 toolkit_include)
endif()
set(path_forms "alone")
if(toolkit_include)
  list(APPEND path_forms "toolkit_isystem" "toolkit_after")
endif()

function(hostrt_cuda_header_test name source pass_regex)
  set(unit "${CMAKE_CURRENT_BINARY_DIR}/cuda_header_check/${name}.cpp")
  file(CONFIGURE OUTPUT "${unit}" CONTENT "${source}")
  foreach(form IN LISTS path_forms)
    if(form STREQUAL "alone" AND needs_toolkit)
      continue()
    endif()
    set(flags "-I${cuda_names_dir}" "-I${hostrt_include_dir}")
    if(form STREQUAL "toolkit_isystem")
      list(APPEND flags "-isystem" "${toolkit_include}" "-isystem" "${toolkit_include}/cccl")
    elseif(form STREQUAL "toolkit_after")
      list(APPEND flags "-I${toolkit_include}" "-I${toolkit_include}/cccl")
    endif()
    add_test(NAME hostrt_cuda_header_${name}_${form}
      COMMAND "${CMAKE_CXX_COMPILER}" -std=c++17 -fsyntax-only ${flags} ${ARGN} "${unit}")
    if(pass_regex)
      set_tests_properties(hostrt_cuda_header_${name}_${form} PROPERTIES PASS_REGULAR_EXPRESSION "${pass_regex}")
    endif()
    set_tests_properties(hostrt_cuda_header_${name}_${form} PROPERTIES LABELS hostrt)
  endforeach()
endfunction()

foreach(header IN LISTS refused_headers)
  string(MAKE_C_IDENTIFIER "${header}" stem)
  string(REPLACE "." "\\." header_regex "${header}")
  hostrt_cuda_header_test(refuses_${stem} "#include <${header}>\nint main() { return 0; }\n"
    "<${header_regex}>[^\n]* not emulated by the host runtime")
endforeach()

# The toolkit's headers that reach the core libraries' internals stop there.
set(needs_toolkit TRUE)
hostrt_cuda_header_test(refuses_thrust_device_vector "#include <cuda_runtime.h>\n#include <thrust/device_vector.h>\n"
  "thrust, CUB and libcu\\+\\+ include: the CUDA C\\+\\+ core libraries are not emulated")
set(needs_toolkit FALSE)

# <cuda_runtime.h> is the host runtime's even with a toolkit on the path: its
# version, and none of NVIDIA's qualifier machinery.
hostrt_cuda_header_test(cuda_runtime_is_the_host_runtimes
  "#include <cuda_runtime.h>\n#include <cuda_runtime_api.h>\n#include <vector_types.h>\n#include <cuda.h>\nstatic_assert(CUDART_VERSION == 12000 && CUDA_VERSION == 12000, \"the host runtime's versions\");\n#if defined(__location__) || defined(__CUDACC__)\n#error NVIDIA's runtime headers were read\n#endif\n#if !defined(__DRIVER_TYPES_H__)\n#error the runtime API's guard is missing\n#endif\n__global__ void k(float2* p) { p[threadIdx.x] = make_float2(1.0f, 2.0f); }\nint main() { return 0; }\n"
  "")

if(toolkit_include)
  # NVIDIA's vector_types.h first, then the host runtime: one message.
  add_test(NAME hostrt_cuda_header_stops_after_nvidias_runtime_header
    COMMAND "${CMAKE_CXX_COMPILER}" -std=c++17 -fsyntax-only "-I${cuda_names_dir}" "-I${hostrt_include_dir}"
            -include "${toolkit_include}/vector_types.h" "${CMAKE_CURRENT_BINARY_DIR}/cuda_header_check/cuda_runtime_is_the_host_runtimes.cpp")
  set_tests_properties(hostrt_cuda_header_stops_after_nvidias_runtime_header PROPERTIES
    PASS_REGULAR_EXPRESSION "was included before the host runtime's: the two define the same names" LABELS hostrt)
endif()
