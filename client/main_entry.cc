// Process entry: hands the arguments to Main and turns an error that escapes into its description
// on standard error and exit status 1.
#include <iostream>
#include <string>
#include <vector>

#include "client/clock.h"
#include "client/console.h"
#include "client/error_description.h"
#include "client/main.h"
#include "client/runtime_logs.h"
#include "client/service_endpoint.h"

namespace client = com::quillfen::upload::client;

int main(int argc, char** argv) {
  client::silenceRuntimeLogs();
  std::ios::sync_with_stdio(false);
  client::Console console(std::cout, std::cerr);
  client::SteadyClock clock;
  try {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return client::Main::main(arguments, client::builtInEndpoint(), console, clock);
  } catch (const std::exception& error) {
    console.line(client::Console::Stream::kErr, client::describe(error));
  } catch (...) {
    console.line(client::Console::Stream::kErr, client::describe(std::current_exception()));
  }
  return 1;
}
