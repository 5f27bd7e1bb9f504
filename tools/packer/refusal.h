// The one way the packer stops: a message for the user. main() prints it, removes every
// output and exits non-zero.
#pragma once
#include <stdexcept>
#include <string>

struct Refusal : std::runtime_error {
  explicit Refusal(const std::string& message) : std::runtime_error(message) {}
};
