# Install rules, the CMake package and pkg-config file, and the Android layout.
#
# An install lays down the public headers, the shared library (with its SONAME
# links) and the static archive, a CMake package KelvorSensorFusion with the
# imported targets Kelvor::sensor_fusion (shared) and
# Kelvor::sensor_fusion_static, the pkg-config file kelvor-sensor-fusion.pc,
# and, where they are built, the jar with its sources and javadoc, and
# kelvor-replay (their own folders add those rules).
include(CMakePackageConfigHelpers)

set(KVR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KelvorSensorFusion)

if(KVR_INSTALL)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kelvor
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
  install(TARGETS kelvor_sensor_fusion_for_viewer kvr_all
    EXPORT KelvorSensorFusionTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT KelvorSensorFusionTargets
    NAMESPACE Kelvor::
    DESTINATION ${KVR_CMAKE_PACKAGE_DIR})

  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/KelvorSensorFusionConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/KelvorSensorFusionConfig.cmake
    INSTALL_DESTINATION ${KVR_CMAKE_PACKAGE_DIR})
  # Within one major version the interface only grows.
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KelvorSensorFusionConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/KelvorSensorFusionConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/KelvorSensorFusionConfigVersion.cmake
    DESTINATION ${KVR_CMAKE_PACKAGE_DIR})

  # The .pc file finds its prefix from its own place, so that an install
  # moved elsewhere (or made with `cmake --install --prefix`) stays usable.
  file(RELATIVE_PATH KVR_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" KVR_PC_TO_PREFIX "${KVR_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/kelvor-sensor-fusion.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/kelvor-sensor-fusion.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvor-sensor-fusion.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# What an Android app takes in, built from a 64-bit ARM build with the JNI
# binding and the jar: jniLibs/arm64-v8a/ with the library, libs/ with the
# jar, its sources and its javadoc, and an AAR holding the library, the
# classes and the consumer shrinker rules. The app loads the library by its
# file name, so the layout needs the unversioned SONAME. Only the NDK's
# toolchain (ANDROID) gives a library a device can load; any other 64-bit ARM
# build (glibc) makes a stand-in, and says so in every name it lays out.
set(KVR_ANDROID_PACKAGE OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  if(NOT KVR_HAVE_JNI OR NOT TARGET kelvor_sensor_fusion_jar)
    message(STATUS "Android layout not built: it needs the JNI binding and a JDK for the jar")
  elseif(KVR_VERSIONED_SONAME)
    message(STATUS "Android layout not built: it needs -DKVR_VERSIONED_SONAME=OFF")
  else()
    set(KVR_ANDROID_PACKAGE ON)
  endif()
endif()
if(KVR_ANDROID_PACKAGE)
  set(KVR_ANDROID_ABI arm64-v8a)
  if(ANDROID)
    set(KVR_ANDROID_STAND_IN OFF)
    set(KVR_ANDROID_DIR ${CMAKE_BINARY_DIR}/android)
    set(KVR_AAR ${KVR_ANDROID_DIR}/kelvor-sensor-fusion-${PROJECT_VERSION}.aar)
  else()
    set(KVR_ANDROID_STAND_IN ON)
    set(KVR_ANDROID_DIR ${CMAKE_BINARY_DIR}/android-stand-in)
    set(KVR_AAR ${KVR_ANDROID_DIR}/kelvor-sensor-fusion-${PROJECT_VERSION}-stand-in.aar)
    message(STATUS "Android layout: a STAND-IN in ${KVR_ANDROID_DIR}, built without the NDK against glibc; "
      "it cannot run on a device")
  endif()
  set(_so_name libkelvor_sensor_fusion_for_viewer.so)
  set(_stage ${CMAKE_CURRENT_BINARY_DIR}/aar-stage)
  get_target_property(_jar kelvor_sensor_fusion_jar JAR_FILE)
  # The jars beside the classes: sources always, javadoc where a javadoc tool was found.
  set(_beside_jars kelvor_sensor_fusion_sources_jar)
  if(TARGET kelvor_sensor_fusion_javadoc)
    list(APPEND _beside_jars kelvor_sensor_fusion_javadoc)
  endif()
  set(_copy_beside_jars "")
  set(_beside_jar_files "")
  foreach(_target IN LISTS _beside_jars)
    get_target_property(_file ${_target} JAR_FILE)
    # kelvor-sensor-fusion-1.0.0-sources.jar becomes libs/kelvor-sensor-fusion-sources.jar, as the jar drops its version.
    get_filename_component(_name ${_file} NAME)
    string(REPLACE "-${PROJECT_VERSION}-" "-" _name ${_name})
    list(APPEND _copy_beside_jars COMMAND ${CMAKE_COMMAND} -E copy ${_file} ${KVR_ANDROID_DIR}/libs/${_name})
    list(APPEND _beside_jar_files ${_file})
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/AndroidManifest.xml.in ${_stage}/AndroidManifest.xml @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/consumer-rules.pro ${_stage}/proguard.txt COPYONLY)
  # Debug information stays in the build's library; the packaged copy keeps
  # its symbol table (the JNI functions are found through it).
  if(CMAKE_STRIP)
    set(_copy_library ${CMAKE_STRIP} --strip-debug -o)
  else()
    set(_copy_library ${CMAKE_COMMAND} -E copy)
  endif()
  add_custom_command(OUTPUT ${KVR_AAR}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KVR_ANDROID_DIR} ${_stage}/jni
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KVR_ANDROID_DIR}/jniLibs/${KVR_ANDROID_ABI}
      ${KVR_ANDROID_DIR}/libs ${_stage}/jni/${KVR_ANDROID_ABI}
    COMMAND ${_copy_library} ${KVR_ANDROID_DIR}/jniLibs/${KVR_ANDROID_ABI}/${_so_name}
      $<TARGET_FILE:kelvor_sensor_fusion_for_viewer>
    COMMAND ${CMAKE_COMMAND} -E copy ${_jar} ${KVR_ANDROID_DIR}/libs/kelvor-sensor-fusion.jar
    ${_copy_beside_jars}
    COMMAND ${CMAKE_COMMAND} -E copy ${KVR_ANDROID_DIR}/jniLibs/${KVR_ANDROID_ABI}/${_so_name}
      ${_stage}/jni/${KVR_ANDROID_ABI}/${_so_name}
    COMMAND ${CMAKE_COMMAND} -E copy ${_jar} ${_stage}/classes.jar
    COMMAND ${CMAKE_COMMAND} -E touch ${_stage}/R.txt
    COMMAND ${CMAKE_COMMAND} -E tar cf ${KVR_AAR} --format=zip AndroidManifest.xml classes.jar proguard.txt R.txt jni
    WORKING_DIRECTORY ${_stage}
    DEPENDS kelvor_sensor_fusion_for_viewer kelvor_sensor_fusion_jar ${_jar} ${_beside_jars} ${_beside_jar_files}
      ${_stage}/AndroidManifest.xml ${_stage}/proguard.txt
    COMMENT "Android layout and AAR in ${KVR_ANDROID_DIR}"
    VERBATIM)
  add_custom_target(kelvor_android_package ALL DEPENDS ${KVR_AAR})
endif()
