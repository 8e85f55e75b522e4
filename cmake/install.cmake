# SPDX-License-Identifier: MIT
# Install rules, the CMake package and pkg-config file of the probe header, and the Debian
# packages. The version comes from project(VERSION) alone. Two components: tools (the programs,
# their man pages, the README) and dev (the probe header, its CMake and pkg-config files, the
# examples); cpack makes one Debian package of each, kestrum and kestrum-dev.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

option(KESTRUM_DEB_PACKAGE
  "Install for the Debian packages: copyright and changelog files, kestrum-dev's own doc folder"
  OFF)
set(KESTRUM_DEB_MAINTAINER "kestrum developers <kestrum-devel@lists.kestrum.org>" CACHE STRING
  "The Maintainer field of the Debian packages")
if(KESTRUM_DEB_PACKAGE)
  set(kestrum_dev_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrum-dev)
else()
  set(kestrum_dev_docdir ${CMAKE_INSTALL_DOCDIR})
endif()

# The probe header as a target: kestrum::book here and, once installed, from
# find_package(kestrum CONFIG).
add_library(kestrum_book INTERFACE)
add_library(kestrum::book ALIAS kestrum_book)
set_target_properties(kestrum_book PROPERTIES EXPORT_NAME book)
target_include_directories(kestrum_book INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(kestrum_book INTERFACE cxx_std_17)
add_subdirectory(examples)

install(TARGETS kestrum kestrum-book kestrum-perft RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT tools)
# kestrum finds it in lib/kestrum beside its own folder (src/book/run/explorer_program.h): the
# folder is fixed, not the multiarch library folder GNUInstallDirs may choose.
install(TARGETS kestrum-explorer RUNTIME DESTINATION lib/kestrum COMPONENT tools)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
# The opening names are built into the programs; the data set is installed beside them for its
# readers, with its dedication to the public domain (in the Debian packages the copyright file
# holds it).
set(opening_data data/openings/a.tsv data/openings/b.tsv data/openings/c.tsv data/openings/d.tsv
  data/openings/e.tsv data/openings/README.md)
if(NOT KESTRUM_DEB_PACKAGE)
  list(APPEND opening_data data/openings/COPYING.txt)
endif()
install(FILES ${opening_data} DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrum/openings
  COMPONENT tools)

# The man pages name the installed files where this installation puts them, whatever the prefix
# given to cmake --install.
install(CODE "
  set(KESTRUM_MAN_SOURCE_DIR \"${PROJECT_SOURCE_DIR}/man\")
  set(KESTRUM_MAN_WORK_DIR \"${PROJECT_BINARY_DIR}/man\")
  set(KESTRUM_MAN_PAGES kestrum.1 kestrum-book.1 kestrum-perft.1)
  set(KESTRUM_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(KESTRUM_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(KESTRUM_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(KESTRUM_EXAMPLES_DIR \"${kestrum_dev_docdir}/examples\")
  set(KESTRUM_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_man_pages.cmake\")" COMPONENT tools)

install(FILES include/kestrum/book.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrum
  COMPONENT dev)
install(FILES examples/probe_fen.cpp examples/read_book.py
  DESTINATION ${kestrum_dev_docdir}/examples COMPONENT dev)
# The header is the same on every architecture, so its package files go under share.
set(kestrum_cmake_dir ${CMAKE_INSTALL_DATADIR}/cmake/kestrum)
install(TARGETS kestrum_book EXPORT kestrumTargets COMPONENT dev)
install(EXPORT kestrumTargets NAMESPACE kestrum:: DESTINATION ${kestrum_cmake_dir}
  COMPONENT dev)
configure_package_config_file(cmake/kestrumConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kestrumConfig.cmake INSTALL_DESTINATION ${kestrum_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kestrumConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/kestrumConfig.cmake
  ${PROJECT_BINARY_DIR}/kestrumConfigVersion.cmake DESTINATION ${kestrum_cmake_dir}
  COMPONENT dev)
configure_file(cmake/kestrum.pc.in ${PROJECT_BINARY_DIR}/kestrum.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrum.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig
  COMPONENT dev)

# The licence: LICENSE beside the README, or in the Debian packages the machine-readable
# copyright file made from it, with the changelog of the packages.
if(NOT KESTRUM_DEB_PACKAGE)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
else()
  # LICENSE's text after its copyright line, as the indented paragraphs of a copyright file.
  file(STRINGS LICENSE licence_lines)
  list(FIND licence_lines "Copyright (c) 2026 The kestrum developers" copyright_line)
  math(EXPR text_start "${copyright_line} + 2")
  list(SUBLIST licence_lines ${text_start} -1 licence_lines)
  set(KESTRUM_LICENCE_TEXT "")
  foreach(line IN LISTS licence_lines)
    if(line STREQUAL "")
      string(APPEND KESTRUM_LICENCE_TEXT " .\n")
    else()
      string(APPEND KESTRUM_LICENCE_TEXT " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" KESTRUM_LICENCE_TEXT "${KESTRUM_LICENCE_TEXT}")
  configure_file(cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
  configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND gzip -9 -n -f -k changelog
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
  add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  set(debian_docs ${PROJECT_BINARY_DIR}/debian/copyright
    ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  install(FILES ${debian_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
  install(FILES ${debian_docs} DESTINATION ${kestrum_dev_docdir} COMPONENT dev)
endif()

# cpack -G DEB in the build folder: kestrum_VERSION_ARCH.deb and kestrum-dev_VERSION_all.deb, for
# /usr whatever the build's prefix (tools/deb_check.sh configures a build for them).
# Native packages (no Debian revision): they are made here, from this tree, by its developers.
set(CPACK_PACKAGE_NAME kestrum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KESTRUM_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kestrum)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS kestrum-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME kestrum-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS kestrum)
# CPack puts a summary that differs from its default before each description below, which has
# its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
# The descriptions as dpkg shows them: a summary, then lines under 80 columns with an empty line
# between paragraphs.
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "opening book builder for chess engines
kestrum reads chess games as PGN on standard input, replays them on its
own rules core, scores the moves of winners and drawers and writes an
opening book: a sorted file of 6-byte (position key, move code) records
that an engine searches by bisection, or a polyglot book.

kestrum-book probes, lists, checks and merges books, and kestrum-perft
checks the move generator.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "header for reading kestrum opening books from C++
The single C++17 header kestrum/book.h reads the opening books that
kestrum writes: it finds the book moves of a position by bisection,
with the standard library only and nothing allocated while probing.

This package holds the header, its CMake package (kestrum::book) and
pkg-config file, and examples in C++ and Python.")
set(CPACK_STRIP_FILES ON)
include(CPack)
