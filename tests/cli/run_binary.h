// SPDX-License-Identifier: MIT
// Runs a built program in a temporary directory with given standard input and collects its
// standard output, exit status and the files it leaves.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrum-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Files and directories in it, as a check that a run left nothing behind.
  long entry_count() const {
    return long(std::distance(std::filesystem::directory_iterator(path_),
                              std::filesystem::directory_iterator()));
  }

 private:
  std::filesystem::path path_;
};

// A game collection: the copy in the tests' data folder (engine-2k.pgn.zst, variants-2k.pgn.zst),
// else the one in KESTRUM_SHARED_DATA (the large and the third-party collections); empty when
// neither has it. A test that needs one skips with collection_missing(name) without it.
inline std::string collection(const std::string& name) {
  const std::string local = std::string(KESTRUM_TEST_DATA) + "/" + name;
  if (std::filesystem::exists(local)) return local;
  const char* dir = std::getenv("KESTRUM_SHARED_DATA");
  if (!dir || !*dir) return "";
  const std::string path = std::string(dir) + "/" + name;
  return std::filesystem::exists(path) ? path : "";
}

inline std::string collection_missing(const std::string& name) {
  return "needs " + name + " from KESTRUM_SHARED_DATA";
}

// A collection's name as part of a test's name: "engine_2k" for engine-2k.pgn.zst.
inline std::string collection_case_name(const std::string& name) {
  std::string id = name.substr(0, name.find('.'));
  for (char& c : id)
    if (c == '-') c = '_';
  return id;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Removes the progress lines (26 columns of counters followed by 26 backspaces) from a run's
// output. With keep_merge_lines, the line that a merge prints just before "\nsorting buffer"
// stays: unlike the timer's lines, its place and counters are fixed.
inline std::string without_progress(const std::string& out, bool keep_merge_lines = false) {
  const std::string backspaces(26, '\b');
  std::string result;
  size_t i = 0;
  for (size_t bs; (bs = out.find(backspaces, i)) != std::string::npos && bs >= i + 26;
       i = bs + 26) {
    const bool keep = keep_merge_lines && out.compare(bs + 26, 15, "\nsorting buffer") == 0;
    result += out.substr(i, (keep ? bs + 26 : bs - 26) - i);
  }
  return result + out.substr(i);
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;  // standard error
};

// Runs `program args` with cwd `dir` and the file input_path on standard input. `shell_prefix`
// runs first in the same shell (for ulimit or trap). Standard output passes through a pipe, so
// limits set by the prefix apply to the program's own files only.
inline RunResult run_program_on_file(const std::string& program, const std::string& dir,
                                     const std::string& args, const std::string& input_path,
                                     const std::string& shell_prefix = "") {
  TempDir io;
  // Standard error goes to a file unless the prefix or args send it elsewhere (a later
  // redirection wins).
  const std::string command = "( cd '" + dir + "' && ( exec 2> '" + io.file("stderr") + "'; " +
                              shell_prefix + " exec '" + program + "' " + args + " < '" +
                              input_path + "' ) ; echo $? > '" + io.file("status") +
                              "' ) | cat > '" + io.file("stdout") + "'";
  RunResult result;
  if (std::system(command.c_str()) != 0) return result;
  result.out = read_file(io.file("stdout"));
  result.err = read_file(io.file("stderr"));
  result.status = std::atoi(read_file(io.file("status")).c_str());
  return result;
}

// The same with the text `input` on standard input.
inline RunResult run_program(const std::string& program, const std::string& dir,
                             const std::string& args, const std::string& input,
                             const std::string& shell_prefix = "") {
  TempDir io;
  write_file(io.file("stdin"), input);
  return run_program_on_file(program, dir, args, io.file("stdin"), shell_prefix);
}

// Makes a unix socket at path, bound and closed: the node stays.
inline bool make_unix_socket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// Runs `program args` with cwd `dir`, the file input_path on standard input, standard error to
// err_path, and standard output on a pipe whose reading end is already closed, as after
// `| head -1` has read its line: every write to it fails. Returns the wait status.
inline int run_program_with_reader_gone(const std::string& program, const std::string& dir,
                                        const std::string& args, const std::string& input_path,
                                        const std::string& err_path) {
  const std::string command = "cd '" + dir + "' && exec '" + program + "' " + args + " < '" +
                              input_path + "' 2> '" + err_path + "'";
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    signal(SIGPIPE, SIG_DFL);  // as a shell leaves it for the commands of a pipeline
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[0]);
  close(ends[1]);
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

}  // namespace testing_support
