# Installation (cmake --install): the four programs, the help texts that
# SQL shows (into ${KALDO_DATADIR}/hdoc, where an installed SQL looks for
# them) and a manual page per program.  A program not built yet is left out.
foreach(prog SQL TBLOAD ksort kaldo)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Every help topic is one file of hdoc/ named after its word.
file(GLOB kaldo_help_topics LIST_DIRECTORIES false CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/hdoc/*)
install(FILES ${kaldo_help_topics} DESTINATION ${KALDO_DATADIR}/hdoc)

install(FILES ${CMAKE_SOURCE_DIR}/man/SQL.1 ${CMAKE_SOURCE_DIR}/man/TBLOAD.1
  ${CMAKE_SOURCE_DIR}/man/ksort.1 ${CMAKE_SOURCE_DIR}/man/kaldo.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Every example of the help texts, run on a fresh copy of the demo
# database and compared with the text; and help topics that would leave
# the help directory, refused.
if(KALDO_TESTS AND TARGET SQL AND TARGET kaldo AND TARGET TBLOAD AND TARGET ksort)
  foreach(mode examples topics)
    add_test(NAME hdoc.${mode} COMMAND bash ${CMAKE_SOURCE_DIR}/demo/examples_test.sh ${mode})
    set_tests_properties(hdoc.${mode} PROPERTIES TIMEOUT 120
      ENVIRONMENT "KALDO_BIN=${CMAKE_BINARY_DIR}/bin;KALDO_SRC=${CMAKE_SOURCE_DIR}")
  endforeach()
endif()
