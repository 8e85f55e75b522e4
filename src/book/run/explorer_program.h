// SPDX-License-Identifier: MIT
// kestrum --explorer runs kestrum-explorer, a program of its own: RocksDB, which builds the
// database, stays out of the kestrum that builds books (its size, and the memory its load and
// static constructors take on every run).
#pragma once

#include <string>

namespace book {

// The explorer's program for the program file at self (as /proc/self/exe names it):
// lib/kestrum/kestrum-explorer in the parent of self's folder, so that /usr/bin/kestrum runs
// /usr/lib/kestrum/kestrum-explorer, and a build folder's src/book/kestrum its
// src/lib/kestrum/kestrum-explorer. Empty when self has no folder above its own.
std::string explorer_program_for(const std::string& self);

// Runs the explorer's program in place of this process with this command line (argv, ending in
// a null pointer), found from this program's own file, never from PATH or the environment.
// Returns only when it could not be run, with the exit status 1, having said why on standard
// error.
int run_explorer_program(char** argv);

}  // namespace book
