# The library is assembled from one object library per subsystem. Tests link the
# static archive of their own subsystem (and what it builds on), so a subsystem
# can be built and tested on its own; the shared library takes every object.

include(GNUInstallDirs)

set(KVR_LIB_FLAGS -fvisibility=hidden -fvisibility-inlines-hidden)
set(KVR_LIB_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)
# On 64-bit ARM the spin lock's atomics would otherwise become calls into the
# compiler runtime's outlined helpers, which import getauxval from the C library.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-mno-outline-atomics KVR_HAVE_NO_OUTLINE_ATOMICS)
  if(KVR_HAVE_NO_OUTLINE_ATOMICS)
    list(APPEND KVR_LIB_FLAGS -mno-outline-atomics)
  endif()
endif()

# subsystem -> the subsystems it builds on
set(KVR_SUBSYSTEMS core collection rotation fusion api orientation)
set(KVR_DEPS_core "")
set(KVR_DEPS_collection core)
set(KVR_DEPS_rotation core)
set(KVR_DEPS_fusion rotation core)
set(KVR_DEPS_api fusion rotation core)
set(KVR_DEPS_orientation rotation core)

set(KVR_ALL_OBJECTS "")
foreach(sub IN LISTS KVR_SUBSYSTEMS)
  file(GLOB _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${sub}/*.cpp ${PROJECT_SOURCE_DIR}/src/${sub}/*.c)
  if(NOT _srcs)
    # an empty subsystem still gets a target so that dependents link
    set(_srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kvr_obj_${sub} OBJECT ${_srcs})
  target_include_directories(kvr_obj_${sub} PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(kvr_obj_${sub} PRIVATE KVR_BUILDING_LIBRARY=1)
  target_compile_options(kvr_obj_${sub} PRIVATE ${KVR_LIB_FLAGS} $<$<COMPILE_LANGUAGE:CXX>:${KVR_LIB_CXX_FLAGS}>)
  add_library(kvr_${sub} STATIC $<TARGET_OBJECTS:kvr_obj_${sub}>)
  target_include_directories(kvr_${sub} PUBLIC ${PROJECT_SOURCE_DIR}/include)
  foreach(dep IN LISTS KVR_DEPS_${sub})
    target_link_libraries(kvr_${sub} PUBLIC kvr_${dep})
  endforeach()
  list(APPEND KVR_ALL_OBJECTS $<TARGET_OBJECTS:kvr_obj_${sub}>)
endforeach()

# JNI binding: on the host through the JDK's jni.h, on Android through the NDK's.
# A cross build for 64-bit ARM Linux has no JDK of its target: it compiles the
# binding against the host JDK's headers, since the JNI interface (jni.h and
# the Linux jni_md.h) is the same on 64-bit Linux and on Android.
set(KVR_HAVE_JNI OFF)
set(KVR_JNI_INCLUDE_DIRS "")
file(GLOB KVR_JNI_SRCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/jni/*.cpp)
if(KVR_BUILD_JNI AND KVR_JNI_SRCS)
  if(ANDROID)
    set(KVR_HAVE_JNI ON)
  else()
    # Debian's CMake finds the JDK's headers only through JAVA_HOME: derive it
    # from the javac on PATH when it is not set.
    if(NOT DEFINED ENV{JAVA_HOME} AND NOT JAVA_HOME)
      find_program(KVR_JAVAC javac NO_CMAKE_FIND_ROOT_PATH)
      if(KVR_JAVAC)
        file(REAL_PATH ${KVR_JAVAC} _javac)
        cmake_path(GET _javac PARENT_PATH _jdk_bin)
        cmake_path(GET _jdk_bin PARENT_PATH JAVA_HOME)
      endif()
    endif()
    if(NOT CMAKE_CROSSCOMPILING)
      find_package(JNI COMPONENTS JVM)
      if(JNI_FOUND)
        set(KVR_JNI_INCLUDE_DIRS ${JNI_INCLUDE_DIRS})
      endif()
    else()
      set(_jdk_home ${JAVA_HOME})
      if(NOT _jdk_home)
        set(_jdk_home $ENV{JAVA_HOME})
      endif()
      find_path(KVR_JNI_INCLUDE_DIR jni.h HINTS ${_jdk_home}/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
      find_path(KVR_JNI_MD_INCLUDE_DIR jni_md.h HINTS ${_jdk_home}/include/linux NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
      if(KVR_JNI_INCLUDE_DIR AND KVR_JNI_MD_INCLUDE_DIR)
        set(KVR_JNI_INCLUDE_DIRS ${KVR_JNI_INCLUDE_DIR} ${KVR_JNI_MD_INCLUDE_DIR})
        message(STATUS "JNI binding compiled against the host JDK's headers in ${KVR_JNI_INCLUDE_DIR}")
      endif()
    endif()
    if(KVR_JNI_INCLUDE_DIRS)
      set(KVR_HAVE_JNI ON)
    endif()
  endif()
  if(NOT KVR_HAVE_JNI)
    # The count from the list the export test holds the library to.
    file(STRINGS ${PROJECT_SOURCE_DIR}/tests/exports/jni.txt _jni_functions REGEX "^Java_")
    list(LENGTH _jni_functions _jni_count)
    message(FATAL_ERROR "KVR_BUILD_JNI is ON but the JNI binding cannot be built: no JDK headers "
      "(include/jni.h and include/linux/jni_md.h) were found. Install a JDK (Debian: "
      "openjdk-17-jdk-headless) or point JAVA_HOME at one, or configure with -DKVR_BUILD_JNI=OFF "
      "to build the library without its ${_jni_count} Java_ functions (an Android app cannot load it then).")
  endif()
endif()
if(KVR_HAVE_JNI)
  add_library(kvr_obj_jni OBJECT ${KVR_JNI_SRCS})
  target_include_directories(kvr_obj_jni PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(kvr_obj_jni SYSTEM PRIVATE ${KVR_JNI_INCLUDE_DIRS})
  target_compile_definitions(kvr_obj_jni PRIVATE KVR_BUILDING_LIBRARY=1)
  target_compile_options(kvr_obj_jni PRIVATE ${KVR_LIB_FLAGS} ${KVR_LIB_CXX_FLAGS})
  list(APPEND KVR_ALL_OBJECTS $<TARGET_OBJECTS:kvr_obj_jni>)
endif()

# Everything in one archive, for tools, benchmarks and end-to-end tests, and
# installed as libkelvor_sensor_fusion_for_viewer.a for static linking.
add_library(kvr_all STATIC ${KVR_ALL_OBJECTS})
target_include_directories(kvr_all PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(kvr_all PROPERTIES OUTPUT_NAME kelvor_sensor_fusion_for_viewer EXPORT_NAME sensor_fusion_static)
add_library(Kelvor::sensor_fusion_static ALIAS kvr_all)

add_library(kelvor_sensor_fusion_for_viewer SHARED ${KVR_ALL_OBJECTS})
target_include_directories(kelvor_sensor_fusion_for_viewer PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(kelvor_sensor_fusion_for_viewer PROPERTIES EXPORT_NAME sensor_fusion)
if(KVR_VERSIONED_SONAME)
  set_target_properties(kelvor_sensor_fusion_for_viewer PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
# The same name for a parent project's add_subdirectory as for find_package.
add_library(Kelvor::sensor_fusion ALIAS kelvor_sensor_fusion_for_viewer)
# Only the C library at run time: the C++ runtime (if anything of it is used at
# all) is linked in statically, and libm is dropped since nothing calls it.
target_link_options(kelvor_sensor_fusion_for_viewer PRIVATE
  $<$<CXX_COMPILER_ID:GNU>:-static-libstdc++ -static-libgcc> -Wl,--as-needed -Wl,-z,defs -Wl,-z,noexecstack)
set_target_properties(kelvor_sensor_fusion_for_viewer PROPERTIES
  LINKER_LANGUAGE C
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
