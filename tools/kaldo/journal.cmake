# The rollback journal: its source joins the support library (every program
# writes through the descriptor interface it hooks into), kaldo recover, the
# journal's tests.
target_sources(kaldo_support PRIVATE ${CMAKE_SOURCE_DIR}/support/journal.cc)
target_sources(kaldo PRIVATE ${CMAKE_CURRENT_LIST_DIR}/recover.cc)

kaldo_test(support_journal_test ${CMAKE_SOURCE_DIR}/support/journal_test.cc)
if(TARGET support_journal_test)
  target_link_libraries(support_journal_test PRIVATE kaldo_support)
endif()
