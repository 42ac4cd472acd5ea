# One helper for every module: its static library, warnings, dependency
# includes as SYSTEM, and the module's tests/ folder registered with CTest.
#
# jelvan_add_module(<name>
#   SOURCES <files...>             library sources (the module root)
#   [PLATFORM_SOURCES <files...>]  OS units of the module (platform/ or *_linux.cpp)
#   [DEPS <targets...>]            other modules and imported libraries (PUBLIC)
#   [PRIVATE_DEPS <targets...>]    libraries only the module's sources see
#   [TESTS <files...>]             GoogleTest sources, relative to tests/
#   [TEST_LABELS <labels...>]      CTest labels: unit (default), loopback, netns
#   [TEST_DEPS <targets...>])      extra libraries for the test program
set(QBX_WARNINGS -Wall -Wextra -Wnon-virtual-dtor)

function(jelvan_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;PLATFORM_SOURCES;DEPS;PRIVATE_DEPS;TESTS;TEST_LABELS;TEST_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES} ${M_PLATFORM_SOURCES})
  # Headers at the module root are the module's interface; helpers beside a
  # .cpp stay private because only the module root is exported.
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_compile_options(${name} PRIVATE ${QBX_WARNINGS})
  if(M_DEPS)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  endif()
  if(M_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${M_PRIVATE_DEPS})
  endif()
  if(M_TESTS)
    if(NOT M_TEST_LABELS)
      set(M_TEST_LABELS unit)
    endif()
    jelvan_add_tests(${name}_tests SOURCES ${M_TESTS} DEPS ${name} ${M_TEST_DEPS} LABELS ${M_TEST_LABELS})
  endif()
endfunction()

# jelvan_add_tests(<target> SOURCES <files relative to tests/> DEPS <libs> LABELS <labels>)
# A module may have several test programs, one per CTest label
# (unit, loopback, netns).
function(jelvan_add_tests target)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT QBX_BUILD_TESTS)
    return()
  endif()
  list(TRANSFORM T_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/)
  add_executable(${target} ${T_SOURCES})
  target_compile_options(${target} PRIVATE ${QBX_WARNINGS})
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
