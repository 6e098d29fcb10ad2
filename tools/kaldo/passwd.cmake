# kaldo passwd, the field-password tool, and its tests.
target_sources(kaldo PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/passwd.cc
  ${CMAKE_CURRENT_LIST_DIR}/passwdio.cc
)
target_link_libraries(kaldo PRIVATE kaldo_tbload)

# The files and terminal of the tool in-process (fault injection through
# the I/O interface), and the tool end to end with SQL's unlock.
kaldo_test(kaldo_passwd_test
  ${CMAKE_CURRENT_LIST_DIR}/passwd_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/passwdio.cc
)
if(TARGET kaldo_passwd_test)
  target_link_libraries(kaldo_passwd_test PRIVATE kaldo_support util)
  add_dependencies(kaldo_passwd_test kaldo)
  if(TARGET SQL)
    add_dependencies(kaldo_passwd_test SQL)
  endif()
endif()
