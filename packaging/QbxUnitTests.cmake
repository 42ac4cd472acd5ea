# The systemd units' tests: their exposure and syntax by systemd-analyze
# offline, and qbx_unit_sandbox, which applies their seccomp restrictions
# (system calls, address families, writable-executable memory, namespaces)
# where no systemd runs them, so that the install test runs the operator
# node and a machine's log-in under them. Included by CMakeLists.txt after
# the install tests are declared.
if(NOT QBX_BUILD_TESTS)
  return()
endif()
pkg_check_modules(LIBSECCOMP IMPORTED_TARGET libseccomp)
if(NOT LIBSECCOMP_FOUND)
  message(STATUS "libseccomp not found: the units' tests are skipped (install libseccomp-dev)")
  return()
endif()

add_executable(qbx_unit_sandbox tests/unit_sandbox.cpp)
target_compile_options(qbx_unit_sandbox PRIVATE ${QBX_WARNINGS})
target_link_libraries(qbx_unit_sandbox PRIVATE PkgConfig::LIBSECCOMP)

jelvan_add_tests(packaging_units_tests PROGRAM packaging_tests
  SOURCES units_test.cpp
  DEPS qtn_lab qbxutils jelvan_testsupport
  LABELS unit)
if(TARGET packaging_tests)
  add_dependencies(packaging_tests qbx_unit_sandbox)
  target_compile_definitions(packaging_tests PRIVATE QBX_UNIT_SANDBOX="$<TARGET_FILE:qbx_unit_sandbox>")
  # The boot unit's text, as qubrix-service-config writes it.
  target_link_libraries(packaging_tests PRIVATE qbxutils)
endif()
