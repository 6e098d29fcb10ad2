# Transaction-log tools of kaldo (log, conf) and the loader's share of the
# database lock and of the log (tools/tbload/tblock.cc, tblog.cc), which
# join the loader's library here, once it exists.
target_sources(kaldo PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/log.cc
  ${CMAKE_CURRENT_LIST_DIR}/conf.cc
)
if(TARGET kaldo_tbload)
  target_sources(kaldo_tbload PRIVATE
    ${CMAKE_SOURCE_DIR}/tools/tbload/tblock.cc
    ${CMAKE_SOURCE_DIR}/tools/tbload/tblog.cc
  )
endif()

kaldo_test(kaldo_txtools_test ${CMAKE_CURRENT_LIST_DIR}/log_test.cc)
target_link_libraries(kaldo_txtools_test PRIVATE kaldo_mkdb kaldo_store kaldo_btree)
add_dependencies(kaldo_txtools_test kaldo)
if(TARGET TBLOAD)
  add_dependencies(kaldo_txtools_test TBLOAD)
endif()
