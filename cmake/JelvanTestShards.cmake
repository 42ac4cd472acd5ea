# Run after a test program is linked (cmake -P): lists its cases and writes
# the CTest file that runs them in shards, one process per group of cases.
# Starting one process per case cost more than most cases (identities, keys,
# R1 caches are made once per process), so the whole suite runs shards; a
# run that picks tests by name gets one test per case instead
# (cmake/JelvanTestMode.cmake).
#
# In: EXE, WORKDIR, TARGET, LABELS (;-list), CASES_PER_SHARD, CASE_COST (a case's
# guessed cost, for CTest's order), RESOURCE (what a shard holds, see
# _jelvan_test_resource), OUT.
execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

# Suite lines start at the margin, their cases are indented beneath. A case
# or suite named DISABLED_ is listed but not run (nor is it run one by one),
# so it does not count towards the shards either.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(count 0)
set(suite_disabled FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)")
    if(NOT suite_disabled AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR count "${count} + 1")
    endif()
  elseif(line MATCHES "^([^ ]+)")
    string(REGEX MATCH "(^|/)DISABLED_" suite_disabled "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(count EQUAL 0)
  file(WRITE "${OUT}" "")
  return()
endif()
if(CASES_PER_SHARD LESS 1)
  set(CASES_PER_SHARD 1)
endif()
math(EXPR shards "(${count} + ${CASES_PER_SHARD} - 1) / ${CASES_PER_SHARD}")

set(script "")
foreach(i RANGE 1 ${shards})
  math(EXPR index "${i} - 1")
  # gtest deals the cases out in turn: shard i holds every shards-th one.
  math(EXPR in_shard "(${count} - ${index} + ${shards} - 1) / ${shards}")
  math(EXPR cost "${in_shard} * ${CASE_COST}")
  set(name "${TARGET}.shard${i}of${shards}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " LABELS [==[${LABELS}]==] COST ${cost} PROCESSORS \${QBX_CTEST_SHARD_SLOTS} RESOURCE_GROUPS ${RESOURCE}"
    " ENVIRONMENT [==[GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}]==])\n")
endforeach()
file(WRITE "${OUT}" "${script}")
