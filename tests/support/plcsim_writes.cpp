// A monitor only reads: every simulator a test program starts logs each
// write or control request it receives (QZN_PLCSIM_WRITE_LOG), and the
// program fails at its end when there was one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/process.h"

namespace qzn::test {
namespace {

class NoWritesToTheSimulator : public ::testing::Environment {
 public:
  void SetUp() override {
    log_ = dir_.File("plcsim-writes.log");
    setenv("QZN_PLCSIM_WRITE_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    std::ifstream in(log_);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "") << "a simulator received write or control requests";
  }

 private:
  TempDir dir_;
  std::string log_;
};

[[maybe_unused]] ::testing::Environment* const kNoWrites =
    ::testing::AddGlobalTestEnvironment(new NoWritesToTheSimulator);

}  // namespace
}  // namespace qzn::test
