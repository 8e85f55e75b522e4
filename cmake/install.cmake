# Install rules, the CMake package and pkg-config file of the probe header, and the Debian
# package. The version comes from project(VERSION) alone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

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

install(TARGETS kestrum kestrum-book RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS $<TARGET_FILE:kestrum-perft> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME kestrum-perft)
# Stripped like the targets above when asked (cmake --install --strip, cpack).
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrum-perft\")
endif()")
install(FILES include/kestrum/book.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrum)
install(FILES man/kestrum.1 man/kestrum-book.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The header is the same on every architecture, so its package files go under share.
set(kestrum_cmake_dir ${CMAKE_INSTALL_DATADIR}/cmake/kestrum)
install(TARGETS kestrum_book EXPORT kestrumTargets)
install(EXPORT kestrumTargets NAMESPACE kestrum:: DESTINATION ${kestrum_cmake_dir})
configure_package_config_file(cmake/kestrumConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kestrumConfig.cmake INSTALL_DESTINATION ${kestrum_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kestrumConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/kestrumConfig.cmake
  ${PROJECT_BINARY_DIR}/kestrumConfigVersion.cmake DESTINATION ${kestrum_cmake_dir})
configure_file(cmake/kestrum.pc.in ${PROJECT_BINARY_DIR}/kestrum.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrum.pc DESTINATION ${CMAKE_INSTALL_DATADIR}/pkgconfig)

# cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME kestrum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "opening book builder for chess engines")
set(CPACK_PACKAGE_CONTACT "kestrum developers <kestrum@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description as dpkg shows it: lines under 80 columns, an empty line between paragraphs.
set(CPACK_PACKAGE_DESCRIPTION "kestrum reads chess games as PGN on standard input, replays them on its
own rules core, scores the moves of winners and drawers and writes an
opening book: a sorted file of 6-byte (position key, move code) records
that an engine searches by bisection.

kestrum-book probes, lists, checks and merges books, and kestrum-perft
checks the move generator. The single C++17 header kestrum/book.h, with
its CMake package and pkg-config file, reads the books from an engine.")
set(CPACK_STRIP_FILES ON)
include(CPack)
