// The names a probe's channels took: each name once, whether the probe has
// a few channels or hundreds (the names move from a buffer to a set on the
// way), so a repeated name is always seen and renamed, never shown twice.
#include <gtest/gtest.h>

#include <string>

#include "probe/probe_session.h"

namespace qzn {
namespace {

TEST(ChannelNames, EachNameOnceBeforeAndAfterThereAreMany) {
  for (const int count : {1, 23, 24, 25, 300}) {
    SCOPED_TRACE(count);
    ChannelNames names;
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(names.Insert("Tag " + std::to_string(i)));
    }
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(names.Has("Tag " + std::to_string(i))) << i;
      EXPECT_FALSE(names.Insert("Tag " + std::to_string(i))) << i;
    }
    // A name that is the start or the end of another is another name.
    EXPECT_FALSE(names.Has("Tag"));
    EXPECT_FALSE(names.Has("ag 1"));
    EXPECT_FALSE(names.Has(""));
    EXPECT_TRUE(names.Insert("Tag " + std::to_string(count)));
    names.Clear();
    EXPECT_FALSE(names.Has("Tag 0"));
    EXPECT_TRUE(names.Insert("Tag 0"));
  }
}

}  // namespace
}  // namespace qzn
