# Runs in CPack once the components are staged, before they are packed
# (CPACK_PRE_BUILD_SCRIPTS, cmake/QbxPackage.cmake): what debhelper would do
# for a Debian package.
# - A file named after a program (its name up to the first ".", or the whole
#   name) goes to that program's package, whatever component its install
#   rule named: manual pages and shell completions follow their program.
# - Manual pages are compressed (gzip -9n).
# - Each package gets usr/share/doc/PACKAGE/copyright and changelog.Debian.gz.
# In: CPACK_TEMPORARY_DIRECTORY (one directory per component below it),
# CPACK_COMPONENTS_ALL, CPACK_DEBIAN_<COMPONENT>_PACKAGE_NAME, CPACK_QBX_PROGRAMS
# ("name=component"), CPACK_QBX_DEBIAN_DIR.
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
foreach(pair IN LISTS CPACK_QBX_PROGRAMS)
  string(REGEX MATCH "^([^=]+)=(.+)$" _ "${pair}")
  set(owner_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

# Removes dir and the directories above it, up to root, while they are empty.
function(qbx_prune dir root)
  while(NOT dir STREQUAL root)
    file(GLOB left "${dir}/*" "${dir}/.*")
    if(left)
      return()
    endif()
    file(REMOVE_RECURSE "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(root "${stage}/${component}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  foreach(rel IN LISTS files)
    get_filename_component(name "${rel}" NAME)
    string(REGEX REPLACE "\\..*$" "" program "${name}")
    if(NOT DEFINED owner_of_${program} OR owner_of_${program} STREQUAL component)
      continue()
    endif()
    set(to "${stage}/${owner_of_${program}}/${rel}")
    get_filename_component(to_dir "${to}" DIRECTORY)
    file(MAKE_DIRECTORY "${to_dir}")
    file(RENAME "${root}/${rel}" "${to}")
    message(STATUS "${rel}: to ${owner_of_${program}}, named after its program")
    get_filename_component(from_dir "${root}/${rel}" DIRECTORY)
    qbx_prune("${from_dir}" "${root}")
  endforeach()
endforeach()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  set(root "${stage}/${component}")
  file(GLOB_RECURSE pages LIST_DIRECTORIES false "${root}/usr/share/man/*")
  foreach(page IN LISTS pages)
    if(page MATCHES "\\.gz$" OR IS_SYMLINK "${page}")
      continue()
    endif()
    execute_process(COMMAND gzip -9n "${page}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${page} failed")
    endif()
  endforeach()

  string(TOUPPER "${component}" upper)
  set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
  set(doc "${root}/usr/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY "${CPACK_QBX_DEBIAN_DIR}/copyright" DESTINATION "${doc}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND gzip -9n -c "${CPACK_QBX_DEBIAN_DIR}/changelog"
                  OUTPUT_FILE "${doc}/changelog.Debian.gz" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip of the changelog failed")
  endif()
  file(CHMOD "${doc}/changelog.Debian.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
