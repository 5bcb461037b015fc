// Redirects file descriptor 1 to a temporary file for the lifetime of the object.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class StdoutCapture {
 public:
  StdoutCapture() {
    char path[] = "/tmp/zuvo-log-XXXXXX";
    fd_ = mkstemp(path);
    // mkstemp has replaced the X's in the array by now, so this copies the real file name.
    path_ = path;
    // Text buffered earlier still goes to the old target instead of the capture file.
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(fd_, STDOUT_FILENO);
  }
  ~StdoutCapture() {
    restore();
    close(fd_);
    unlink(path_.c_str());
  }
  void restore() {
    // A second call does nothing, so the destructor can follow an explicit restore().
    if (saved_ >= 0) {
      // Must come before dup2, while descriptor 1 is still the file, or buffered text would miss
      // it.
      fflush(stdout);
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      saved_ = -1;
    }
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
  std::string path_;
};
