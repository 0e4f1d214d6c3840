# Takes the library's source tree into tests/package/consumer with
# add_subdirectory, as a parent project would: the parent's cache keeps its
# own (empty) build type, the library comes without its tests, and the
# programs link Kelvor::sensor_fusion and Kelvor::sensor_fusion_static.
#   cmake -DWORK_DIR=... -DSOURCE_DIR=... -DC_COMPILER=... -DCXX_COMPILER=...
#         -DGENERATOR=Ninja -P add_subdirectory_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
# The parent enables C only; the library enables C++ for itself. No JNI,
# to keep the build short: the binding's configuration is tested elsewhere.
run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer -B ${WORK_DIR} -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DKVR_CONSUMER_LIBRARY_SOURCE=${SOURCE_DIR} -DKVR_BUILD_JNI=OFF)
file(STRINGS ${WORK_DIR}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]+=$")
  message(FATAL_ERROR "the library wrote the parent's build type: ${build_type}")
endif()
file(STRINGS ${WORK_DIR}/CMakeCache.txt tests_option REGEX "^KVR_BUILD_TESTS:")
if(NOT tests_option STREQUAL "KVR_BUILD_TESTS:BOOL=OFF")
  message(FATAL_ERROR "a subproject builds its tests: ${tests_option}")
endif()
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR} --target consumer consumer_static)
foreach(program consumer consumer_static)
  run_checked(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/${program})
  if(NOT run_output MATCHES "consumer: Kelvor Sensor Fusion Ver\\.1\\.0\\.0")
    message(FATAL_ERROR "${program} printed: ${run_output}")
  endif()
endforeach()
