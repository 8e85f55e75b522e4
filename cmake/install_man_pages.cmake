# SPDX-License-Identifier: MIT
# Run by `cmake --install` and cpack: fills the man pages with the paths of the installed files
# under the prefix of this installation (cmake --install --prefix, or the package's /usr) and
# installs them compressed, as man finds them and as Debian wants them.
# Requires: KESTRUM_MAN_SOURCE_DIR, KESTRUM_MAN_WORK_DIR, KESTRUM_MAN_PAGES, and the install
# directories KESTRUM_MANDIR, KESTRUM_DOCDIR, KESTRUM_INCLUDEDIR, KESTRUM_EXAMPLES_DIR,
# KESTRUM_DATADIR.
foreach(dir MANDIR DOCDIR INCLUDEDIR EXAMPLES_DIR DATADIR)
  if(IS_ABSOLUTE "${KESTRUM_${dir}}")
    set(full_${dir} "${KESTRUM_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${KESTRUM_${dir}}")
  endif()
endforeach()
# The names the pages use.
set(CMAKE_INSTALL_FULL_DOCDIR "${full_DOCDIR}")
set(CMAKE_INSTALL_FULL_INCLUDEDIR "${full_INCLUDEDIR}")
set(KESTRUM_FULL_EXAMPLES_DIR "${full_EXAMPLES_DIR}")
set(KESTRUM_FULL_DATADIR "${full_DATADIR}")
set(KESTRUM_FULL_EXPLORER_DIR "${CMAKE_INSTALL_PREFIX}/lib/kestrum")

set(compressed)
foreach(page IN LISTS KESTRUM_MAN_PAGES)
  configure_file("${KESTRUM_MAN_SOURCE_DIR}/${page}" "${KESTRUM_MAN_WORK_DIR}/${page}" @ONLY)
  # -n: no name or time stamp in the file, so that two builds make the same package.
  execute_process(COMMAND gzip -9 -n -c "${page}" WORKING_DIRECTORY "${KESTRUM_MAN_WORK_DIR}"
    OUTPUT_FILE "${KESTRUM_MAN_WORK_DIR}/${page}.gz" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress the man page ${page}")
  endif()
  list(APPEND compressed "${KESTRUM_MAN_WORK_DIR}/${page}.gz")
endforeach()
file(INSTALL ${compressed} DESTINATION "${full_MANDIR}/man1")
