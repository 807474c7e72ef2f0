// A FIFO that no one writes to, for tests of code that must never wait on
// one: a reader that opens it without care would wait for a writer for ever.
// Should a reader still wait when the deadline comes, a writer opens and
// closes the FIFO to let it go (it then reads an empty file), and
// had_to_release() says so: the test fails instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quorvin::test {

class UnwrittenFifo {
public:
  // Makes the FIFO at `path` (check made()); it is removed with the object.
  explicit UnwrittenFifo(const std::string& path,
                         std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));
  ~UnwrittenFifo();
  UnwrittenFifo(const UnwrittenFifo&) = delete;
  UnwrittenFifo& operator=(const UnwrittenFifo&) = delete;

  bool made() const { return made_; }
  // True once a reader that waited at the deadline was let go.
  bool had_to_release() const;

private:
  void release_at(std::chrono::steady_clock::time_point deadline);

  std::string path_;
  bool made_ = false;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool ending_ = false;
  bool released_ = false;
  std::thread watchdog_;
};

} // namespace quorvin::test
