// SPDX-License-Identifier: MIT
// A report stream held in memory, so that tests can compare what the cell buffer prints.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace book_test {

class MemoryReport {
 public:
  MemoryReport() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryReport() {
    std::fclose(file_);
    std::free(data_);
  }
  MemoryReport(const MemoryReport&) = delete;
  MemoryReport& operator=(const MemoryReport&) = delete;

  std::FILE* file() { return file_; }

  // Everything printed so far.
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }
  // What was printed since the last call.
  std::string take() {
    std::string all = text();
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t taken_ = 0;
  std::FILE* file_;
};

}  // namespace book_test
