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
