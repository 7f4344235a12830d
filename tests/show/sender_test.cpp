// A sender's build of the show: their message in place of the placeholder, kept on screen for
// the ten seconds the banner counts down before the end.

#include <gtest/gtest.h>

#include "tests/core/scenario.h"
#include "tests/show/show_run.h"

namespace show::testing {
namespace {

using ::testing::ExitedWithCode;

void CheckSendersEnding(const ShowRun& run) {
  const auto armed = run.Lines("SetProperty", "时钟1");
  SCENARIO_CHECK(armed.size() == 1);
  const std::int64_t first_tick = armed[0]->ms + 1000;

  // Every countdown tick writes the message and its four lines again.
  const auto texts = run.Lines("WriteText");
  SCENARIO_CHECK(texts.size() == 11 * 5);
  for (std::size_t i = 0; i < texts.size(); i += 5) {
    SCENARIO_CHECK(texts[i]->text.ends_with(" WriteText 10 100 生日快乐，小明！"));
  }

  // The first tick shows no banner; then it counts 9 down to 0, one a second.
  const auto captions = run.Lines("SetProperty", "标签1");
  std::vector<std::string> counted;
  for (const TraceLine* line : captions) {
    if (line->args.at(1) != "8") continue;
    SCENARIO_CHECK(line->ms == first_tick + 1000 * (1 + std::int64_t(counted.size())));
    counted.push_back(line->args.at(2));
  }
  std::vector<std::string> expected;
  for (int n = 9; n >= 0; --n)
    expected.push_back("距离程序运行结束还有" + std::to_string(n) + "秒！");
  SCENARIO_CHECK(counted == expected);

  const auto end = run.Lines("EndProgram");
  SCENARIO_CHECK(end.size() == 1 && end[0]->args[0] == "0" && end[0]->ms == first_tick + 10'000);
  SCENARIO_CHECK(run.Lines("ExitRoutine").size() == 1);
  std::fprintf(stderr, "sender's ending ok\n");
}

TEST(SenderBuild, WritesTheMessageAndCountsDownTenSeconds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ShowOptions options;
  options.backend.width = 1024;
  options.backend.height = 768;
  EXPECT_EXIT(RunShow(options, CheckSendersEnding), ExitedWithCode(0), "sender's ending ok");
}

}  // namespace
}  // namespace show::testing
