# One helper for every module: its static library, warnings, dependency
# includes as SYSTEM, and the module's tests/ folder registered with CTest.
#
# jelvan_add_module(<name>
#   SOURCES <files...>             logic sources (the module root, detail/, crypto/)
#   [PLATFORM_SOURCES <files...>]  OS units of the module (platform/*_linux.cpp)
#   [DEPS <targets...>]            modules and libraries the public headers use (PUBLIC)
#   [PRIVATE_DEPS <targets...>]    modules and libraries only the sources use
#   [TESTS <files...>]             GoogleTest sources, relative to tests/
#   [TEST_LABELS <labels...>]      CTest labels: unit (default), loopback, netns (flood: see below)
#   [TEST_DEPS <targets...>]       extra libraries for the test program
#   [COMPILE_APART <files...>]     sources or test files kept out of the shared units (below)
#   [UNITY_BATCH <n>])             files per shared unit of the library (below)
#
# Boundaries the build enforces:
# - Other modules see only the headers at this module's root: they are linked
#   into <build>/include/<name>/, the one include root the library exports.
#   The module's own folder (with detail/, crypto/, platform/) stays PRIVATE,
#   so a header of another module that is not a dependency, or a private
#   header of any module, does not compile.
# - The platform units are a library of their own, <name>_platform. They see
#   the module's folder; the logic library sees nothing of them but what its
#   own headers declare, and tools/layering checks that no logic unit calls
#   the operating-system functions that belong in them.
set(QBX_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(QBX_WARNINGS -Wall -Wextra -Wnon-virtual-dtor)
# Our own targets only: Debian's headers are SYSTEM includes and stay quiet.
if(QBX_WERROR)
  list(APPEND QBX_WARNINGS -Werror)
endif()
# Test programs are mostly assertions and set-up: unoptimised they compile in
# half the time, while the libraries they test keep the build type's
# optimisation (and _FORTIFY_SOURCE, which needs it).
set(QBX_TEST_OPT $<$<CONFIG:RelWithDebInfo,Release>:-O0;-U_FORTIFY_SOURCE>)

# The public include root of a module: one link per root header, rebuilt at
# each configure so removed headers disappear with it.
function(_jelvan_public_headers name out_dir)
  set(inc ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${inc})
  file(MAKE_DIRECTORY ${inc})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(h IN LISTS headers)
    get_filename_component(n ${h} NAME)
    file(CREATE_LINK ${h} ${inc}/${n} SYMBOLIC)
  endforeach()
  set(${out_dir} ${inc} PARENT_SCOPE)
endfunction()

function(jelvan_add_module name)
  cmake_parse_arguments(M "" "UNITY_BATCH"
                        "SOURCES;PLATFORM_SOURCES;DEPS;PRIVATE_DEPS;TESTS;TEST_LABELS;TEST_DEPS;COMPILE_APART" ${ARGN})
  _jelvan_public_headers(${name} inc)
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${inc}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QBX_WARNINGS})
  # The layering check finds OpenSSL calls by the unit that makes them: the
  # crypto adapters stay units of their own.
  set(apart ${M_COMPILE_APART})
  foreach(src IN LISTS M_SOURCES)
    if(src MATCHES "(^|/)crypto/")
      list(APPEND apart ${src})
    endif()
  endforeach()
  _jelvan_unity(${name} ${apart})
  if(M_UNITY_BATCH AND QBX_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${M_UNITY_BATCH})
  endif()
  _jelvan_pch(${name} lib)
  if(M_DEPS)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  endif()
  if(M_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${M_PRIVATE_DEPS})
  endif()
  if(M_PLATFORM_SOURCES)
    add_library(${name}_platform STATIC ${M_PLATFORM_SOURCES})
    target_include_directories(${name}_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(${name}_platform PRIVATE ${QBX_WARNINGS})
    _jelvan_unity(${name}_platform ${M_COMPILE_APART})
    _jelvan_pch(${name}_platform lib)
    # The OS units implement what the logic declares and may log through it:
    # static libraries that need each other are repeated on the link line.
    target_link_libraries(${name}_platform PRIVATE ${name} ${M_DEPS} ${M_PRIVATE_DEPS})
    target_link_libraries(${name} PRIVATE ${name}_platform)
  endif()
  # For the layering check: which modules this one may include, and where it lives.
  set_property(GLOBAL APPEND PROPERTY QBX_MODULES ${name})
  set_property(GLOBAL PROPERTY QBX_MODULE_DIR_${name} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY QBX_MODULE_PUBDEPS_${name} ${M_DEPS})
  set_property(GLOBAL PROPERTY QBX_MODULE_PRIVDEPS_${name} ${M_PRIVATE_DEPS})
  if(M_TESTS)
    if(NOT M_TEST_LABELS)
      set(M_TEST_LABELS unit)
    endif()
    jelvan_add_tests(${name}_tests SOURCES ${M_TESTS} DEPS ${name} ${M_TEST_DEPS} LABELS ${M_TEST_LABELS}
                     COMPILE_APART ${M_COMPILE_APART})
  endif()
endfunction()

# jelvan_add_tests(<group> SOURCES <files relative to tests/> DEPS <libs> LABELS <labels>
#                  [PROGRAM <program>] [CASES_PER_SHARD <n>] [COMPILE_APART <files...>]
#                  [LONGEST <cases...>])
# A group of test cases of one kind (CTest labels unit, loopback, netns ...).
# Tests see their module's private headers. The groups of a folder that name
# one PROGRAM are compiled and linked as one test program (it is made by the
# first of them and links what each names): every test program's units
# parse GoogleTest, Boost and the module's headers again, so a module with
# one program per label compiled those headers three or four times. CTest
# still sees each group apart: its cases carry its labels, cost and
# resources, and its shards, named after the group, run only its cases.
# PROGRAM defaults to the group's name; a group that changes process-wide
# state (a global test environment, a singleton it resets) keeps a program
# of its own.
# LONGEST names the cases that take longest: CTest starts them first while it
# has no times of its own (a fresh build directory); by their number they
# came last and a cold run on two cores waited for them at its end.
function(jelvan_add_tests group)
  cmake_parse_arguments(T "" "CASES_PER_SHARD;PROGRAM" "SOURCES;DEPS;LABELS;COMPILE_APART;LONGEST" ${ARGN})
  if(NOT QBX_BUILD_TESTS)
    return()
  endif()
  set(target ${T_PROGRAM})
  if(NOT target)
    set(target ${group})
  endif()
  list(TRANSFORM T_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/)
  list(TRANSFORM T_COMPILE_APART PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/)
  if(NOT TARGET ${target})
    add_executable(${target} ${T_SOURCES})
    target_compile_options(${target} PRIVATE ${QBX_WARNINGS} ${QBX_TEST_OPT})
    _jelvan_pch(${target} test)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
    _jelvan_register_tests(${target})
  else()
    get_target_property(dir ${target} SOURCE_DIR)
    if(NOT dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      # CTest reads a folder's tests from that folder's own files.
      message(FATAL_ERROR "test group ${group}: program ${target} belongs to ${dir}")
    endif()
    target_sources(${target} PRIVATE ${T_SOURCES})
  endif()
  _jelvan_unity(${target} ${T_COMPILE_APART})
  if(QBX_UNITY)
    # A test program is one unit up to sixteen files: its groups mostly
    # share their headers (the packet interface's twelve files took 35 s of
    # CPU as two units of eight and four, 26 s as one).
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
  endif()
  target_link_libraries(${target} PRIVATE ${T_DEPS})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(per_shard ${T_CASES_PER_SHARD})
  if(NOT per_shard)
    if("netns" IN_LIST T_LABELS)
      set(per_shard 1)
    elseif("loopback" IN_LIST T_LABELS)
      set(per_shard ${QBX_TEST_LOOPBACK_CASES_PER_SHARD})
    else()
      set(per_shard ${QBX_TEST_CASES_PER_SHARD})
    endif()
  endif()
  _jelvan_case_cost(cost "${T_LABELS}")
  _jelvan_test_resource(resource "${T_LABELS}")
  set_property(TARGET ${target} APPEND PROPERTY QBX_TEST_GROUPS ${group})
  set(groups "")
  string(APPEND groups
    "set(QBX_GROUP_${group}_LABELS [==[${T_LABELS}]==])\n"
    "set(QBX_GROUP_${group}_FILES [==[${T_SOURCES}]==])\n"
    "set(QBX_GROUP_${group}_PER_SHARD ${per_shard})\n"
    "set(QBX_GROUP_${group}_COST ${cost})\n"
    "set(QBX_GROUP_${group}_RESOURCE ${resource})\n"
    "set(QBX_GROUP_${group}_LONGEST [==[${T_LONGEST}]==])\n")
  set_property(TARGET ${target} APPEND_STRING PROPERTY QBX_TEST_GROUPS_TEXT "${groups}")
endfunction()

# How CTest gets a test program's cases: after each link, cmake/JelvanTestList.cmake
# lists them (with the file of each, which names its group) and writes the
# CTest file of the program: one test per case, or per group the shards
# that run its cases a few to a process (cmake/JelvanTestMode.cmake chooses
# when CTest reads it). The groups are known when the folder is done.
function(_jelvan_register_tests target)
  set(groups_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake)
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  # A deferred call reads its arguments' variables when it runs: pass values.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _jelvan_write_groups [[${target}]] [[${groups_file}]])")
  # The CTest file is written after each link: relink when its writer or the groups change.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${QBX_CMAKE_DIR}/JelvanTestList.cmake ${groups_file})
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR}
            -D BUILD_ROOT=${CMAKE_BINARY_DIR} -D GROUPS_FILE=${groups_file} -D OUT=${tests_file}
            -P ${QBX_CMAKE_DIR}/JelvanTestList.cmake
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
    "include(\"${QBX_CMAKE_DIR}/JelvanTestMode.cmake\")\n"
    "if(EXISTS \"${tests_file}\")\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# Written only when it changes, so that a configure does not relink every test program.
function(_jelvan_write_groups target file)
  get_target_property(groups ${target} QBX_TEST_GROUPS)
  get_target_property(text ${target} QBX_TEST_GROUPS_TEXT)
  file(CONFIGURE OUTPUT ${file} CONTENT "set(QBX_GROUPS ${groups})\n${text}" @ONLY)
endfunction()

# jelvan_add_fuzz_replay(<fuzz target name> <fuzz source> DEPS <libs> [INCLUDES <dirs>])
# From a fuzz/ folder: a unit test program, in every build, that runs the
# fuzz target's function over the seeds beside it (seeds/), after its
# LLVMFuzzerInitialize; the fuzz target itself needs clang (QBX_BUILD_FUZZ).
# Its cases are named after the fuzz target.
function(jelvan_add_fuzz_replay fuzz source)
  cmake_parse_arguments(F "" "" "DEPS;INCLUDES" ${ARGN})
  if(NOT QBX_BUILD_TESTS)
    return()
  endif()
  set(target ${fuzz}_replay_tests)
  # The replay case is compiled once for every fuzz target; each program
  # names its seeds' folder in a one-line file of its own.
  if(NOT TARGET jelvan_fuzz_seeds)
    add_library(jelvan_fuzz_seeds OBJECT ${PROJECT_SOURCE_DIR}/jelvan/testsupport/fuzz_seeds_test.cpp)
    target_compile_options(jelvan_fuzz_seeds PRIVATE ${QBX_WARNINGS} ${QBX_TEST_OPT})
    target_link_libraries(jelvan_fuzz_seeds PRIVATE jelvan_testsupport GTest::gtest)
  endif()
  set(seeds_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_seeds.cpp)
  file(CONFIGURE OUTPUT ${seeds_file} CONTENT
       "extern const char* const kFuzzSeedsDir;\nconst char* const kFuzzSeedsDir = \"${CMAKE_CURRENT_SOURCE_DIR}/seeds\";\n")
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${seeds_file}
                 $<TARGET_OBJECTS:jelvan_fuzz_seeds>)
  target_compile_options(${target} PRIVATE ${QBX_WARNINGS} ${QBX_TEST_OPT})
  target_include_directories(${target} PRIVATE ${F_INCLUDES})
  _jelvan_pch(${target} test)
  target_link_libraries(${target} PRIVATE ${F_DEPS} jelvan_testsupport GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target}
    TEST_PREFIX "${fuzz}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS unit RESOURCE_GROUPS cpu:1
    DISCOVERY_TIMEOUT 60)
endfunction()

# Shared units: the sources of a library are compiled up to eight at a time
# as one unit, the test files of a program up to sixteen (jelvan_add_tests).
# Most of a unit's time went to the GoogleTest, Boost and module headers and
# the templates they instantiate, the same for every file of a target, so a
# target's cost now grows with its code rather than with its number of files. The files of one
# unit share one anonymous namespace: a file-local name defined in two of
# them does not compile. Rename one, or list the file under COMPILE_APART.
# -DQBX_UNITY=OFF compiles file by file (quicker after editing one file).
# A library whose own code outweighs the headers (optimised, dense sources)
# takes a smaller batch (UNITY_BATCH): its one unit of eight was among the
# longest compiles of the build, and everything linking it waited on it; in
# halves the two run side by side on two cores, for about a sixth more
# compile work (the storing peer's: 17 s of CPU as one unit, 7 s and 13 s as two).
option(QBX_UNITY "Compile the files of each library and test program together" ON)
function(_jelvan_unity target)
  if(NOT QBX_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # The warning is about types of one file reaching a header; in a shared unit
  # every file counts as a header. GCC only: clang has no such warning.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  foreach(src IN LISTS ARGN)
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# jelvan_share_units(<target> [BATCH <n>])
# The same shared units for a library or program made with add_library or
# add_executable (the windows' libraries, the test network's programs). Most
# of a wxWidgets file's compile is the toolkit's headers: the 26 files of the
# three dialog libraries took 78 s of CPU apart and 21 s in shared units.
function(jelvan_share_units target)
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  _jelvan_unity(${target})
  if(U_BATCH AND QBX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${U_BATCH})
  endif()
endfunction()

# Precompiled headers (-DQBX_PCH=ON). Libraries and test programs (the
# latter unoptimised, see QBX_TEST_OPT), each with or without wxWidgets, make
# four kinds; each kind has one precompiled header of the standard library,
# Boost.Asio, GoogleTest/GoogleMock and wxWidgets, built once by a small
# holder library with that kind's flags and reused by every target of the
# kind. GCC takes a precompiled header only when the options that shape it
# match, and otherwise warns (-Winvalid-pch) and reads the headers as text.
# Off by default: the shared units above already parse those headers once
# per eight files, and loading a header of 100-170 MB (GCC 12, -g1) cost
# about what it saved: units measured with and without it took the same,
# and so did whole builds (two clones built side by side on two cores each,
# 2,543 s of compiles and links without, 2,661 s with; the test units alone
# 1,195 s and 1,186 s).
set(QBX_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <fstream> <functional> <iostream> <list> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <thread> <unordered_map> <utility> <vector>
  <boost/asio.hpp>)
set(QBX_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
function(_jelvan_pch target kind)
  if(QBX_PCH)
    set_property(GLOBAL APPEND PROPERTY QBX_PCH_TARGETS ${target})
    set_property(TARGET ${target} PROPERTY QBX_PCH_KIND ${kind})
  endif()
endfunction()

# Does target link wxWidgets, directly or through what it links?
function(_jelvan_links_wx target out)
  set(seen "")
  set(todo ${target})
  set(${out} FALSE PARENT_SCOPE)
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(defs ${t} INTERFACE_COMPILE_DEFINITIONS)
    if(defs MATCHES "__WX")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${t} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(p IN LISTS props)
      get_target_property(links ${t} ${p})
      if(links)
        list(APPEND todo ${links})
      endif()
    endforeach()
  endwhile()
endfunction()

# The holder of one kind's precompiled header: an empty library whose flags,
# definitions and dependencies are those of the targets that reuse it.
function(_jelvan_pch_holder kind)
  set(holder qbx_pch_${kind})
  if(TARGET ${holder})
    return()
  endif()
  set(anchor ${CMAKE_BINARY_DIR}/pch/anchor.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// The precompiled headers' holders compile nothing of their own.\n")
  add_library(${holder} STATIC EXCLUDE_FROM_ALL ${anchor})
  target_link_libraries(${holder} PRIVATE Boost::headers Boost::system Boost::thread OpenSSL::Crypto Threads::Threads)
  set(headers ${QBX_PCH_HEADERS})
  if(kind MATCHES "^test")
    target_compile_options(${holder} PRIVATE ${QBX_TEST_OPT})
    target_link_libraries(${holder} PRIVATE GTest::gtest GTest::gmock)
    list(APPEND headers ${QBX_PCH_TEST_HEADERS})
  endif()
  if(kind MATCHES "_wx$")
    target_include_directories(${holder} SYSTEM PRIVATE ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(${holder} PRIVATE ${wxWidgets_DEFINITIONS})
    target_compile_options(${holder} PRIVATE ${wxWidgets_CXX_FLAGS})
    list(APPEND headers <wx/wx.h>)
  endif()
  target_precompile_headers(${holder} PRIVATE ${headers})
endfunction()

# Called once every module is known (the top-level CMakeLists.txt).
function(jelvan_precompile_headers)
  get_property(targets GLOBAL PROPERTY QBX_PCH_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(kind ${t} QBX_PCH_KIND)
    _jelvan_links_wx(${t} wx)
    if(wx)
      string(APPEND kind _wx)
    endif()
    _jelvan_pch_holder(${kind})
    target_precompile_headers(${t} REUSE_FROM qbx_pch_${kind})
  endforeach()
endfunction()

# What a test holds while it runs, for a CTest run given a resource file
# (scripts/test.sh writes one): a core ("cpu"), or one of the places of the
# namespace tests ("wait"), which mostly wait on protocol timers. Such a run
# keeps the cores busy with shards while the namespace cases wait beside
# them; CTest's order alone started every namespace case before the first
# shard, and the shards then ran by themselves. A run without the file
# ignores it. A test added with add_test names its own (cpu:1). A namespace
# case that floods a stack (label flood) keeps two cores busy besides its
# place: a flood's sender and the stack it floods.
function(_jelvan_test_resource out labels)
  if("flood" IN_LIST labels)
    set(${out} "wait:1,cpu:2" PARENT_SCOPE)
  elseif("netns" IN_LIST labels)
    set(${out} wait:1 PARENT_SCOPE)
  else()
    set(${out} cpu:1 PARENT_SCOPE)
  endif()
endfunction()

# A rough guess of a case's cost by label, in tenths of a second. CTest starts the costliest tests
# first; without it a fresh build tree would start the slow namespace and
# loopback cases last, and the run would end waiting on them alone.
function(_jelvan_case_cost out labels)
  if("netns" IN_LIST labels)
    set(${out} 100 PARENT_SCOPE)
  elseif("loopback" IN_LIST labels)
    set(${out} 10 PARENT_SCOPE)
  else()
    set(${out} 1 PARENT_SCOPE)
  endif()
endfunction()

# Cases per shard of a test group when the whole suite runs. Network
# namespace groups get a process per case: each case starts its own stacks
# and mostly waits on protocol timers, so they gain nothing from sharing one
# and much from running side by side. Loopback cases wait on deadlines of up
# to minutes when they fail: fewer share a shard, so that a shard of failing
# cases still ends, naming each, within CTest's time-out.
set(QBX_TEST_CASES_PER_SHARD 10 CACHE STRING "Cases of a test group that share one process when CTest runs all")
set(QBX_TEST_LOOPBACK_CASES_PER_SHARD 4 CACHE STRING "The same for loopback test groups")

# Imported dependencies are SYSTEM includes so their warnings stay out of ours.
# With precompiled headers, the definitions by which Boost's libraries say
# how they are linked (BOOST_THREAD_DYN_LINK ...) are the same for every
# target of the tree: a precompiled header that saw one of them undefined is
# refused where it is defined, and the other way round.
foreach(dep Boost::headers Boost::system Boost::thread Boost::filesystem Boost::date_time
            Boost::atomic Boost::chrono OpenSSL::Crypto)
  if(TARGET ${dep})
    get_target_property(_inc ${dep} INTERFACE_INCLUDE_DIRECTORIES)
    if(_inc)
      set_target_properties(${dep} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_inc}")
    endif()
    get_target_property(_defs ${dep} INTERFACE_COMPILE_DEFINITIONS)
    if(QBX_PCH AND _defs AND dep MATCHES "^Boost::")
      add_compile_definitions(${_defs})
      set_target_properties(${dep} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "")
    endif()
  endif()
endforeach()
