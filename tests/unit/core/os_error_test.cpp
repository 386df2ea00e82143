#include "core/os_error.h"
#include "core/result.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(OsError, SystemTextWithNumberAndNoPath) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {EISDIR, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_error_text(c.code), c.text);
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::file_exists)),
            "File exists (os error 17)");
}

TEST(Result, CarriesValueOrOneText) {
  JsonResult good = Json{{"a", 1}};
  JsonResult bad = fail("Command x not found");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value()["a"], 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Command x not found");
  Status done;
  Status refused = fail("no");
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(refused.error(), "no");
}

}  // namespace
}  // namespace ov
