# Sorting and grouping of intermediate files: the ksort command lines and
# their run, the grouping pass, and the sorting step of finish.
target_sources(kaldo_exec PRIVATE
  sortint.cc
  sortrun.cc
  group.cc
)
# The sort lines of this system's ksort run inside the program.
target_link_libraries(kaldo_exec PUBLIC ksort_core)

# In-process tests over prepared intermediate files; sortint runs the
# ksort of this build, found beside the test program, inside the test and
# (to compare) as a program.
kaldo_test(exec_group_test
  evaltest.cc
  sortint_test.cc
  sortrun_test.cc
  group_test.cc
  ../loop/loopstate.cc
)
if(TARGET exec_group_test)
  target_link_libraries(exec_group_test PRIVATE kaldo_exec kaldo_store kaldo_support)
  add_dependencies(exec_group_test ksort)
endif()

# Sorted, unique and grouped queries of the SQL program against sqlite3 on
# the same random records.
kaldo_test(exec_group_diff_test group_diff_test.cc)
if(TARGET exec_group_diff_test)
  add_dependencies(exec_group_diff_test SQL kaldo TBLOAD ksort)
endif()
