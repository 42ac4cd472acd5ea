# One helper for every module: its static library, warnings, dependency
# includes as SYSTEM, and the module's tests/ folder registered with CTest.
#
# jelvan_add_module(<name>
#   SOURCES <files...>             logic sources (the module root, detail/, crypto/)
#   [PLATFORM_SOURCES <files...>]  OS units of the module (platform/*_linux.cpp)
#   [DEPS <targets...>]            modules and libraries the public headers use (PUBLIC)
#   [PRIVATE_DEPS <targets...>]    modules and libraries only the sources use
#   [TESTS <files...>]             GoogleTest sources, relative to tests/
#   [TEST_LABELS <labels...>]      CTest labels: unit (default), loopback, netns
#   [TEST_DEPS <targets...>])      extra libraries for the test program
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
set(QBX_WARNINGS -Wall -Wextra -Wnon-virtual-dtor)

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
  cmake_parse_arguments(M "" "" "SOURCES;PLATFORM_SOURCES;DEPS;PRIVATE_DEPS;TESTS;TEST_LABELS;TEST_DEPS" ${ARGN})
  _jelvan_public_headers(${name} inc)
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name}
    PUBLIC $<BUILD_INTERFACE:${inc}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QBX_WARNINGS})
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
    jelvan_add_tests(${name}_tests SOURCES ${M_TESTS} DEPS ${name} ${M_TEST_DEPS} LABELS ${M_TEST_LABELS})
  endif()
endfunction()

# jelvan_add_tests(<target> SOURCES <files relative to tests/> DEPS <libs> LABELS <labels>)
# A module may have several test programs, one per CTest label
# (unit, loopback, netns). Tests see their module's private headers.
function(jelvan_add_tests target)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT QBX_BUILD_TESTS)
    return()
  endif()
  list(TRANSFORM T_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/)
  add_executable(${target} ${T_SOURCES})
  target_compile_options(${target} PRIVATE ${QBX_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# Imported dependencies are SYSTEM includes so their warnings stay out of ours.
foreach(dep Boost::headers Boost::system Boost::thread Boost::filesystem Boost::date_time OpenSSL::Crypto)
  if(TARGET ${dep})
    get_target_property(_inc ${dep} INTERFACE_INCLUDE_DIRECTORIES)
    if(_inc)
      set_target_properties(${dep} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_inc}")
    endif()
  endif()
endforeach()
