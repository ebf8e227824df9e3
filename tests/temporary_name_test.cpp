// Temporary names beside a file: within the directory's name limit and the
// system's path limit, and different at each call.
#include "platform/temporary_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>

TEST(MakeTemporaryName, CutsTheOwnNameToFitTheLimits) {
  const std::string directory = "some/directory/";
  const struct {
    const char* name;
    std::string target;
    // Zero means no limit on a name in the directory. Otherwise the own name is cut so that it and
    // the suffix fit: the bare name at limit 10 keeps "alp", 3 bytes, beside 7 bytes of suffix.
    long nameLimit;
    // This is the status expected back. When it is nonzero, the name written is not examined.
    int error;
    std::string prefix;  // the name before its suffix
  } cases[] = {
      {"no limit", directory + "alphadictionary.txt", 0, 0, directory + "alphadictionary.txt"},
      {"room to spare", directory + "alphadictionary.txt", 255, 0, directory + "alphadictionary.txt"},
      {"at the name limit", directory + "alphadictionary.txt", 19 + 7, 0, directory + "alphadictionary.txt"},
      {"one past the name limit", directory + "alphadictionary.txt", 19 + 6, 0, directory + "alphadictionary.tx"},
      {"a limit only the suffix fits", directory + "alphadictionary.txt", 7, 0, directory},
      {"a bare name", "alphadictionary.txt", 10, 0, "alp"},
      {"at the path limit", std::string(PATH_MAX - 8, 'f'), 0, 0, std::string(PATH_MAX - 8, 'f')},
      {"one past the path limit", std::string(PATH_MAX - 7, 'f'), 0, ENAMETOOLONG, ""},
  };
  for (const auto& c : cases) {
    // PATH_MAX bytes hold the longest name accepted: PATH_MAX - 8 bytes of target, 7 of suffix and
    // the closing zero byte.
    char name[PATH_MAX];
    ASSERT_EQ(MakeTemporaryName(c.target.c_str(), c.nameLimit, name), c.error) << c.name;
    if (c.error != 0) continue;
    const std::string made = name;
    // The 19 in the cases is the length of alphadictionary.txt. At a limit of 19 + 7 it stays
    // whole, and at 19 + 6 it loses its last byte.
    EXPECT_EQ(made.substr(0, made.size() - kTemporarySuffixBytes), c.prefix) << c.name;
    EXPECT_EQ(made[made.size() - kTemporarySuffixBytes], '.') << c.name;
    char other[PATH_MAX];
    // A second call with the same target and limit must also succeed, and must give a different
    // name.
    ASSERT_EQ(MakeTemporaryName(c.target.c_str(), c.nameLimit, other), 0) << c.name;
    EXPECT_NE(made, other) << c.name;
  }
}
