# Our own code builds with every warning as an error; third-party headers come in as SYSTEM.
function(velta_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    # Records are built with partial aggregate initialisers; the rest keep their defaults.
    -Wno-missing-field-initializers
    # g++ 12 at -O3 reports string concatenations as overlapping copies (GCC bug 105329).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
  # The sanitizer's instrumentation makes g++'s flow-based warnings fire inside the standard
  # library (members maybe uninitialised, copies past a string's end); the optimised build
  # (make release) still checks our code for them.
  if(VELTA_ASAN)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-array-bounds
      -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
  endif()
endfunction()

# velta_test_code(<target>...): test code whose own work is light. In the sanitizer build it is
# compiled without optimisation: optimising it was most of the compiler's time in the tests'
# half of the build, while what runs long under those tests is the layers' code (still -O1), the
# kernel and the programs they start. Tests whose own code builds and compares large data (the
# state's and the app's) stay at -O1: there -O0 cost more test time than it saved in the build.
function(velta_test_code)
  if(VELTA_ASAN)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -O0)
    endforeach()
  endif()
endfunction()

# velta_add_layer(<name> DIRS <folders under src/> LINKS <targets>)
# Collects the .cpp files of the folders; does nothing while they hold none.
function(velta_add_layer name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINKS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(links "")
  foreach(dep IN LISTS ARG_LINKS)
    if(TARGET ${dep} OR dep MATCHES "::")
      list(APPEND links ${dep})
    endif()
  endforeach()
  add_library(${name} STATIC ${sources})
  if(VELTA_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${links})
  velta_warnings(${name})
  # Every object of the layer, linked with only the layers it declares: a call the wrong way
  # (into a layer above it, or beside it) is an undefined symbol here.
  add_executable(${name}_link_check ${CMAKE_SOURCE_DIR}/cmake/link_check.cpp)
  target_link_libraries(${name}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
endfunction()

# velta_precompile(<target> <set>...): headers most of the target's files include, compiled once
# for the target instead of once per file. Sets: std, gtest. No Qt header: Qt's `emit` macro
# would meet the plain layers' `emit` functions before their headers could come first.
function(velta_precompile target)
  set(std <algorithm> <functional> <map> <memory> <optional> <string> <string_view> <vector>)
  set(gtest <gtest/gtest.h> <gmock/gmock.h> <filesystem> <fstream> <thread>)
  set(headers "")
  foreach(set IN LISTS ARGN)
    list(APPEND headers ${${set}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# velta_folder_order(<layer folder under src/> <its folders, lowest first>)
# Within one layer the linker sees one library, so the order of its folders is held at build
# time instead: a file may include headers of its own folder and of those before it, never of
# one after it. The check reruns whenever a file of the layer changes.
function(velta_folder_order layer)
  set(order ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.h ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
  string(REPLACE ";" "," order "${order}")
  set(stamp ${CMAKE_BINARY_DIR}/folder_order_${layer}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/src -DLAYER=${layer} -DORDER=${order}
            -P ${CMAKE_SOURCE_DIR}/cmake/folder_order.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/folder_order.cmake
    COMMENT "Checking the order of src/${layer}'s folders" VERBATIM)
  add_custom_target(${layer}_folder_order ALL DEPENDS ${stamp})
endfunction()
