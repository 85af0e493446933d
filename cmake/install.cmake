# What `cmake --install` puts where.
#
# Linux and macOS (the Debian package is this tree below /usr):
#   bin/ari, bin/ari-fit
#   share/man/man1/ari.1.gz, share/man/man1/ari-fit.1.gz (plain .1 when gzip is missing)
#   share/doc/ari/README.md, share/doc/ari/ari-fit-example.svg
#   share/doc/ari/ari.md, ari-fit.md, windows.md, ja.md (the manuals, beside the example page
#     that ari-fit.md shows)
#   share/doc/ari/examples/answers.txt, share/doc/ari/examples/d/data/map/exp1.ari ... exp6.ari
#     (copy the examples folder anywhere and run `ari < answers.txt` in the copy: its d/ is drive d:)
#
# Windows (the ZIP is this tree, one folder a user unpacks anywhere):
#   ari.exe, ari-fit.exe, README.txt (CR LF, UTF-8 with a byte order mark)
#   docs/ari.md, ari-fit.md, windows.md, ja.md (the same), docs/ari-fit-example.svg
#   examples/try-it.txt, examples/answers.txt, examples/data/map/exp1.ari ... exp6.ari
#     (the folder data\map is copied to drive d: as it is, as try-it.txt says)
include(GNUInstallDirs)

# The manuals of the programs' users; docs/design.md is for the source tree's developers.
set(ari_manuals ari.md ari-fit.md windows.md ja.md)

set(ari_example_series
  exp1.ari exp2.ari exp3.ari exp4.ari exp5.ari exp6.ari)
list(TRANSFORM ari_example_series PREPEND "${PROJECT_SOURCE_DIR}/examples/d/data/map/")

if(WIN32)
  install(TARGETS ari ari-fit RUNTIME DESTINATION .)

  # Every Notepad reads a file that starts with the UTF-8 byte order mark as UTF-8, so the
  # Japanese part reads correctly on a Japanese Windows and on any other Windows too; Shift-JIS
  # would read correctly only where the system's code page is 932.
  include(${CMAKE_CURRENT_LIST_DIR}/windows_text.cmake)
  ari_windows_text(${PROJECT_SOURCE_DIR}/docs/windows/README.txt
                   ${PROJECT_BINARY_DIR}/windows/README.txt)
  ari_windows_text(${PROJECT_SOURCE_DIR}/docs/windows/try-it.txt
                   ${PROJECT_BINARY_DIR}/windows/try-it.txt)
  install(FILES ${PROJECT_BINARY_DIR}/windows/README.txt DESTINATION .)
  foreach(manual IN LISTS ari_manuals)
    ari_windows_text(${PROJECT_SOURCE_DIR}/docs/${manual} ${PROJECT_BINARY_DIR}/windows/${manual})
    install(FILES ${PROJECT_BINARY_DIR}/windows/${manual} DESTINATION docs)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/ari-fit-example.svg DESTINATION docs)
  install(FILES ${PROJECT_BINARY_DIR}/windows/try-it.txt
                ${PROJECT_SOURCE_DIR}/examples/answers.txt
          DESTINATION examples)
  install(FILES ${ari_example_series} DESTINATION examples/data/map)
else()
  install(TARGETS ari ari-fit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Manual pages are installed compressed, as man reads them on Debian and elsewhere;
  # -n keeps the name and time out of the file, so the same page gives the same bytes.
  set(ari_man_pages ari.1 ari-fit.1)
  find_program(ARI_GZIP gzip)
  set(ari_installed_man_pages)
  foreach(page IN LISTS ari_man_pages)
    set(source ${PROJECT_SOURCE_DIR}/docs/${page})
    if(ARI_GZIP)
      set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
      add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/man/${page}
        COMMAND ${ARI_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/man/${page}
        DEPENDS ${source}
        COMMENT "Compressing the manual page ${page}"
        VERBATIM)
      list(APPEND ari_installed_man_pages ${compressed})
    else()
      list(APPEND ari_installed_man_pages ${source})
    endif()
  endforeach()
  add_custom_target(ari_man_pages ALL DEPENDS ${ari_installed_man_pages})
  install(FILES ${ari_installed_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/ari-fit-example.svg
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  list(TRANSFORM ari_manuals PREPEND "${PROJECT_SOURCE_DIR}/docs/" OUTPUT_VARIABLE ari_manual_files)
  install(FILES ${ari_manual_files} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/answers.txt
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES ${ari_example_series} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/d/data/map)
endif()
