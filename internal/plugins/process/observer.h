#pragma once
// An onlooker of a plugin process, such as the trace of a test run: it is
// told the start, every line in both directions, the error stream and the
// end. A plugin without one pays a pointer test per line.

#include <string_view>

#include "internal/platform/os/process.h"

namespace plugins::process {

// Called from the host's tasks, several at once.
class Observer {
 public:
  virtual ~Observer() = default;
  // The process has been started with `cmd`.
  virtual void Started(const platform::Command& cmd) = 0;
  // A line for the plugin's input, its line feed included, about to be written.
  virtual void Sent(std::string_view line) = 0;
  // A line of the plugin's output, as read (whether it decodes or not).
  virtual void Received(std::string_view line) = 0;
  // A line of the plugin's error stream.
  virtual void Stderr(std::string_view line) = 0;
  // The calling thread now serves the plugin's http request with this id
  // (the id text, "" for a notification); its HTTP exchanges follow on it.
  virtual void HTTPRequest(std::string_view id) = 0;
  // The process has ended: the exit text as the log writes it, whether the
  // host had stopped it, and whether the forced end after the grace came.
  virtual void Ended(std::string_view exit, bool stoppedByHost, bool killed) = 0;
};

}  // namespace plugins::process
