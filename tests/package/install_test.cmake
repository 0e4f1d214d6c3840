# Installs the build into a fresh prefix, checks what the install lays down,
# then builds tests/package/consumer against it with find_package and with
# pkg-config and runs every program without LD_LIBRARY_PATH: they find the
# library through their RUNPATH.
# With the jar: its classes are Java 8 bytecode, it carries shrinker rules
# for every name the native code looks up, and its sources jar and javadoc
# (as a jar and as HTML) are installed beside it.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DLIBDIR=lib
#         -DC_COMPILER=cc -DGENERATOR=Ninja [-DPKG_CONFIG=pkg-config]
#         [-DEXPECT_JAR=ON [-DEXPECT_JAVADOC=ON] -DNM=nm] [-DEXPECT_REPLAY=ON]
#         -P install_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/java_checks.cmake)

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
set(java share/java/kelvor-sensor-fusion)
if(EXPECT_JAR)
  list(APPEND expected ${java}.jar ${java}-1.0.0.jar ${java}-1.0.0-sources.jar)
endif()
if(EXPECT_JAVADOC)
  list(APPEND expected ${java}-1.0.0-javadoc.jar share/doc/kelvor_sensor_fusion/javadoc/index.html)
endif()
if(EXPECT_REPLAY)
  list(APPEND expected bin/kelvor-replay)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "the install lacks ${file}")
  endif()
endforeach()
if(EXPECT_JAR)
  set(classes ${WORK_DIR}/classes)
  check_java8_classes(${prefix}/${java}.jar ${classes})
  check_consumer_rules(${classes}/META-INF/proguard/kelvor-sensor-fusion.pro
    ${prefix}/${LIBDIR}/libkelvor_sensor_fusion_for_viewer.so ${NM} ${SOURCE_DIR}/src/jni)
  check_sources_jar(${prefix}/${java}-1.0.0-sources.jar ${prefix}/${java}.jar)
endif()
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
