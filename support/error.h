// The exception the scoped lock throws when it cannot take its lock.
#pragma once
#include <cstdint>
#include <string>

namespace qstd {

// Thrown by value; nothing in the program catches it, so it ends the process with its text.
struct Error {
  Error(std::string text, int32_t code) : message(std::move(text)), code(code) {}
  std::string message;
  int32_t code = 0;
};

}  // namespace qstd
