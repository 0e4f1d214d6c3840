# Installs the build into a fresh prefix, checks what the install lays down,
# then builds tests/package/consumer against it with find_package and with
# pkg-config and runs every program without LD_LIBRARY_PATH: they find the
# library through their RUNPATH.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DLIBDIR=lib
#         -DC_COMPILER=cc -DGENERATOR=Ninja [-DPKG_CONFIG=pkg-config]
#         [-DEXPECT_JAR=ON] [-DEXPECT_REPLAY=ON] -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Runs an installed-against program as a user would, with no library path set.
function(run_program program)
  run_checked(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${program})
  if(NOT run_output MATCHES "consumer: Kelvor Sensor Fusion Ver\\.1\\.0\\.0")
    message(FATAL_ERROR "${program} printed: ${run_output}")
  endif()
  message(STATUS "${program}: ${run_output}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected
  include/kelvor/sensor_fusion.h include/kelvor/kvr_types.h include/kelvor/version.h
  ${LIBDIR}/libkelvor_sensor_fusion_for_viewer.so
  ${LIBDIR}/libkelvor_sensor_fusion_for_viewer.so.1
  ${LIBDIR}/libkelvor_sensor_fusion_for_viewer.so.1.0.0
  ${LIBDIR}/libkelvor_sensor_fusion_for_viewer.a
  ${LIBDIR}/cmake/KelvorSensorFusion/KelvorSensorFusionConfig.cmake
  ${LIBDIR}/cmake/KelvorSensorFusion/KelvorSensorFusionConfigVersion.cmake
  ${LIBDIR}/cmake/KelvorSensorFusion/KelvorSensorFusionTargets.cmake
  ${LIBDIR}/pkgconfig/kelvor-sensor-fusion.pc)
if(EXPECT_JAR)
  list(APPEND expected share/java/kelvor-sensor-fusion.jar share/java/kelvor-sensor-fusion-1.0.0.jar)
endif()
if(EXPECT_REPLAY)
  list(APPEND expected bin/kelvor-replay)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()
file(READ_SYMLINK ${prefix}/${LIBDIR}/libkelvor_sensor_fusion_for_viewer.so link)
if(NOT link STREQUAL "libkelvor_sensor_fusion_for_viewer.so.1")
  message(FATAL_ERROR "libkelvor_sensor_fusion_for_viewer.so points at ${link}")
endif()

# find_package: the shared and the static target.
set(consumer ${SOURCE_DIR}/tests/package/consumer)
run_checked(${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/find_package -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DKVR_CONSUMER_EXPECT_JAR=${EXPECT_JAR})
run_checked(${CMAKE_COMMAND} --build ${WORK_DIR}/find_package)
run_program(${WORK_DIR}/find_package/consumer)
run_program(${WORK_DIR}/find_package/consumer_static)

# pkg-config, as a hand-written build line would use it.
if(NOT PKG_CONFIG)
  message(STATUS "pkg-config not installed: the pkg-config consumer is not built")
  message("SKIPPED: pkg-config half")
  return()
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run_checked(${PKG_CONFIG} --modversion kelvor-sensor-fusion)
string(STRIP "${run_output}" version)
if(NOT version STREQUAL "1.0.0")
  message(FATAL_ERROR "pkg-config reports version ${version}")
endif()
run_checked(${PKG_CONFIG} --cflags --libs kelvor-sensor-fusion)
separate_arguments(flags UNIX_COMMAND "${run_output}")
run_checked(${PKG_CONFIG} --variable=libdir kelvor-sensor-fusion)
string(STRIP "${run_output}" libdir)
run_checked(${C_COMPILER} ${consumer}/consumer.c ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkg_config_consumer)
run_program(${WORK_DIR}/pkg_config_consumer)
