# Runs in CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS,
# cmake/QbxPackage.cmake). CPack's -dbgsym packages list their files in
# md5sums under the staging directory's absolute path, hold the debug files
# executable and have no documents: each is unpacked and packed again as
# dh_strip makes one, with md5sums of its own paths, the debug files 0644,
# and usr/share/doc/NAME-dbgsym a link to the documents of NAME, the package
# it belongs to (and depends on), compressed as CPack compressed that
# package (dpkg-deb's own default, xz, would make the debug symbols, the
# bulk of the bytes, the slowest part of packing).
# In: CPACK_PACKAGE_FILES, CPACK_DEBIAN_COMPRESSION_TYPE.
# CPack packs at each compressor's own default level; dpkg-deb's gzip
# default, 9, took four times the work of 6 on the debug symbols for 1 %
# fewer bytes.
set(level_gzip 6)
set(level_xz 6)
set(level_zstd 3)
set(type "${CPACK_DEBIAN_COMPRESSION_TYPE}")
if(NOT DEFINED level_${type})
  message(FATAL_ERROR "dpkg-deb cannot pack the -dbgsym packages with CPACK_DEBIAN_COMPRESSION_TYPE '${type}' "
                      "(gzip, xz or zstd)")
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "/([^/_]+)-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(package ${CMAKE_MATCH_1})
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
  endif()
  file(GLOB_RECURSE debug LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT debug)
  set(sums "")
  foreach(rel IN LISTS debug)
    file(CHMOD "${tree}/${rel}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${tree}/${rel}" sum)
    string(APPEND sums "${sum}  ${rel}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
  file(CHMOD "${tree}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK "${package}" "${tree}/usr/share/doc/${package}-dbgsym" SYMBOLIC)
  file(REMOVE "${deb}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Z${type} -z${level_${type}} --build "${tree}" "${deb}"
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "dpkg-deb --build ${deb} failed")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
