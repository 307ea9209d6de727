#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/unique_fd.hpp"

namespace orvex::testing {

// A child program with pipes on its standard input and output, for tests that drive a real
// program. Standard error is inherited. The child is killed and reaped when the object goes away.
class ChildProcess {
 public:
  struct Options {
    // Variables set (or replaced) in the child's environment; the rest is inherited.
    std::map<std::string, std::string> environment;
    // Start the child in a process group of its own, so that it and its children can be
    // killed together.
    bool ownProcessGroup = false;
    // Connect the child's standard output to a pipe (else it is inherited).
    bool pipeOutput = true;
  };

  // Starts `argv[0]` with the arguments. Throws std::system_error when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, Options options);
  explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all bytes to the child's standard input; false when the pipe is closed.
  bool write(std::span<const std::uint8_t> bytes);
  // Closes the child's standard input.
  void closeInput();
  // The write end of the child's standard input and the read end of its standard output.
  int inputFd() const { return input_.get(); }
  int outputFd() const { return output_.get(); }

  // Reads whatever the child has written, waiting at most `timeout` for the first byte.
  // Returns an empty buffer on timeout and absent at the end of the child's output.
  std::optional<Bytes> readSome(std::chrono::milliseconds timeout);
  // Reads until exactly `count` bytes have arrived or `timeout` has passed; returns what came.
  Bytes readExactly(std::size_t count, std::chrono::milliseconds timeout);

  // Waits for the child to end; returns its wait status, or absent on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // What the ended child used (its peak memory, say), once wait() has seen it end.
  const std::optional<rusage>& usage() const { return usage_; }
  // Sends a signal to the child (to its group when it has its own).
  void kill(int signal);

 private:
  pid_t pid_ = -1;
  bool ownGroup_ = false;
  std::optional<int> status_;
  std::optional<rusage> usage_;
  platform::UniqueFd input_;
  platform::UniqueFd output_;
};

}  // namespace orvex::testing
