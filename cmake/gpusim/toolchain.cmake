# Toolchain of the cuda-sim preset: the cuda backend built with the GPU
# simulator kit's CUDA toolkit and host compiler, for sm_75 with PTX embedded
# and the CUDA runtime linked dynamically (what the simulator's runtime
# replaces at run time). Tests then run on the simulated GPU through
# run_test.sh beside this file.
#
#   REZIRAVE2_GPUSIM_HOME  the kit's cache, made by its setup.sh
#                          (default: $GPUSIM_HOME, else ~/.cache/gpusim)
#   REZIRAVE2_GPUSIM_KIT   the kit's folder, the one holding run.sh
#                          (default: $GPUSIM_KIT)

set(REZIRAVE2_GPUSIM_HOME "$ENV{GPUSIM_HOME}" CACHE PATH "GPU simulator cache made by the kit's setup.sh")
if(NOT REZIRAVE2_GPUSIM_HOME)
  set(REZIRAVE2_GPUSIM_HOME "$ENV{HOME}/.cache/gpusim" CACHE PATH "GPU simulator cache made by the kit's setup.sh" FORCE)
endif()
set(REZIRAVE2_GPUSIM_KIT "$ENV{GPUSIM_KIT}" CACHE PATH "GPU simulator kit (the folder holding run.sh)")

if(NOT EXISTS "${REZIRAVE2_GPUSIM_HOME}/env.sh")
  message(FATAL_ERROR "No GPU simulator in '${REZIRAVE2_GPUSIM_HOME}': run the kit's setup.sh with that folder "
                      "first, or point GPUSIM_HOME (or -DREZIRAVE2_GPUSIM_HOME) at the folder it set up.")
endif()
if(NOT REZIRAVE2_GPUSIM_KIT OR NOT EXISTS "${REZIRAVE2_GPUSIM_KIT}/run.sh")
  message(FATAL_ERROR "No GPU simulator kit at '${REZIRAVE2_GPUSIM_KIT}': set GPUSIM_KIT (or "
                      "-DREZIRAVE2_GPUSIM_KIT) to the kit's folder, the one holding run.sh.")
endif()

# The compilers and the toolkit as the kit's env.sh names them.
execute_process(
  COMMAND bash -c "GPUSIM_BUILD_ONLY=1 && . \"$1/env.sh\" && printf '%s;%s;%s;%s' \"$GPUSIM_NVCC\" \"$GPUSIM_CXX\" \"$CUDA_INSTALL_PATH\" \"$GPUSIM_CUDA_ARCH\""
          bash "${REZIRAVE2_GPUSIM_HOME}"
  OUTPUT_VARIABLE _gpusim_env
  RESULT_VARIABLE _gpusim_env_failed)
list(LENGTH _gpusim_env _gpusim_env_length)
if(_gpusim_env_failed OR NOT _gpusim_env_length EQUAL 4)
  message(FATAL_ERROR "Could not read the compilers from '${REZIRAVE2_GPUSIM_HOME}/env.sh'")
endif()
list(GET _gpusim_env 0 CMAKE_CUDA_COMPILER)
list(GET _gpusim_env 1 CMAKE_CXX_COMPILER)
list(GET _gpusim_env 2 CUDAToolkit_ROOT)
list(GET _gpusim_env 3 CMAKE_CUDA_ARCHITECTURES)
set(CMAKE_CUDA_HOST_COMPILER "${CMAKE_CXX_COMPILER}")
set(CMAKE_CUDA_RUNTIME_LIBRARY Shared)

# Every test command, discovery included, goes through the simulator.
set(CMAKE_CROSSCOMPILING_EMULATOR bash "${CMAKE_CURRENT_LIST_DIR}/run_test.sh" "${REZIRAVE2_GPUSIM_KIT}/run.sh")
set(REZIRAVE2_GPUSIM ON)
