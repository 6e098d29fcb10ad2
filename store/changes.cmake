# Changing stored data: delete with its chain surgery, the hand-over to the
# bulk loader, the transaction log and the database lock between processes.
# Part of kaldo_store; delete keeps the indexes in step through the index
# engine, so the two libraries call each other.
target_sources(kaldo_store PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/delete.cc
  ${CMAKE_CURRENT_LIST_DIR}/unlink.cc
  ${CMAKE_CURRENT_LIST_DIR}/tbload.cc
  ${CMAKE_CURRENT_LIST_DIR}/tbloadhook.cc
  ${CMAKE_CURRENT_LIST_DIR}/txlog.cc
  ${CMAKE_CURRENT_LIST_DIR}/txlogops.cc
  ${CMAKE_CURRENT_LIST_DIR}/dblock.cc
)
target_link_libraries(kaldo_store PUBLIC kaldo_btree)

kaldo_test(store_delete_test
  ${CMAKE_CURRENT_LIST_DIR}/delete_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/unlink_test.cc)
target_link_libraries(store_delete_test PRIVATE kaldo_store kaldo_btree kaldo_mkdb)

kaldo_test(store_txlog_test ${CMAKE_CURRENT_LIST_DIR}/txlog_test.cc)
target_link_libraries(store_txlog_test PRIVATE kaldo_store kaldo_btree kaldo_mkdb)

# SQL itself with logging on.
kaldo_test(store_txlog_e2e_test ${CMAKE_CURRENT_LIST_DIR}/txlog_e2e_test.cc)
add_dependencies(store_txlog_e2e_test SQL TBLOAD kaldo)

kaldo_test(store_tbload_test ${CMAKE_CURRENT_LIST_DIR}/tbload_test.cc)
target_link_libraries(store_tbload_test PRIVATE kaldo_store kaldo_btree kaldo_mkdb)

kaldo_test(store_dblock_test ${CMAKE_CURRENT_LIST_DIR}/dblock_test.cc)
target_link_libraries(store_dblock_test PRIVATE kaldo_store kaldo_btree kaldo_mkdb)
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/tbload/CMakeLists.txt)
  add_dependencies(store_dblock_test TBLOAD kaldo)
  add_dependencies(store_tbload_test TBLOAD)
endif()
