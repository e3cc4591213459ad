#pragma once

// The first line a child prints, read on a thread of its own.

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "src/platform/process.h"

namespace quenfold::testing {

struct FirstLine {
  std::thread reader;  // reads on to the end of the output
  std::future<std::string> line;
};

// The reader's state lives with the reader, never in the caller's frame: the
// thread may still be finishing its answer, or read further lines, after the
// caller has gone on with the line.
inline FirstLine read_first_line(quenfold::platform::UniqueFd fd) {
  auto first = std::make_shared<std::promise<std::string>>();
  FirstLine out{{}, first->get_future()};
  out.reader = quenfold::platform::read_lines(std::move(fd),
                                              [first, done = false](std::string_view text) mutable {
                                                if (!done) first->set_value(std::string(text));
                                                done = true;
                                              });
  return out;
}

}  // namespace quenfold::testing
