# The library is assembled from one object library per subsystem. Tests link the
# static archive of their own subsystem (and what it builds on), so a subsystem
# can be built and tested on its own; the shared library takes every object.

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
set(KVR_HAVE_JNI OFF)
file(GLOB KVR_JNI_SRCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/jni/*.cpp)
if(KVR_BUILD_JNI AND KVR_JNI_SRCS)
  if(ANDROID)
    set(KVR_HAVE_JNI ON)
  elseif(NOT CMAKE_CROSSCOMPILING)
    # Debian's CMake finds the JDK's headers only through JAVA_HOME: derive it
    # from the javac on PATH when it is not set.
    if(NOT DEFINED ENV{JAVA_HOME} AND NOT JAVA_HOME)
      find_program(KVR_JAVAC javac)
      if(KVR_JAVAC)
        file(REAL_PATH ${KVR_JAVAC} _javac)
        cmake_path(GET _javac PARENT_PATH _jdk_bin)
        cmake_path(GET _jdk_bin PARENT_PATH JAVA_HOME)
      endif()
    endif()
    find_package(JNI COMPONENTS JVM)
    if(JNI_FOUND)
      set(KVR_HAVE_JNI ON)
    endif()
  endif()
endif()
if(KVR_HAVE_JNI)
  add_library(kvr_obj_jni OBJECT ${KVR_JNI_SRCS})
  target_include_directories(kvr_obj_jni PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${PROJECT_SOURCE_DIR}/src)
  if(NOT ANDROID)
    target_include_directories(kvr_obj_jni SYSTEM PRIVATE ${JNI_INCLUDE_DIRS})
  endif()
  target_compile_definitions(kvr_obj_jni PRIVATE KVR_BUILDING_LIBRARY=1)
  target_compile_options(kvr_obj_jni PRIVATE ${KVR_LIB_FLAGS} ${KVR_LIB_CXX_FLAGS})
  list(APPEND KVR_ALL_OBJECTS $<TARGET_OBJECTS:kvr_obj_jni>)
endif()

# Everything in one archive, for tools, benchmarks and end-to-end tests.
add_library(kvr_all STATIC ${KVR_ALL_OBJECTS})
target_include_directories(kvr_all PUBLIC ${PROJECT_SOURCE_DIR}/include)

add_library(kelvor_sensor_fusion_for_viewer SHARED ${KVR_ALL_OBJECTS})
target_include_directories(kelvor_sensor_fusion_for_viewer PUBLIC ${PROJECT_SOURCE_DIR}/include)
# Only the C library at run time: the C++ runtime (if anything of it is used at
# all) is linked in statically, and libm is dropped since nothing calls it.
target_link_options(kelvor_sensor_fusion_for_viewer PRIVATE
  $<$<CXX_COMPILER_ID:GNU>:-static-libstdc++ -static-libgcc> -Wl,--as-needed -Wl,-z,defs -Wl,-z,noexecstack)
set_target_properties(kelvor_sensor_fusion_for_viewer PROPERTIES
  LINKER_LANGUAGE C
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
