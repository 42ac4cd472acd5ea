# The manual pages (man/*.scd, scdoc sources, one per installed program,
# built into the build tree and gzipped as Debian installs them) and the
# bash completions of qubrix-cli and qubrix-operator, installed to the
# standard places (share/man/manN, share/bash-completion/completions) by the
# same install step as the programs, so the list of installed files and the
# Debian package hold them.
find_program(QBX_SCDOC scdoc REQUIRED)
find_program(QBX_GZIP gzip REQUIRED)

file(GLOB qbx_man_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/man/*.scd)
set(qbx_man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${qbx_man_dir})
set(qbx_man_pages "")
foreach(src IN LISTS qbx_man_sources)
  get_filename_component(page ${src} NAME_WLE)  # qubrix-cli.1
  string(REGEX MATCH "[0-9]$" section ${page})
  # The GUI's page only with the GUI.
  if(page STREQUAL "qubrix-gui.1" AND NOT TARGET qubrix-gui)
    continue()
  endif()
  set(out ${qbx_man_dir}/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c "\"${QBX_SCDOC}\" < \"${src}\" | \"${QBX_GZIP}\" -9n > \"${out}.tmp\" && mv \"${out}.tmp\" \"${out}\""
    DEPENDS ${src}
    COMMENT "Manual page ${page}"
    VERBATIM)
  list(APPEND qbx_man_pages ${out})
  install(FILES ${out} DESTINATION share/man/man${section} COMPONENT ${QBX_INSTALL_COMPONENT})
endforeach()
add_custom_target(qbx_man_pages ALL DEPENDS ${qbx_man_pages})

install(FILES completions/qubrix-cli completions/qubrix-operator
        DESTINATION share/bash-completion/completions COMPONENT ${QBX_INSTALL_COMPONENT})

if(NOT QBX_BUILD_TESTS)
  return()
endif()
# Every installed program has its page, rendered without a warning; the
# pages are in the list of installed files (label install: it installs
# the build into a scratch prefix).
jelvan_add_tests(packaging_docs_tests PROGRAM packaging_tests
  SOURCES docs_test.cpp
  DEPS qtn_lab jelvan_testsupport
  LABELS install)
if(TARGET packaging_tests)
  # The pages; the installed programs are its dependencies already (packaging/CMakeLists.txt).
  add_dependencies(packaging_tests qbx_man_pages)
endif()
# The completions as bash calls them.
add_test(NAME packaging_completion_test
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/completion_test.sh ${CMAKE_CURRENT_SOURCE_DIR}/completions)
set_tests_properties(packaging_completion_test PROPERTIES LABELS unit RESOURCE_GROUPS cpu:1)
