# kaldo recover: rolls back a journal left by a process that died in a
# change (the journal itself is part of the support library).
target_sources(kaldo PRIVATE ${CMAKE_CURRENT_LIST_DIR}/recover.cc)
