# Run at build time by the targets of qbx_build_tag_file (QbxBuildTag.cmake):
# cmake -DSOURCE_DIR= -DGIT= -DPLATFORM= -DVERSION= -DTEMPLATE= -DOUTPUT= -P
set(commit unknown)
# Only the sources' own repository: a tarball unpacked inside some other
# work tree must not take that tree's commit.
if(EXISTS "${SOURCE_DIR}/.git" AND GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
  endif()
endif()
set(QBX_BUILD_COMMIT "${commit}")
set(QBX_BUILD_PLATFORM "${PLATFORM}")
set(QBX_VERSION_INFO "v${VERSION} (${commit}-${PLATFORM})")
# configure_file leaves the file (and its time) alone when the text is the same.
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
