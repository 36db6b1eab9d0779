// The command line: checks every argument as an existing path before anything is sent, then
// uploads the files one after another, in argument order. Runs on the process's main thread.
#pragma once

#include <string>
#include <vector>

#include "client/service_endpoint.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace com::quillfen::upload::client {

class Main {
 public:
  Main() = delete;

  // Returns the exit status: 0 when every file went through its road (uploaded or abandoned after
  // a failed part) or no argument was given, -1 when an argument names nothing. An error that
  // leaves it ends the run; the caller describes it and exits with 1.
  static int main(const std::vector<std::string>& arguments, const ServiceEndpoint& endpoint,
                  platform::Console& console, platform::Clock& clock);
};

}  // namespace com::quillfen::upload::client
