# Name resolution, typing and clause validation, part of kaldo_language.
target_sources(kaldo_language PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/resolve.cc
  ${CMAKE_CURRENT_LIST_DIR}/resolve_ins.cc
  ${CMAKE_CURRENT_LIST_DIR}/typing.cc
  ${CMAKE_CURRENT_LIST_DIR}/typtuple.cc
  ${CMAKE_CURRENT_LIST_DIR}/clause.cc
  ${CMAKE_CURRENT_LIST_DIR}/clause_sel.cc
  ${CMAKE_CURRENT_LIST_DIR}/clause_upd.cc
)

# The tests of resolution, typing, clause validation, access control and the
# records, fields and into commands.  They drive the real parser, so they
# link every library of the program whole (as SQL does); defined once all
# subdirectories are known.
set_property(GLOBAL PROPERTY KALDO_SEM_TOP ${CMAKE_CURRENT_LIST_DIR}/..)
function(kaldo_semantics_tests)
  get_property(top GLOBAL PROPERTY KALDO_SEM_TOP)
  set(libs)
  foreach(lib kaldo_loop kaldo_language kaldo_exec kaldo_store kaldo_btree kaldo_support)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  kaldo_test(semantics_test
    ${top}/language/resolve_testdb.cc
    ${top}/language/resolve_test.cc
    ${top}/language/typing_test.cc
    ${top}/language/clause_test.cc
    ${top}/loop/access_test.cc
    ${top}/loop/listrt_test.cc
    ${top}/loop/describe_test.cc
    ${top}/loop/outfile_test.cc
  )
  if(TARGET semantics_test)
    target_link_libraries(semantics_test PRIVATE "$<LINK_GROUP:RESCAN,${libs}>")
    # The end-to-end cases run the programs themselves.
    foreach(prog SQL kaldo)
      if(TARGET ${prog})
        add_dependencies(semantics_test ${prog})
      endif()
    endforeach()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kaldo_semantics_tests)
