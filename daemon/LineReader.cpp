/*
 * Turns raw reads into protocol lines. Both factories wrap their byte source in one callable, and
 * next() appends its chunks to pending_ until a line feed, the length limit or the end of the
 * stream settles the result. Bytes behind the line feed wait in pending_ for the following call.
 */
#include "LineReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvin::daemon {

namespace {

constexpr size_t kChunkSize = 4096;

} // namespace

LineReader::LineReader(ReadBytes read, size_t max_length) : read_(std::move(read)), max_length_(max_length) {}

LineReader LineReader::for_fd(int fd) {
  return LineReader([fd](char* buffer, size_t size) {
    for (;;) {
      // Without the retry, next() would take a read interrupted by a signal for the end of the
      // stream.
      ssize_t n = ::read(fd, buffer, size);
      if (n >= 0 || errno != EINTR)
        return n;
    }
  });
}

LineReader LineReader::for_buffer(const uint8_t* data, size_t size, size_t max_length) {
  size_t offset = 0;
  return LineReader(
      [data, size, offset](char* buffer, size_t wanted) mutable {
        const size_t n = std::min(wanted, size - offset);
        if (n > 0)
          std::memcpy(buffer, data + offset, n);
        offset += n;
        return static_cast<ssize_t>(n);
      },
      max_length);
}

LineReader::Result LineReader::next(std::string& line) {
  size_t searched = 0;
  for (;;) {
    const size_t feed = pending_.find('\n', searched);
    if (feed != std::string::npos) {
      if (feed > max_length_)
        return Result::kTooLong;
      line.assign(pending_, 0, feed);
      pending_.erase(0, feed + 1);
      return Result::kLine;
    }
    // With a limit of 512, 512 pending bytes still read on and 513 are refused; they stay pending,
    // so another call answers kTooLong again.
    if (pending_.size() > max_length_)
      return Result::kTooLong;
    if (at_end_) {
      if (pending_.empty())
        return Result::kEnd;
      line = std::move(pending_);
      pending_.clear();
      return Result::kLine;
    }
    searched = pending_.size();
    char chunk[kChunkSize];
    const ssize_t n = read_(chunk, sizeof chunk);
    if (n <= 0)
      at_end_ = true;
    else
      pending_.append(chunk, static_cast<size_t>(n));
  }
}

} // namespace quorvin::daemon
