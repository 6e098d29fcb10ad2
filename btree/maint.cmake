# Index maintenance for changed records (delete, loader) and its tests.
target_sources(kaldo_btree PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/btcntlst.cc
  ${CMAKE_CURRENT_LIST_DIR}/btda.cc
  ${CMAKE_CURRENT_LIST_DIR}/dobtda.cc
)

# The maintenance tests run on databases made by kaldo's creator and
# loaded by TBLOAD, which join the build later in the directory order.
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/kaldo/CMakeLists.txt AND EXISTS ${CMAKE_SOURCE_DIR}/tools/tbload/CMakeLists.txt)
  kaldo_test(btree_dobtda_test ${CMAKE_CURRENT_LIST_DIR}/dobtda_test.cc)
  if(TARGET btree_dobtda_test)
    # Targets of later directories: CMake resolves them when it generates.
    target_link_libraries(btree_dobtda_test PRIVATE kaldo_mkdb kaldo_tbload kaldo_btree kaldo_store kaldo_support)
    add_dependencies(btree_dobtda_test TBLOAD)
  endif()
endif()
