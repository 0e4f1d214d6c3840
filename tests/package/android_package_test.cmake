# Checks the Android layout from outside: the AAR's entries, the Java classes
# in its classes.jar (Java 8 bytecode), its shrinker rules against the names
# the native code looks up, the same library in the AAR and in jniLibs, and
# that library's unversioned SONAME, its C-library-only NEEDED entries and its
# JNI functions; the sources and javadoc jars beside; and that a stand-in
# (a build without the NDK) says so in its names.
#   cmake -DANDROID_DIR=... -DAAR=... -DSTAND_IN=ON|OFF -DWORK_DIR=...
#         -DREADELF=... -DNM=... -DJNI_EXPORTS=tests/exports/jni.txt
#         -DJNI_SOURCE_DIR=src/jni -P android_package_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/java_checks.cmake)

# The file entries of a zip archive, directories left out.
function(list_archive archive out_var)
  run_checked(${CMAKE_COMMAND} -E tar tf ${archive})
  string(REPLACE "\n" ";" entries "${run_output}")
  list(FILTER entries EXCLUDE REGEX "(^$|/$)")
  list(SORT entries)
  set(${out_var} "${entries}" PARENT_SCOPE)
endfunction()

# A stand-in's library cannot load on a device: its folder and its AAR say so,
# and a release's do not.
get_filename_component(layout_name ${ANDROID_DIR} NAME)
get_filename_component(aar_name ${AAR} NAME)
if(STAND_IN)
  if(NOT layout_name STREQUAL "android-stand-in" OR NOT aar_name MATCHES "-stand-in[.]aar$")
    message(FATAL_ERROR "a stand-in layout is named as a release: ${ANDROID_DIR}, ${aar_name}")
  endif()
elseif(NOT layout_name STREQUAL "android" OR aar_name MATCHES "stand-in")
  message(FATAL_ERROR "a release layout is named as a stand-in: ${ANDROID_DIR}, ${aar_name}")
endif()

set(library_name libkelvor_sensor_fusion_for_viewer.so)
set(library ${ANDROID_DIR}/jniLibs/arm64-v8a/${library_name})
set(libs ${ANDROID_DIR}/libs)
foreach(file ${library} ${libs}/kelvor-sensor-fusion.jar ${libs}/kelvor-sensor-fusion-sources.jar
             ${libs}/kelvor-sensor-fusion-javadoc.jar ${AAR})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the Android layout lacks ${file}")
  endif()
endforeach()

list_archive(${AAR} entries)
set(expected AndroidManifest.xml R.txt classes.jar jni/arm64-v8a/${library_name} proguard.txt)
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the AAR holds\n  ${entries}\nexpected\n  ${expected}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(ARCHIVE_EXTRACT INPUT ${AAR} DESTINATION ${WORK_DIR})
list_archive(${WORK_DIR}/classes.jar classes)
check_java8_classes(${WORK_DIR}/classes.jar ${WORK_DIR}/classes)
check_consumer_rules(${WORK_DIR}/proguard.txt ${library} ${NM} ${JNI_SOURCE_DIR})
# The jar carries the same rules for an app that takes the jar alone.
file(SHA256 ${WORK_DIR}/proguard.txt aar_rules)
file(SHA256 ${WORK_DIR}/classes/META-INF/proguard/kelvor-sensor-fusion.pro jar_rules)
if(NOT aar_rules STREQUAL jar_rules)
  message(FATAL_ERROR "classes.jar's META-INF/proguard/kelvor-sensor-fusion.pro differs from the AAR's proguard.txt")
endif()
check_sources_jar(${libs}/kelvor-sensor-fusion-sources.jar ${WORK_DIR}/classes.jar)
list_archive(${libs}/kelvor-sensor-fusion-javadoc.jar javadoc)
if(NOT "index.html" IN_LIST javadoc)
  message(FATAL_ERROR "${libs}/kelvor-sensor-fusion-javadoc.jar has no index.html")
endif()
foreach(class com/kelvor/core/KelvorSensorFusion.class
              com/zat/android/vistrelum/roundsight/core/KelvorSensorFusion.class
              com/kelvor/core/KelvorOrientation.class com/kelvor/core/OrientationSession.class)
  if(NOT class IN_LIST classes)
    message(FATAL_ERROR "classes.jar lacks ${class}; it holds\n  ${classes}")
  endif()
endforeach()
file(READ ${WORK_DIR}/AndroidManifest.xml manifest)
if(NOT manifest MATCHES "package=\"com\\.kelvor\\.sensorfusion\"" OR NOT manifest MATCHES "minSdkVersion=\"23\"")
  message(FATAL_ERROR "unexpected AndroidManifest.xml:\n${manifest}")
endif()
file(SHA256 ${library} laid_out)
file(SHA256 ${WORK_DIR}/jni/arm64-v8a/${library_name} in_aar)
if(NOT laid_out STREQUAL in_aar)
  message(FATAL_ERROR "the AAR's library differs from jniLibs/arm64-v8a/${library_name}")
endif()

run_checked(${READELF} -h -d ${library})
if(NOT run_output MATCHES "Machine:[ ]+AArch64")
  message(FATAL_ERROR "${library} is not a 64-bit ARM library")
endif()
if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[${library_name}\\]")
  message(FATAL_ERROR "${library} lacks the SONAME ${library_name}:\n${run_output}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${run_output}")
foreach(entry IN LISTS needed)
  if(NOT entry MATCHES "\\[libc\\.so")
    message(FATAL_ERROR "${library} needs more than the C library: ${entry}")
  endif()
endforeach()

run_checked(${NM} -D --defined-only --format=posix ${library})
string(REGEX MATCHALL "(^|\n)Java_[A-Za-z0-9_]+" exported "${run_output}")
string(REPLACE "\n" "" exported "${exported}")
file(STRINGS ${JNI_EXPORTS} jni_functions REGEX "^Java_")
foreach(name IN LISTS jni_functions)
  string(STRIP "${name}" name)
  if(NOT name IN_LIST exported)
    message(FATAL_ERROR "${library} does not export ${name}")
  endif()
endforeach()
list(LENGTH jni_functions count)
if(STAND_IN)
  set(kind "a STAND-IN (glibc), not for a device")
else()
  set(kind "for a device")
endif()
message(STATUS "AAR (${kind}): ${entries}; ${library_name}: unversioned SONAME, ${count} JNI functions")
