# cmake -DINCLUDE_DIR=<include/> -P umbrella_header.cmake: rezirave2_all.hpp
# includes every public header of the folder (all but the host-only test
# controls tovcu_hostruntime.hpp).
file(READ "${INCLUDE_DIR}/rezirave2_all.hpp" umbrella)
file(GLOB headers RELATIVE "${INCLUDE_DIR}" "${INCLUDE_DIR}/*.hpp")
list(REMOVE_ITEM headers rezirave2_all.hpp tovcu_hostruntime.hpp)
list(APPEND headers rezirave2_version.hpp)
set(missing "")
foreach(header IN LISTS headers)
  string(FIND "${umbrella}" "#include \"${header}\"" at)
  if(at EQUAL -1)
    list(APPEND missing "${header}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "rezirave2_all.hpp does not include: ${missing}")
endif()
list(LENGTH headers count)
message(STATUS "rezirave2_all.hpp includes all ${count} public headers")
