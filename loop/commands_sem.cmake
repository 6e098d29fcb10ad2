# Access control and the records, fields and into commands, part of kaldo_loop.
target_sources(kaldo_loop PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/access.cc
  ${CMAKE_CURRENT_LIST_DIR}/listrt.cc
  ${CMAKE_CURRENT_LIST_DIR}/describe.cc
  ${CMAKE_CURRENT_LIST_DIR}/outfile.cc
)
