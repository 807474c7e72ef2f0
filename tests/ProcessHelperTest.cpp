// The script runner, the temporary directory and command lookup, run for real.
#include "Utility/FileSystem.h"
#include "Utility/ProcessHelper.h"
#include "support/CommandDoubles.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

namespace ph = ombrix::process_helper;
using namespace quorvin::test;

namespace {

class ProcessHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = ph::temp_dir;
    ph::temp_dir = scratch_.path();
  }
  void TearDown() override { ph::temp_dir = saved_; }
  ScratchDir scratch_;
  std::string saved_;
};

TEST_F(ProcessHelperTest, ScriptExitCodeIsRecordedAndReturned) {
  ombrix::CommandResult result = ph::exec_script_sync("echo out; echo err >&2; (exit 2)");
  EXPECT_EQ(result.status, 512);
  EXPECT_EQ(result.std_out.value_or("?"), "out\n");
  EXPECT_EQ(result.std_err.value_or("?"), "err\n");
  EXPECT_EQ(read_file(scratch_ / "status").value_or(""), "2\n");
  EXPECT_EQ(read_file(scratch_ / "2").value_or(""), "2\n");
}

}  // namespace
