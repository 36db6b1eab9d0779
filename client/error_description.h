// The text that tells a user what went wrong: the kind and message of an error, then each cause
// in its chain. Written on standard error for a failed part and for an error that ends the run.
#pragma once

#include <exception>
#include <string>

namespace com::quillfen::upload::client {

// Lines joined by "\r\n", without a final line end.
std::string describe(const std::exception& error);
std::string describe(std::exception_ptr error);

}  // namespace com::quillfen::upload::client
