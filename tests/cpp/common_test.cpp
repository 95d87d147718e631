// Token conversion, line splitting, the threshold rule and the report text.
#include <gtest/gtest.h>

#include "test_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/collected.h"
#include "common/huge_pages.h"
#include "common/interrupt.h"
#include "common/line_reader.h"
#include "common/memory.h"
#include "common/parallel.h"
#include "common/sequences.h"
#include "common/report.h"
#include "common/threshold.h"

namespace {

std::vector<std::int32_t> Tokens(const std::string& line) {
  static const std::string source = "db.txt";
  common::TokenCursor cursor(line, 3, source);
  std::vector<std::int32_t> out;
  std::int32_t v;
  while (cursor.Next(v)) out.push_back(v);
  return out;
}

TEST(TokenCursor, ConvertsLikeBaseTenStringToInt) {
  struct Row {
    std::string line;
    std::vector<std::int32_t> values;
  };
  const Row rows[] = {
      {"-3 5 -7 8 9", {-3, 5, -7, 8, 9}},
      {"  \t-1\t2\r", {-1, 2}},
      {"7abc 3.9 +4", {7, 3, 4}},
      {"", {}},
      {" \v\f ", {}},
      {"2147483647 -2147483647", {2147483647, -2147483647}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(Tokens(row.line), row.values);
  }
}

TEST(TokenCursor, ErrorsNameTokenLineAndFile) {
  struct Row {
    std::string line;
    bool out_of_range;
    std::string message;
  };
  const Row rows[] = {
      {"1 abc", false, "stoi: invalid token 'abc' at line 3 of db.txt"},
      {"-", false, "stoi: invalid token '-' at line 3 of db.txt"},
      {"1 2147483648", true, "stoi: token '2147483648' out of range at line 3 of db.txt"},
      {"-2147483649", true, "stoi: token '-2147483649' out of range at line 3 of db.txt"},
      {"-2147483648", true, "item 2147483648 is beyond the 32-bit item numbers at line 3 of db.txt"},
      {"99999999999999999999999", true, "stoi: token '99999999999999999999999' out of range at line 3 of db.txt"},
      {"1 0", false, "item 0 has no item number at line 3 of db.txt"},
      {"-0", false, "item 0 has no item number at line 3 of db.txt"},
      {std::string("\x01\xff", 2), false, "stoi: invalid token '\\x01\\xff' at line 3 of db.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    try {
      Tokens(row.line);
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_TRUE(row.out_of_range);
      EXPECT_EQ(e.what(), row.message);
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(row.out_of_range);
      EXPECT_EQ(e.what(), row.message);
    }
  }
}

std::vector<std::string> Lines(const std::string& content) {
  std::string path = test_files::TempDir() + "lines.txt";
  std::ofstream(path, std::ios::binary) << content;
  common::LineReader reader;
  EXPECT_TRUE(reader.Open(path));
  std::vector<std::string> out;
  std::string_view line;
  while (reader.Next(line)) out.emplace_back(line);
  std::remove(path.c_str());
  return out;
}

TEST(LineReader, SplitsAtNewlines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Lines(""), V{});
  EXPECT_EQ(Lines("1 2\n"), V{"1 2"});
  EXPECT_EQ(Lines("1 2"), V{"1 2"});
  EXPECT_EQ(Lines("1 2\n\n3\n"), (V{"1 2", "", "3"}));
  EXPECT_EQ(Lines("\n"), V{""});
  EXPECT_EQ(Lines("1\r\n2\r\n"), (V{"1\r", "2\r"}));
}

TEST(LineReader, LinesAcrossChunkBoundariesAndLongerThanAChunk) {
  std::string longline(3 << 20, '7');
  std::string content;
  std::vector<std::string> expected;
  for (int i = 0; i < 200000; ++i) {
    expected.push_back(std::to_string(i) + " -" + std::to_string(i % 97 + 1));
    content += expected.back() + "\n";
  }
  expected.push_back(longline);
  content += longline;
  EXPECT_EQ(Lines(content), expected);
}

TEST(LineReader, RefusesMissingFilesAndFolders) {
  common::LineReader a, b;
  EXPECT_FALSE(a.Open("/nonexistent/file.txt"));
  EXPECT_FALSE(b.Open(test_files::TempDir()));
}

// A file that cannot be opened twice (here the read end of a pipe) is read whole by the first
// pass and read again from memory by every later one.
TEST(InputFile, APipeReadsTheSameInEveryPass) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string text = "-1 2\n\n-3 -4 5";
  ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(ends[1]);
  common::InputFile input("/dev/fd/" + std::to_string(ends[0]));
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    common::LineReader reader;
    ASSERT_TRUE(reader.Open(input));
    EXPECT_EQ(reader.MostValues(), text.size() / 2 + 1);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.Next(line)) lines.emplace_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"-1 2", "", "-3 -4 5"}));
    EXPECT_EQ(reader.line_number(), 3u);
  }
  ::close(ends[0]);
  common::InputFile missing("/nonexistent/file.txt"), folder(test_files::TempDir());
  common::LineReader a, b;
  EXPECT_FALSE(a.Open(missing));
  EXPECT_FALSE(b.Open(folder));
}

// Reading a long line goes on for as long as data comes: Ctrl-C must be able to end it.
TEST(LineReader, PollsForCtrlCWhileALongLineIsRead) {
  struct Interrupted {};
  static int polls;
  polls = 0;
  common::SetInterruptHook([] {
    if (++polls == 3) throw Interrupted();
  });
  const std::string path = test_files::TempDir() + "long_line.txt";
  std::ofstream(path, std::ios::binary) << std::string(64 << 20, '7');
  common::LineReader reader;
  ASSERT_TRUE(reader.Open(path));
  std::string_view line;
  EXPECT_THROW(reader.Next(line), Interrupted);
  common::SetInterruptHook(nullptr);
  std::remove(path.c_str());
}

// The loaders reserve their arrays by this bound, so it must hold for the densest files.
TEST(LineReader, MostValuesBoundsTheValuesOfTheFile) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"7", 1}, {"1 2", 2}, {"1\n2\n", 2}, {"-1 2 -3\n", 3}, {"1 1 1 1\n", 4}, {"1 2\r\n3", 3}};
  for (const auto& [content, values] : cases) {
    const std::string path = test_files::TempDir() + "most_values.txt";
    std::ofstream(path, std::ios::binary) << content;
    common::LineReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_GE(reader.MostValues(), values) << content;
    EXPECT_LE(reader.MostValues(), content.size() / 2 + 1) << content;
    std::remove(path.c_str());
  }
}

// The list grows by remapping its pages: every pattern must survive many growths, and a cleared
// list must start afresh.
// Runs of whole sequences of about equal length: each cut just after a sequence's closing 0, none
// empty, a long sequence whole.
TEST(FlatCuts, CutsAfterWholeSequences) {
  using Cuts = std::vector<std::size_t>;
  const std::vector<std::int32_t> v = {-1, -2, 0, -3, 0, 0, -1, -2, -3, -4, -5, -6, 0, -7, 0};
  EXPECT_EQ(common::FlatCuts(v.data(), v.size(), 1), (Cuts{0, 15}));
  EXPECT_EQ(common::FlatCuts(v.data(), v.size(), 2), (Cuts{0, 13, 15}));
  EXPECT_EQ(common::FlatCuts(v.data(), v.size(), 4), (Cuts{0, 3, 13, 15}));
  EXPECT_EQ(common::FlatCuts(v.data(), v.size(), 40), (Cuts{0, 3, 5, 6, 13, 15}));
  EXPECT_EQ(common::FlatCuts(v.data(), 0, 3), (Cuts{0, 0}));
}

// Every part runs, the first failure comes back once all have ended.
TEST(RunParts, RunsEveryPartAndRethrowsAFailure) {
  std::vector<int> ran(9, 0);
  common::RunParts(ran.size(), [&](std::size_t p) { ran[p] = 1; });
  EXPECT_EQ(ran, std::vector<int>(9, 1));
  std::fill(ran.begin(), ran.end(), 0);
  EXPECT_THROW(common::RunParts(ran.size(), [&](std::size_t p) {
                 ran[p] = 1;
                 if (p == 4) throw std::runtime_error("part 4");
               }),
               std::runtime_error);
  EXPECT_EQ(ran, std::vector<int>(9, 1));
  const common::StepThreads four(4);
  EXPECT_EQ(common::StepParts(1000, 10), 16u);
  EXPECT_EQ(common::StepParts(25, 10), 2u);
  EXPECT_EQ(common::StepParts(5, 10), 1u);
}

TEST(Collected, PatternsSurviveGrowthAndClearing) {
  common::Collected patterns;
  std::vector<std::int32_t> seq;
  for (int round = 0; round < 2; ++round) {
    // Past 8 MiB of values the list moves onto huge pages.
    for (std::int32_t i = 0; i < 700000; ++i) {
      seq.assign(1 + i % 7, -i - 1);
      patterns.Add(seq, 3 * static_cast<std::uint64_t>(i));
    }
    ASSERT_EQ(patterns.size(), 700000u);
    for (std::int32_t i : {0, 1, 16383, 65536, 99999, 524287, 699999}) {
      EXPECT_EQ(patterns.Pattern(i), std::vector<std::int32_t>(1 + i % 7, -i - 1));
      EXPECT_EQ(patterns.support(i), 3 * static_cast<std::uint64_t>(i));
    }
    patterns.Clear();
    EXPECT_TRUE(patterns.empty());
  }
}

// The memory budget refuses the pattern that would pass it and keeps every one before it; the
// arrays handed over hold the patterns and supports in order.
TEST(Collected, BudgetStopsGrowthAndArraysAreHandedOverWhole) {
  common::Collected patterns;
  common::ResultLimits limits;
  limits.as_python_lists = false;
  limits.memory_budget = 10 * (2 * sizeof(std::int32_t) + 16);  // ten patterns of two items
  patterns.SetLimits(limits);
  const std::vector<std::int32_t> seq{-1, 2};
  for (int i = 0; i < 10; ++i) patterns.Add(seq, 7);
  EXPECT_THROW(patterns.Add(seq, 7), common::MemoryLimitError);
  ASSERT_EQ(patterns.size(), 10u);
  common::Collected::Arrays arrays = patterns.Take();
  EXPECT_TRUE(patterns.empty());
  ASSERT_EQ(arrays.ends.size(), 10u);
  EXPECT_EQ(arrays.ends[9], 20u);
  EXPECT_EQ(arrays.values[19], 2);
  EXPECT_EQ(arrays.supports[9], 7u);
  // Cleared, the list may fill its budget again.
  for (int i = 0; i < 10; ++i) patterns.Add(seq, 1);
  // A call that stops at its budget keeps the list as it was.
  limits.stop_at_budget = true;
  patterns.SetLimits(limits);
  try {
    patterns.Add(seq, 7);
    ADD_FAILURE() << "no stop past the budget";
  } catch (const common::SearchStopped& e) {
    EXPECT_EQ(e.reason(), common::SearchStopped::Reason::kMemoryBudget);
  }
  EXPECT_EQ(patterns.size(), 10u);
}

// The budget of a call counts what the process holds beyond what it held when the call began.
TEST(CallBudget, CountsResidentMemoryTheCallAdds) {
  ASSERT_GT(common::ResidentMemory(), 0u);
  common::CallBudget budget(std::uint64_t{32} << 20);
  EXPECT_FALSE(budget.Exceeded());
  std::vector<char> held(std::size_t{64} << 20, 1);  // written, so resident
  EXPECT_TRUE(budget.Exceeded());
  EXPECT_GE(budget.held(), std::uint64_t{60} << 20);
  EXPECT_EQ(held[12345], 1);
}

// Blocks past 4 MiB are mapped on huge-page boundaries: growth across that size, copies and
// release must keep every value and give back exactly what was mapped.
TEST(LargeBlockAllocator, VectorsGrowAcrossTheMappedSize) {
  std::vector<std::int32_t, common::LargeBlockAllocator<std::int32_t>> values;
  for (std::int32_t i = 0; i < 3000000; ++i) values.push_back(i);
  auto copy = values;
  for (std::int32_t i : {0, 1048575, 1048576, 2999999}) {
    EXPECT_EQ(values[i], i);
    EXPECT_EQ(copy[i], i);
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % common::kHugePageBytes, 0u);
  values.clear();
  values.shrink_to_fit();
  EXPECT_EQ(copy.back(), 2999999);
}

// Room reserved up front keeps the array in place while it fills; room beyond half the available
// memory is not reserved (under an address-space limit it would leave nothing for the rest), and
// the array grows from there as it would have.
TEST(LargeBlockAllocator, ReserveUpToKeepsTheArrayInPlaceOrLeavesItAsItWas) {
  std::vector<std::int32_t, common::LargeBlockAllocator<std::int32_t>> values;
  common::ReserveUpTo(values, 3000000);
  const std::int32_t* at = values.data();
  for (std::int32_t i = 0; i < 3000000; ++i) values.push_back(i);
  EXPECT_EQ(values.data(), at);
  EXPECT_EQ(values[2999999], 2999999);

  const std::uint64_t available = common::AvailableMemory();
  for (std::uint64_t bytes : {available / 4 * 3, std::uint64_t{1} << 62}) {
    SCOPED_TRACE(bytes);
    std::vector<std::int32_t, common::LargeBlockAllocator<std::int32_t>> capped;
    common::ReserveUpTo(capped, bytes / sizeof(std::int32_t));
    // The available memory is re-read now and then: allow for it having changed meanwhile.
    EXPECT_LE(capped.capacity() * sizeof(std::int32_t), available / 2 + available / 8);
    for (std::int32_t i = 0; i < 1000; ++i) capped.push_back(i);
    EXPECT_EQ(capped[999], 999);
  }
}

// A container's memory cap is read from its control group: the tightest of the group and its
// ancestors, page cache not counted as used, in either hierarchy's files.
TEST(ControlGroupMemory, TheTightestGroupAboveTheProcessBinds) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("zelkor_cgroup_" + std::to_string(::getpid()));
  struct File {
    const char* path;
    const char* text;
  };
  struct Case {
    const char* name;
    const char* proc_self_cgroup;
    std::vector<File> files;
    std::uint64_t left;
  };
  const std::uint64_t kNone = UINT64_MAX;
  const Case cases[] = {
      {"unified, limit on the group", "0::/job/task\n",
       {{"job/task/memory.max", "1000\n"}, {"job/task/memory.current", "400\n"},
        {"job/task/memory.stat", "anon 300\ninactive_file 100\n"}, {"job/memory.max", "max\n"},
        {"job/memory.current", "400\n"}},
       700},
      {"unified, tighter parent", "0::/job/task\n",
       {{"job/task/memory.max", "1000\n"}, {"job/task/memory.current", "400\n"},
        {"job/memory.max", "600\n"}, {"job/memory.current", "500\n"}},
       100},
      {"unified, over the cap", "0::/job\n",
       {{"job/memory.max", "600\n"}, {"job/memory.current", "900\n"}}, 0},
      {"unified, no limit anywhere", "0::/job\n",
       {{"job/memory.max", "max\n"}, {"job/memory.current", "900\n"}}, kNone},
      {"memory controller, huge number means none", "4:memory:/box\n0::/\n",
       {{"memory/box/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/box/memory.usage_in_bytes", "5000\n"}},
       kNone},
      {"memory controller, cache not counted", "5:cpu\n4:memory:/box\n",
       {{"memory/box/memory.limit_in_bytes", "8000\n"},
        {"memory/box/memory.usage_in_bytes", "5000\n"},
        {"memory/box/memory.stat", "inactive_file 1\ntotal_inactive_file 2000\n"}},
       5000},
      {"path of the host's view: the mount point is the group", "0::/elsewhere/job\n",
       {{"memory.max", "3000\n"}, {"memory.current", "1000\n"}}, 2000},
      {"no memory line", "3:cpuset:/\n", {}, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    for (const File& f : c.files) {
      const fs::path path = root / f.path;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << f.text;
    }
    fs::create_directories(root);
    EXPECT_EQ(common::ControlGroupMemoryLeft(root.string(), c.proc_self_cgroup), c.left);
  }
  fs::remove_all(root);
}

TEST(Threshold, FractionRoundsUpAbsoluteCuts) {
  struct Row {
    double minsup;
    std::uint64_t n, theta;
  };
  const Row rows[] = {{0.5, 3, 2}, {2.9, 3, 2}, {1.0, 3, 1}, {0.01, 0, 0},
                      {0.01, 1000, 10}, {0.3, 10, 3}, {1e300, 5, UINT64_MAX}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.minsup);
    EXPECT_EQ(common::Theta<std::uint64_t>(row.minsup, row.n), row.theta);
  }
  EXPECT_EQ(common::Theta<std::int32_t>(1e12, 5), INT32_MAX);
}

TEST(Threshold, RejectsNonPositiveAndNonFinite) {
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(common::ValidateMinsup(bad), std::invalid_argument);
  }
  EXPECT_NO_THROW(common::ValidateMinsup(1e-9));
}

TEST(Report, TextOfOnePattern) {
  std::string out;
  const std::int32_t seq[] = {-1, 2, -3};
  common::FormatReport(out, seq, 3, 5);
  EXPECT_EQ(out, "-1 2 -3 \n************** Freq: 5\n");
  out.clear();
  common::FormatReport(out, seq, 1, std::uint64_t{1} << 33);
  EXPECT_EQ(out, "-1 \n************** Freq: 8589934592\n");
}

TEST(Report, OutputFileAppendsAndLeavesNoEmptyFile) {
  std::string path = test_files::TempDir() + "report.txt";
  std::remove(path.c_str());
  const std::int32_t seq[] = {-1, -2};
  {
    common::PatternReport report;
    report.Begin(false, path);
    report.End();
  }
  EXPECT_EQ(std::fopen(path.c_str(), "r"), nullptr);
  for (int call = 0; call < 2; ++call) {
    common::PatternReport report;
    report.Begin(false, path);
    report.Write(seq, 2, 4);
  }
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, std::string("-1 -2 \n************** Freq: 4\n") + "-1 -2 \n************** Freq: 4\n");
  std::remove(path.c_str());
  common::PatternReport report;
  EXPECT_THROW(report.Begin(false, "/nonexistent-dir/x.txt"), common::OutputFileError);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An output file that the call created and left empty is removed, but nothing else: not what
// another process wrote there meanwhile, not another file put under its name, not a link.
TEST(Report, RemovesOnlyTheEmptyFileItCreated) {
  const std::string dir = test_files::TempDir();
  const std::string path = dir + "report_race.txt";
  struct Row {
    const char* label;
    std::function<void()> before;  // before the call
    std::function<void()> during;  // while the call runs, by someone else
    bool exists;                   // the name exists afterwards
    std::string text;              // ... holding this
  };
  const Row rows[] = {
      {"created and left empty", [] {}, [] {}, false, ""},
      {"existed empty", [&] { std::ofstream(path).flush(); }, [] {}, true, ""},
      {"appended to meanwhile", [] {}, [&] { std::ofstream(path, std::ios::app) << "theirs\n"; },
       true, "theirs\n"},
      {"replaced meanwhile",
       [] {},
       [&] {
         std::ofstream(dir + "report_other.txt").flush();
         std::rename((dir + "report_other.txt").c_str(), path.c_str());
       },
       true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::remove(path.c_str());
    row.before();
    common::PatternReport report;
    report.Begin(false, path);
    row.during();
    EXPECT_EQ(report.End(), 0);
    EXPECT_EQ(::access(path.c_str(), F_OK) == 0, row.exists);
    if (row.exists) {
      EXPECT_EQ(ReadAll(path), row.text);
    }
  }
  std::remove(path.c_str());

  // A link whose target is missing: the target is created through it; the link stays.
  const std::string link = dir + "report_link.txt", target = dir + "report_target.txt";
  std::remove(link.c_str());
  std::remove(target.c_str());
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  common::PatternReport report;
  report.Begin(false, link);
  report.End();
  struct stat info;
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadAll(target), "");
  std::remove(link.c_str());
  std::remove(target.c_str());
}

}  // namespace
