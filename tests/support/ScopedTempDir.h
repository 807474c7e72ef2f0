// process_helper::temp_dir, where scripts are written and run, pointed at a
// directory of the test's own for as long as the object lives, and given back
// its earlier value afterwards, so no test writes into another's directory.
#pragma once

#include "support/TestBed.h"

#include <string>

namespace quorvin::test {

// Gives temp_dir back the value it had when the object was made, whatever
// the test set it to in between.
class TempDirRestore {
public:
  TempDirRestore();
  ~TempDirRestore();
  TempDirRestore(const TempDirRestore&) = delete;
  TempDirRestore& operator=(const TempDirRestore&) = delete;

private:
  std::string saved_;
};

// temp_dir set to a fresh scratch directory, removed with its contents
// after temp_dir is given back, once no process works in it any more (a
// script started in the background), or after five seconds.
class ScopedTempDir {
public:
  explicit ScopedTempDir(const std::string& prefix = "quorvin-test");
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

private:
  ScratchDir dir_;
  TempDirRestore restore_;
};

} // namespace quorvin::test
