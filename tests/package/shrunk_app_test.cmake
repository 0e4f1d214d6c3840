# The jar's shrinker rules at work: a small app (shrunk_app/ShrunkApp.java)
# and the jar go through a real shrinker with the rules the jar carries, names
# obfuscated, and the minified app then runs against the library: every class
# with native methods must still reach its native code, and the library must
# still read the app's own sample class. The same app shrunk without the rules
# must fail, so that the run shows the rules doing the work.
#   cmake -DJAVAC=... -DJAVA=... -DJAR_TOOL=... -DPROGUARD=... -DLIBRARY_JAR=...
#         -DLIBRARY=... -DAPP_SOURCE=.../ShrunkApp.java -DWORK_DIR=...
#         -P shrunk_app_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_checked.cmake)

if(NOT PROGUARD)
  message("SKIPPED: no shrinker (Debian: proguard-cli)")
  return()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
run_checked(${JAVAC} --release 8 -cp ${LIBRARY_JAR} -d ${WORK_DIR}/app ${APP_SOURCE})
run_checked(${JAR_TOOL} cf ${WORK_DIR}/app.jar -C ${WORK_DIR}/app .)
file(ARCHIVE_EXTRACT INPUT ${LIBRARY_JAR} DESTINATION ${WORK_DIR}/library PATTERNS META-INF/proguard/*)
set(rules ${WORK_DIR}/library/META-INF/proguard/kelvor-sensor-fusion.pro)
if(NOT EXISTS ${rules})
  message(FATAL_ERROR "${LIBRARY_JAR} carries no META-INF/proguard/kelvor-sensor-fusion.pro")
endif()

# shrink(OUT_JAR RULES...): the app and the jar shrunk and obfuscated into
# OUT_JAR, keeping the app's main and what RULES (files) keep. The shrinker
# reads no class of this JDK's (they are newer than it knows), so nothing
# outside the two jars resolves: hence no optimisation or preverification,
# and warnings are let go.
function(shrink out_jar)
  set(config "-injars ${WORK_DIR}/app.jar\n-injars ${LIBRARY_JAR}(!META-INF/**)\n-outjars ${out_jar}\n")
  foreach(rules_file IN LISTS ARGN)
    string(APPEND config "-include ${rules_file}\n")
  endforeach()
  string(APPEND config "-keep class shrunk.ShrunkApp { public static void main(java.lang.String[]); }\n"
    "-dontoptimize\n-dontpreverify\n-dontnote\n-dontwarn\n-ignorewarnings\n")
  get_filename_component(name ${out_jar} NAME_WE)
  file(WRITE ${WORK_DIR}/${name}.pro "${config}")
  run_checked(${PROGUARD} @${WORK_DIR}/${name}.pro)
endfunction()

# run_app(JAR): the minified app on the JVM, the library found by its name as
# an Android app finds it; stack maps are gone with preverification, so the
# JVM does not verify the app's classes. Exit code in app_result, output in app_output.
get_filename_component(library_dir ${LIBRARY} DIRECTORY)
function(run_app jar)
  execute_process(COMMAND ${JAVA} -XX:+UnlockDiagnosticVMOptions -XX:-BytecodeVerificationRemote
      -Djava.library.path=${library_dir} -cp ${jar} shrunk.ShrunkApp
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(app_result ${result} PARENT_SCOPE)
  set(app_output "${out}${err}" PARENT_SCOPE)
endfunction()

shrink(${WORK_DIR}/with-rules.jar ${rules})
run_checked(${CMAKE_COMMAND} -E tar tf ${WORK_DIR}/with-rules.jar)
if(run_output MATCHES "ShrunkApp[$]Reading[.]class")
  message(FATAL_ERROR "the shrinker kept the name of the app's sample class: names were not obfuscated")
endif()
run_app(${WORK_DIR}/with-rules.jar)
set(version "Kelvor Sensor Fusion Ver.1.0.0 2013/04/09")
set(expected "com.kelvor.core.KelvorSensorFusion: ${version}, initialize 0, setSensorData 0, calc 0, finish 0
com.zat.android.vistrelum.roundsight.core.KelvorSensorFusion: ${version}, initialize 0, setSensorData 0, calc 0, finish 0
com.kelvor.core.KelvorOrientation: initialize 0, setSensorData 0, calc 0, finish 0
")
if(NOT app_result EQUAL 0 OR NOT app_output STREQUAL expected)
  message(FATAL_ERROR "the app shrunk with the jar's rules (exit ${app_result}) printed\n${app_output}\nexpected\n${expected}")
endif()

shrink(${WORK_DIR}/without-rules.jar)
run_app(${WORK_DIR}/without-rules.jar)
if(app_result EQUAL 0)
  message(FATAL_ERROR "the app shrunk without the rules still ran: the test shows nothing\n${app_output}")
endif()
message(STATUS "shrunk with the jar's rules, the app reaches the native code of every class; without them it fails")
