# Record selection and the index access paths (library kaldo_select): usel
# and its paths, sequential access, member chains, search arguments and
# record sets from store/, the index paths from btree/.
add_library(kaldo_select STATIC
  usel.cc
  seqacc.cc
  chain.cc
  sarg.cc
  rset.cc
  ${CMAKE_SOURCE_DIR}/btree/bestbt.cc
  ${CMAKE_SOURCE_DIR}/btree/uidxsrch.cc
  ${CMAKE_SOURCE_DIR}/btree/bseqacc.cc
  ${CMAKE_SOURCE_DIR}/btree/bfaccess.cc
)
target_link_libraries(kaldo_select PUBLIC kaldo_btree kaldo_store kaldo_support)

kaldo_test(store_usel_test usel_test.cc usel_testenv.cc)
target_link_libraries(store_usel_test PRIVATE kaldo_select kaldo_mkdb)

kaldo_test(store_sarg_test sarg_test.cc usel_testenv.cc)
target_link_libraries(store_sarg_test PRIVATE kaldo_select kaldo_mkdb)

kaldo_test(store_rset_test rset_test.cc usel_testenv.cc)
target_link_libraries(store_rset_test PRIVATE kaldo_select kaldo_mkdb)

kaldo_test(store_seqacc_test seqacc_test.cc usel_testenv.cc)
target_link_libraries(store_seqacc_test PRIVATE kaldo_select kaldo_mkdb)

kaldo_test(store_chain_test chain_test.cc usel_testenv.cc)
target_link_libraries(store_chain_test PRIVATE kaldo_select kaldo_mkdb)
