// Reads the text lines of the daemon protocol from a stream of bytes.
//
// A line ends at a line feed, which is dropped; a carriage return stays part
// of the line, and a last line without a line feed still counts. A line that
// grows past the limit is reported as too long as soon as it does, so a peer
// can never make the daemon buffer without bound.
#pragma once

#include "Utility/DaemonProtocol.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quorvin::daemon {

class LineReader {
public:
  // Reads up to `size` bytes into `buffer`: the count, 0 at the end of the
  // stream, or -1 on an error (which ends the stream too).
  using ReadBytes = std::function<ssize_t(char* buffer, size_t size)>;

  enum class Result { kLine, kEnd, kTooLong };

  // The longest line accepted, line feed not counted: the protocol's own
  // limit, which the client keeps to as well.
  static constexpr size_t kMaxLineLength = ombrix::daemon_protocol::kMaxLineLength;

  explicit LineReader(ReadBytes read, size_t max_length = kMaxLineLength);

  // A reader of the file descriptor (the daemon's standard input).
  static LineReader for_fd(int fd);
  // A reader of bytes held in memory; they must outlive the reader.
  static LineReader for_buffer(const uint8_t* data, size_t size, size_t max_length = kMaxLineLength);

  // The next line into `line`; kEnd once the stream holds no more bytes.
  Result next(std::string& line);

private:
  ReadBytes read_;
  size_t max_length_;
  std::string pending_; // bytes read past the last line handed out
  bool at_end_ = false;
};

} // namespace quorvin::daemon
