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
