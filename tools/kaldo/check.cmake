# kaldo check, the integrity checker, and its tests.
target_sources(kaldo PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/check.cc
  ${CMAKE_CURRENT_LIST_DIR}/checkdict.cc
  ${CMAKE_CURRENT_LIST_DIR}/checkrec.cc
  ${CMAKE_CURRENT_LIST_DIR}/checkhash.cc
  ${CMAKE_CURRENT_LIST_DIR}/checkchain.cc
  ${CMAKE_CURRENT_LIST_DIR}/checkidx.cc
)
target_link_libraries(kaldo PRIVATE kaldo_tbload kaldo_btree)

kaldo_test(kaldo_check_test check_test.cc)
if(TARGET kaldo_check_test)
  target_link_libraries(kaldo_check_test PRIVATE kaldo_mkdb kaldo_tbload kaldo_store kaldo_support)
  add_dependencies(kaldo_check_test kaldo TBLOAD)
endif()
