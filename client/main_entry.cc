// Process entry: hands the arguments to Main and turns an error that escapes into its description
// on standard error and exit status 1.
#include <iostream>
#include <string>
#include <vector>

#include "api/runtime_logs.h"
#include "client/main.h"
#include "client/service_endpoint.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  using namespace com::quillfen::upload;
  platform::prepareProcess();
  api::silenceRuntimeLogs();
  platform::Console console(std::cout, std::cerr);
  platform::SteadyClock clock;
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return client::Main::main(arguments, client::builtInEndpoint(), console, clock);
  } catch (const std::exception& error) {
    console.line(platform::Console::Stream::kErr, platform::describe(error));
    return 1;
  }
}
