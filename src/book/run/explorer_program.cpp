// SPDX-License-Identifier: MIT
// The explorer's program: found beside this one's install, run in its place.
#include "book/run/explorer_program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace book {

// Cuts the last two components off the running executable's path, appends a fixed location and
// executes the result. For /usr/bin/kestrum the slashes found are at 8 and 4, which leaves /usr;
// /kestrum has no second slash and gives an empty string.
std::string explorer_program_for(const std::string& self) {
  const size_t name = self.rfind('/');
  if (name == std::string::npos || name == 0) return {};
  const size_t folder = self.rfind('/', name - 1);
  if (folder == std::string::npos) return {};
  return self.substr(0, folder) + "/lib/kestrum/kestrum-explorer";
}

int run_explorer_program(char** argv) {
  std::vector<char> self(4096);
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  // readlink neither ends the text with a null nor reports truncation, so a count that fills all
  // 4095 bytes is treated as a path cut short.
  if (n <= 0 || size_t(n) >= self.size() - 1) {
    std::fprintf(stderr, "kestrum: --explorer: cannot tell where this program is installed: %s\n",
                 n < 0 ? std::strerror(errno) : "its path is too long");
    return 1;
  }
  const std::string program = explorer_program_for(std::string(self.data(), size_t(n)));
  if (!program.empty()) {
    argv[0] = const_cast<char*>(program.c_str());
    // Returns only on failure, with errno set for the message below.
    execv(program.c_str(), argv);
  }
  std::fprintf(stderr, "kestrum: --explorer needs the explorer's program %s: %s\n",
               program.empty() ? "(none for this install)" : program.c_str(),
               program.empty() ? "no folder above this program's" : std::strerror(errno));
  return 1;
}

}  // namespace book
