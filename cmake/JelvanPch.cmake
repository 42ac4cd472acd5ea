# Precompiled headers for the libraries: the heavy outside headers
# (libstdc++, Boost.Asio, multi_index, format) are parsed once instead of in
# every unit, which is most of a small library unit's compile time. Test
# programs do not use one: their time goes to instantiating and compiling
# test bodies, and loading a 190 MB header cost them more than it saved.
option(QBX_PCH "Precompile the heavy outside headers" ON)

# A precompiled header is refused for a unit whose command line defines a
# macro it tests that was not defined when it was made (the Boost targets add
# their link macros only to the units that link them): every unit gets the
# same set.
add_compile_definitions(BOOST_ALL_NO_LIB BOOST_DATE_TIME_DYN_LINK BOOST_FILESYSTEM_DYN_LINK
                        BOOST_SYSTEM_DYN_LINK)

if(QBX_PCH)
  add_library(jelvan_pch_lib STATIC ${CMAKE_CURRENT_LIST_DIR}/pch/pch_anchor.cpp)
  target_link_libraries(jelvan_pch_lib PRIVATE Boost::headers)
  target_compile_options(jelvan_pch_lib PRIVATE ${QBX_WARNINGS})
  target_precompile_headers(jelvan_pch_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch/pch_common.h)
endif()

# jelvan_use_pch(<target> lib)
function(jelvan_use_pch target kind)
  if(QBX_PCH AND TARGET jelvan_pch_${kind})
    target_precompile_headers(${target} REUSE_FROM jelvan_pch_${kind})
  endif()
endfunction()
