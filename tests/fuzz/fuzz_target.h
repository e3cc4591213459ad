#pragma once

// What every fuzz target shares: the input as text, and the oracle's check,
// which ends the process so that libFuzzer keeps the input and the replay
// reports the file.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace quenfold::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The pieces of `text` between each `separator`; one piece when there is none.
inline std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (size_t at; (at = text.find(separator)) != std::string_view::npos;) {
    pieces.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  pieces.push_back(text);
  return pieces;
}

[[noreturn]] inline void oracle_failed(const char* what, const char* file, int line) {
  fprintf(stderr, "%s:%d: the oracle does not hold: %s\n", file, line, what);
  fflush(stderr);
  std::abort();
}

}  // namespace quenfold::fuzz

#define FUZZ_EXPECT(condition) \
  ((condition) ? void() : ::quenfold::fuzz::oracle_failed(#condition, __FILE__, __LINE__))
