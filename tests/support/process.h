// Runs a program as a child process and collects what it writes. The child is killed by its PID
// when it outlives the time limit, so a hanging client fails the test instead of holding it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace com::quillfen::upload::test_support {

struct ProcessResult {
  int exitStatus = -1;  // 0 to 255 when the process exited
  int signal = 0;       // the signal that ended it, 0 if none
  bool timedOut = false;
  std::string out;
  std::string err;
};

// A program without a directory is looked for on PATH.
ProcessResult runProcess(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// For helper programs: throws std::runtime_error with the program's complaint unless it succeeds.
void runTool(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace com::quillfen::upload::test_support
