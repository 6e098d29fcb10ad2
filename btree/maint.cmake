# Index maintenance for changed records (delete, loader) and its tests.
target_sources(kaldo_btree PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/btcntlst.cc
  ${CMAKE_CURRENT_LIST_DIR}/btda.cc
  ${CMAKE_CURRENT_LIST_DIR}/dobtda.cc
)
