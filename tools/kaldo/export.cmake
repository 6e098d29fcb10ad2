# kaldo export, the way out to sqlite3, PostgreSQL and CSV, and its tests.
target_sources(kaldo PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/export.cc
  ${CMAKE_CURRENT_LIST_DIR}/exportschema.cc
  ${CMAKE_CURRENT_LIST_DIR}/exportrows.cc
  ${CMAKE_CURRENT_LIST_DIR}/exportval.cc
  ${CMAKE_CURRENT_LIST_DIR}/exportpw.cc
)
target_link_libraries(kaldo PRIVATE kaldo_btree kaldo_store kaldo_support)

# Value forms in-process; the tool end to end against sqlite3 and Python's
# csv module on a database made by the creator and loaded by TBLOAD.
kaldo_test(kaldo_export_test
  ${CMAKE_CURRENT_LIST_DIR}/export_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/exportval.cc
)
if(TARGET kaldo_export_test)
  target_link_libraries(kaldo_export_test PRIVATE kaldo_mkdb kaldo_tbload kaldo_store kaldo_support util)
  add_dependencies(kaldo_export_test kaldo TBLOAD)
endif()
