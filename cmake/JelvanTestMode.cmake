# Read by CTest (not by CMake) before the test programs are registered: does
# this run get one test per case, or the shards of each program?
#
# One test per case when the command line picks tests by name (-R, -E, -I and
# their long forms), so `ctest -R Suite.Case` finds a case as it always did;
# shards otherwise, which is what the whole suite runs. QBX_CTEST_CASES=1 or
# =0 in the environment forces either.
if(DEFINED QBX_CTEST_PER_CASE)
  return()
endif()
# How many slots of CTest's --parallel a shard of busy cases takes (1, or
# QBX_CTEST_OVERLAP from the environment). scripts/test.sh leaves it at 1:
# it bounds the busy shards by its resource file instead (a core each),
# while the namespace cases, which mostly wait on protocol timers, take
# places of their own beside them (cmake/JelvanModule.cmake).
set(QBX_CTEST_SHARD_SLOTS 1)
if("$ENV{QBX_CTEST_OVERLAP}" MATCHES "^[1-9][0-9]*$")
  set(QBX_CTEST_SHARD_SLOTS $ENV{QBX_CTEST_OVERLAP})
endif()
set(QBX_CTEST_PER_CASE OFF)
if(DEFINED ENV{QBX_CTEST_CASES} AND NOT "$ENV{QBX_CTEST_CASES}" STREQUAL "")
  if("$ENV{QBX_CTEST_CASES}")
    set(QBX_CTEST_PER_CASE ON)
  endif()
  return()
endif()
if(EXISTS /proc/self/cmdline)
  file(STRINGS /proc/self/cmdline _qbx_args)
  foreach(_qbx_arg IN LISTS _qbx_args)
    if(_qbx_arg MATCHES "^-[REI]" OR _qbx_arg MATCHES "^--(tests-regex|exclude-regex|tests-information)")
      set(QBX_CTEST_PER_CASE ON)
      break()
    endif()
  endforeach()
endif()
