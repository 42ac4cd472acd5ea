# Run after a test program is linked (cmake -P): lists its cases, with the
# source file of each, and writes the CTest file that registers them
# (cmake/JelvanModule.cmake, jelvan_add_tests). A group's cases are those of
# its files. Each case of a group with one case per shard is a test of its
# own; the other groups' cases are tests of their own only when CTest picks
# tests by name, and otherwise run in shards, a few cases to a process:
# starting one process per case cost more than most cases (identities, keys,
# R1 caches are made once per process). cmake/JelvanTestMode.cmake chooses.
#
# In: EXE, WORKDIR, BUILD_ROOT (the directory compiles run in), GROUPS_FILE
# (QBX_GROUPS and QBX_GROUP_<group>_LABELS, _FILES, _PER_SHARD, _COST,
# _RESOURCE, _LONGEST), OUT.
cmake_minimum_required(VERSION 3.25)
include("${GROUPS_FILE}")
set(listing "${OUT}.json")
file(REMOVE "${listing}")
execute_process(
  COMMAND "${EXE}" --gtest_list_tests "--gtest_output=json:${listing}"
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${listing}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${output}")
endif()
file(READ "${listing}" json)
file(REMOVE "${listing}")

# The real path of each group's files: a case names the file it was
# compiled from, absolute from a shared unit, relative to the build root
# when compiled alone through ccache.
foreach(group IN LISTS QBX_GROUPS)
  foreach(f IN LISTS QBX_GROUP_${group}_FILES)
    file(REAL_PATH "${f}" real)
    set("QBX_FILE_GROUP_${real}" ${group})
  endforeach()
  set(cases_${group} "")
  set(suites_${group} "")
endforeach()
list(LENGTH QBX_GROUPS group_count)
list(GET QBX_GROUPS 0 first_group)

string(JSON suite_count LENGTH "${json}" testsuites)
if(suite_count GREATER 0)
  math(EXPR last_suite "${suite_count} - 1")
  foreach(i RANGE ${last_suite})
    string(JSON suite_json GET "${json}" testsuites ${i})
    string(JSON suite GET "${suite_json}" name)
    string(JSON case_count LENGTH "${suite_json}" testsuite)
    math(EXPR last_case "${case_count} - 1")
    set(suite_groups "")
    foreach(j RANGE ${last_case})
      string(JSON case GET "${suite_json}" testsuite ${j} name)
      string(JSON file GET "${suite_json}" testsuite ${j} file)
      # A typed case is named as CTest has always named it: Suite.Case<Type>.
      string(JSON type ERROR_VARIABLE untyped GET "${suite_json}" testsuite ${j} type_param)
      if(untyped)
        set(name "${suite}.${case}")
      else()
        string(REGEX REPLACE "/[0-9]+$" "" pretty "${suite}")
        set(name "${pretty}.${case}<${type}>")
        set("QBX_CASE_FILTER_${name}" "${suite}.${case}")
      endif()
      file(REAL_PATH "${file}" real BASE_DIRECTORY "${BUILD_ROOT}")
      if(DEFINED "QBX_FILE_GROUP_${real}")
        set(group "${QBX_FILE_GROUP_${real}}")
      elseif(group_count EQUAL 1)
        set(group ${first_group})
      else()
        message(FATAL_ERROR "${EXE}: ${suite}.${case} is in ${file}, a file of none of the groups ${QBX_GROUPS}")
      endif()
      list(APPEND cases_${group} "${name}")
      list(APPEND suite_groups ${group})
    endforeach()
    # A suite whose cases are all of one group is picked as a whole.
    list(REMOVE_DUPLICATES suite_groups)
    list(LENGTH suite_groups n)
    if(n EQUAL 1)
      list(APPEND suites_${suite_groups} "${suite}")
    endif()
  endforeach()
endif()

# The CTest lines of one case or shard.
function(_qbx_test name filter group extra)
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==] ${filter})\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " LABELS [==[${QBX_GROUP_${group}_LABELS}]==] RESOURCE_GROUPS ${QBX_GROUP_${group}_RESOURCE}${extra})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# One test per case of a group, and the group's list of them (<group>_TESTS).
function(_qbx_cases group)
  set(names "")
  foreach(name IN LISTS cases_${group})
    set(cost ${QBX_GROUP_${group}_COST})
    if(name IN_LIST QBX_GROUP_${group}_LONGEST)
      set(cost 1000)
    endif()
    set(extra " COST ${cost} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
    if(name MATCHES "(^|[./])DISABLED_")
      string(APPEND extra " DISABLED TRUE")
    endif()
    set(real "${name}")
    if(DEFINED "QBX_CASE_FILTER_${name}")
      set(real "${QBX_CASE_FILTER_${name}}")
    endif()
    _qbx_test("${name}" "[==[--gtest_filter=${real}]==] --gtest_also_run_disabled_tests" ${group} "${extra}")
    string(APPEND names " [==[${name}]==]")
  endforeach()
  string(APPEND script "set(${group}_TESTS${names})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# A shard shows as skipped when every case it ran skipped: GoogleTest's
# summary then ends on the list of skipped cases, with no failed one after
# it (a case that failed is listed last). A shard where only some skipped
# passes; scripts/skipped-tests.sh names those cases.
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)+(\n  YOU HAVE [0-9]+ DISABLED TESTS?\n\n)?$")

# The shards of a group: gtest deals the cases that pass the filter out in
# turn, shard i holding every shards-th one. A case or suite named DISABLED_
# is listed but not run, so it does not count.
function(_qbx_shards group)
  set(count 0)
  foreach(name IN LISTS cases_${group})
    if(NOT name MATCHES "(^|[./])DISABLED_")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    return()
  endif()
  set(filter "")
  if(group_count GREATER 1)
    # Only this group's cases: whole suites where they can, else case by case.
    set(picks "")
    foreach(suite IN LISTS suites_${group})
      list(APPEND picks "${suite}.*")
    endforeach()
    foreach(name IN LISTS cases_${group})
      if(DEFINED "QBX_CASE_FILTER_${name}")
        set(name "${QBX_CASE_FILTER_${name}}")
      endif()
      string(REGEX REPLACE "[.][^.]*$" "" suite "${name}")
      if(NOT suite IN_LIST suites_${group})
        list(APPEND picks "${name}")
      endif()
    endforeach()
    list(JOIN picks ":" picks)
    set(filter "[==[--gtest_filter=${picks}]==]")
  endif()
  set(per_shard ${QBX_GROUP_${group}_PER_SHARD})
  math(EXPR shards "(${count} + ${per_shard} - 1) / ${per_shard}")
  foreach(i RANGE 1 ${shards})
    math(EXPR index "${i} - 1")
    math(EXPR in_shard "(${count} - ${index} + ${shards} - 1) / ${shards}")
    math(EXPR cost "${in_shard} * ${QBX_GROUP_${group}_COST}")
    _qbx_test("${group}.shard${i}of${shards}" "${filter}" ${group}
      " COST ${cost} PROCESSORS \${QBX_CTEST_SHARD_SLOTS} ENVIRONMENT [==[GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}]==]\
 SKIP_REGULAR_EXPRESSION [==[${all_skipped}]==]")
  endforeach()
  set(script "${script}" PARENT_SCOPE)
endfunction()

set(script "")
set(sharded "")
foreach(group IN LISTS QBX_GROUPS)
  foreach(name IN LISTS QBX_GROUP_${group}_LONGEST)
    if(NOT name IN_LIST cases_${group})
      message(FATAL_ERROR "${EXE}: the group ${group} has no case ${name} to start first")
    endif()
  endforeach()
  if(QBX_GROUP_${group}_PER_SHARD GREATER 1)
    list(APPEND sharded ${group})
  else()
    _qbx_cases(${group})
  endif()
endforeach()
if(sharded)
  string(APPEND script "if(QBX_CTEST_PER_CASE)\n")
  foreach(group IN LISTS sharded)
    _qbx_cases(${group})
  endforeach()
  string(APPEND script "else()\n")
  foreach(group IN LISTS sharded)
    _qbx_shards(${group})
  endforeach()
  string(APPEND script "endif()\n")
endif()
file(WRITE "${OUT}" "${script}")
