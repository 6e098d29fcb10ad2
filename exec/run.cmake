# The query driver, the joins, the access-path analysis and the record sets
# join the execution library; their tests run the SQL program end to end.
target_sources(kaldo_exec PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/driver.cc
  ${CMAKE_CURRENT_LIST_DIR}/join.cc
  ${CMAKE_CURRENT_LIST_DIR}/joinrow.cc
  ${CMAKE_CURRENT_LIST_DIR}/access.cc
  ${CMAKE_CURRENT_LIST_DIR}/rsets.cc
)

kaldo_test(exec_driver_test ${CMAKE_CURRENT_LIST_DIR}/driver_test.cc)

# Ctrl-C during a query, on a pseudo-terminal.
kaldo_test(exec_driver_intr_test ${CMAKE_CURRENT_LIST_DIR}/driver_intr_test.cc)
if(TARGET exec_driver_intr_test)
  target_link_libraries(exec_driver_intr_test PRIVATE util)
  foreach(prog SQL kaldo TBLOAD)
    if(TARGET ${prog})
      add_dependencies(exec_driver_intr_test ${prog})
    endif()
  endforeach()
endif()

# Programs and tests that link the libraries of the SQL program as a group
# need record selection too, now that the driver calls it.
function(kaldo_exec_needs_select)
  foreach(t semantics_test)
    if(TARGET ${t} AND TARGET kaldo_select)
      target_link_libraries(${t} PRIVATE kaldo_select kaldo_btree kaldo_store kaldo_support)
    endif()
  endforeach()
  # The access-path tests parse and run statements as the statement loop
  # does: every library of the program, as one group.
  if(TARGET exec_driver_test)
    set(libs)
    foreach(lib kaldo_loop kaldo_language kaldo_exec kaldo_select kaldo_btmaint kaldo_store kaldo_btree kaldo_support)
      if(TARGET ${lib})
        list(APPEND libs ${lib})
      endif()
    endforeach()
    target_link_libraries(exec_driver_test PRIVATE "$<LINK_GROUP:RESCAN,${libs}>")
    foreach(prog kaldo TBLOAD)
      if(TARGET ${prog})
        add_dependencies(exec_driver_test ${prog})
      endif()
    endforeach()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kaldo_exec_needs_select)
