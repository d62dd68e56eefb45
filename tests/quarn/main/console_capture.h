// The program's console in a test: keys typed into a pipe, everything written to standard
// output (printf and the keys' echo) collected in a temporary file.
#ifndef TESTS_QUARN_MAIN_CONSOLE_CAPTURE_H
#define TESTS_QUARN_MAIN_CONSOLE_CAPTURE_H

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "pc/testing/testing.h"

class ConsoleCapture {
 public:
  // After pc::testing::boot: the machine's console reads the pipe from then on.
  bool open() {
    if (pipe(keys_) != 0)
      return false;
    output_ = tmpfile();
    if (!output_)
      return false;
    fflush(stdout);
    saved_stdout_ = dup(1);
    dup2(fileno(output_), 1);
    pc::testing::set_console(keys_[0], stdout);
    return true;
  }

  ~ConsoleCapture() {
    restore();
    for (int fd : keys_) {
      if (fd >= 0)
        close(fd);
    }
    if (output_)
      fclose(output_);
  }

  bool type(const std::string& keys) {
    return write(keys_[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  // Gives standard output back (the test's own messages go there) and returns what was
  // written to it meanwhile.
  std::string finish() {
    restore();
    std::string all;
    rewind(output_);
    int c;
    while ((c = fgetc(output_)) != EOF)
      all += static_cast<char>(c);
    return all;
  }

 private:
  void restore() {
    fflush(stdout);
    if (saved_stdout_ >= 0) {
      dup2(saved_stdout_, 1);
      close(saved_stdout_);
      saved_stdout_ = -1;
    }
  }

  int keys_[2] = {-1, -1};
  FILE* output_ = nullptr;
  int saved_stdout_ = -1;
};

#endif
