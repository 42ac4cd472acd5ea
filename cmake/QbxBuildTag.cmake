# The build tag of every program's version line, "COMMIT-PLATFORM": the
# commit of the sources (git rev-parse --short HEAD; "unknown" for sources
# without .git, a release tarball) and the platform the compiler builds for
# (x86_64-linux-gnu).
#
# qbx_build_tag_file(<target> <template> <output>)
# Adds <target> (part of all), which writes <output> from <template> at
# every build, replacing @QBX_BUILD_COMMIT@, @QBX_BUILD_PLATFORM@ and
# @QBX_VERSION_INFO@ (v0.60.4 (COMMIT-PLATFORM)). The file changes only when
# the commit does, so a new HEAD recompiles the one unit made from it and
# relinks, nothing more.
if(NOT QBX_BUILD_PLATFORM)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                  OUTPUT_VARIABLE QBX_BUILD_PLATFORM OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _qbx_dump ERROR_QUIET)
  if(NOT _qbx_dump EQUAL 0 OR QBX_BUILD_PLATFORM STREQUAL "")
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}-${CMAKE_SYSTEM_NAME}" QBX_BUILD_PLATFORM)
  endif()
endif()
set(QBX_BUILD_PLATFORM "${QBX_BUILD_PLATFORM}" CACHE STRING "Platform named in the programs' version lines")
find_package(Git QUIET)
set(_qbx_build_tag_script ${CMAKE_CURRENT_LIST_DIR}/QbxBuildTagGen.cmake)

function(qbx_build_tag_file target template output)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} "-DGIT=${GIT_EXECUTABLE}"
            -DPLATFORM=${QBX_BUILD_PLATFORM} -DVERSION=${PROJECT_VERSION}
            -DTEMPLATE=${template} -DOUTPUT=${output} -P ${_qbx_build_tag_script}
    BYPRODUCTS ${output}
    VERBATIM)
endfunction()
