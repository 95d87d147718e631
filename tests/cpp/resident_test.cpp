// A database kept for the tasks of a divided search: each task's selection holds exactly the
// sequences holding every item of one of its prefixes, and a search of those prefixes over it finds
// what the same search over the whole list finds, supporting sequences as the database's rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "engines.h"
#include "front/call.h"
#include "front/resident.h"
#include "front_fixtures.h"

namespace {

using namespace front_fixtures;
using Lists2 = std::vector<std::vector<std::int32_t>>;

// The database as flat arrays: `values` holds the sequences back to back with no separator, and
// `ends` holds, per sequence, the index one past its last value. An empty sequence repeats the end
// before it.
struct Flat {
  std::vector<std::int32_t> values;
  std::vector<std::uint64_t> ends;
  std::vector<std::int64_t> places;  // the itemsets' places: 10 apart, so gaps can tell
};

// For {{-1, 2, -3}, {-2}} this gives values -1 2 -3 -2, ends 3 4 and places 0 10 0.
Flat Flatten(const Lists2& db) {
  Flat flat;
  for (const auto& s : db) {
    std::int64_t place = 0;
    for (std::int32_t v : s) {
      flat.values.push_back(v);
      // Only a negative value opens an itemset and so gets a place; a positive one shares the
      // place of the itemset it is in. Places start again at 0 in every sequence.
      if (v < 0) flat.places.push_back(10 * place++);
    }
    flat.ends.push_back(flat.values.size());
  }
  return flat;
}

// Passes pointers into `f`; each caller holds its Flat in a variable that outlives the resident.
// Without places it passes null and a count of 0.
front::Resident Keep(const Flat& f, bool places) {
  return front::Resident(f.values.data(), f.values.size(), f.ends.data(), f.ends.size(),
                         places ? f.places.data() : nullptr, places ? f.places.size() : 0);
}

// Copies the selected sequences in their order into nested vectors, so that they compare directly
// with rows of the original lists.
Lists2 Sequences(const front::Selection& s) {
  Lists2 out;
  for (std::size_t i = 0; i < s.sequences.size(); ++i) out.emplace_back(s.sequences[i].begin(), s.sequences[i].end());
  return out;
}

// Each pattern's support and supporting sequences.
std::map<std::vector<std::int32_t>, std::pair<std::uint64_t, std::vector<std::uint32_t>>> WithSequences(
    const front::Outcome& outcome) {
  // Keyed by pattern, so two outcomes compare equal whatever order their patterns were reported
  // in.
  std::map<std::vector<std::int32_t>, std::pair<std::uint64_t, std::vector<std::uint32_t>>> out;
  const common::Collected::Arrays& a = outcome.patterns;
  // `begin` and `seq` are where pattern i starts in the values and in the sequence numbers. Both
  // take the ends of pattern i before `++i` runs; stepping i first would skip a pattern's range.
  for (std::size_t i = 0, begin = 0, seq = 0; i < a.ends.size(); begin = a.ends[i], seq = a.sequence_ends[i], ++i) {
    out[std::vector<std::int32_t>(a.values.data() + begin, a.values.data() + a.ends[i])] = {
        a.supports[i], std::vector<std::uint32_t>(a.sequences.data() + seq, a.sequences.data() + a.sequence_ends[i])};
  }
  return out;
}

TEST(ResidentDatabase, SelectsTheSequencesHoldingAFirstItemOfThePrefixes) {
  // Items 1..4 scaled: by 1 (dense numbers) and by 10^8 (sparse ones, kept through a sorted list).
  for (std::int32_t k : {1, 100000000}) {
    const Lists2 db = {{-1 * k, 2 * k, -3 * k}, {-2 * k}, {-3 * k, -4 * k}, {-4 * k, 2 * k}};
    const Flat flat = Flatten(db);
    const front::Resident resident = Keep(flat, true);
    EXPECT_EQ(resident.sequences(), 4u);
    EXPECT_EQ(resident.values(), flat.values.size());
    struct Case {
      Lists2 prefixes;
      std::vector<std::uint32_t> rows;
      std::vector<std::int64_t> places;
    };
    // Selection looks at items, not at how they are grouped: prefix (3 4) asks for both in one
    // itemset, yet row 2, which holds them in separate itemsets, is selected. Row 0 joins it
    // through the second prefix, as one matching prefix is enough.
    const std::vector<Case> cases = {
        {{{-2 * k}}, {0, 1, 3}, {0, 10, 0, 0}},            // 2 inside an itemset counts too
        {{{-3 * k, 4 * k}, {-1 * k}}, {0, 2}, {0, 10, 0, 10}},
        {{{-5 * k}}, {}, {}},                             // an item no sequence holds
        {{{-3 * k, -4 * k}}, {2}, {0, 10}},               // every item of the prefix, not only its first
        {{{-4 * k}, {}}, {0, 1, 2, 3}, flat.places},      // the empty prefix begins every pattern
    };
    for (const Case& c : cases) {
      const front::Selection s = resident.Select(&c.prefixes);
      EXPECT_EQ(s.rows, c.rows) << k;
      EXPECT_EQ(s.places, c.places) << k;
      Lists2 want;
      for (std::uint32_t row : c.rows) want.push_back(db[row]);
      EXPECT_EQ(Sequences(s), want) << k;
    }
    // A null prefix list selects the whole database.
    EXPECT_EQ(Sequences(resident.Select(nullptr)), db);
  }
}

// Gives 5 to 25 sequences of up to five itemsets, each of the items 1 to 6 entering an itemset
// with a chance of one in three. An itemset that draws nothing adds no value, so a sequence can
// come out empty.
Lists2 RandomDatabase(std::mt19937& random) {
  Lists2 db(std::uniform_int_distribution<int>(5, 25)(random));
  for (auto& s : db) {
    for (int n = std::uniform_int_distribution<int>(0, 5)(random); n > 0; --n) {
      bool open = true;
      for (std::int32_t item = 1; item <= 6; ++item) {
        if (std::uniform_int_distribution<int>(0, 2)(random) != 0) continue;
        // The first item drawn opens the itemset and is negative, the rest are positive: drawing 2
        // and 5 appends -2 5.
        s.push_back(open ? -item : item);
        open = false;
      }
    }
  }
  return db;
}

// Gives one to three prefixes of one or two items; the same prefix may come up twice.
Lists2 RandomPrefixes(std::mt19937& random) {
  Lists2 prefixes;
  for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; --n) {
    const std::int32_t first = std::uniform_int_distribution<std::int32_t>(1, 6)(random);
    std::vector<std::int32_t> prefix = {-first};
    const int next = std::uniform_int_distribution<int>(0, 2)(random);  // none, same itemset, next
    const std::int32_t item = std::uniform_int_distribution<std::int32_t>(1, 6)(random);
    // Items ascend within an itemset, so a drawn item that is not larger than the first is dropped
    // and the prefix stays at one item.
    if (next == 1 && item > first) prefix.push_back(item);
    if (next == 2) prefix.push_back(-item);
    prefixes.push_back(prefix);
  }
  return prefixes;
}

TEST(ResidentDatabase, ATaskFindsWhatTheSameSearchOfTheWholeListFinds) {
  std::mt19937 random(29);
  for (int round = 0; round < 40; ++round) {
    const Lists2 db = RandomDatabase(random);
    const Lists2 prefixes = RandomPrefixes(random);
    const Flat flat = Flatten(db);
    for (const engines::Entry& engine : engines::kAll) {
      // Searches that keep occurrences also give each pattern's sequences, under a gap of places.
      for (bool occurrences : {false, true}) {
        if (occurrences && !engine.traits.occurrences) continue;
        // Both searches get their settings here, so they differ only in the input they run on.
        auto ask = [&](common::Input input) {
          front::Request r = Ask(engine.name, std::move(input), 2);
          r.prefixes = prefixes;
          r.min_length = 1;
          r.threads = 1;
          r.with_sequences = occurrences;
          // With places 10 apart, an itemset two further on is 20 away and one three further on is
          // 30 away, beyond the limit.
          if (occurrences) r.constraints.max_gap = 20;
          return r;
        };
        front::Request whole = ask(Lists(db));
        // The whole search reads the places straight from `flat`, which stays alive through the
        // run.
        if (occurrences) whole.times = flat.places.data(), whole.n_times = flat.places.size();
        const front::Outcome want = RunChecked(std::move(whole));

        const front::Resident resident = Keep(flat, occurrences);
        front::Selection selection = resident.Select(&prefixes);
        // Starts with an empty input; `Into` supplies the selected sequences before the run.
        front::Request task = ask({});
        selection.Into(task);
        front::Outcome got = RunChecked(std::move(task));
        // The task numbers its sequences within the selection, so they are turned into database
        // rows before comparing: with rows {0, 2} selected, the task's sequence 1 is row 2.
        selection.ToRows(got);
        EXPECT_EQ(Patterns(got), Patterns(want)) << engine.name << " round " << round;
        if (occurrences) {
          EXPECT_EQ(WithSequences(got), WithSequences(want)) << engine.name << " round " << round;
        }
      }
    }
  }
}

TEST(ResidentDatabase, SelectsFromSeveralThreadsAtOnce) {
  std::mt19937 random(7);
  const Lists2 db = RandomDatabase(random);
  const Flat flat = Flatten(db);
  const front::Resident resident = Keep(flat, true);
  const Lists2 prefixes = {{-1}, {-4}};
  const std::vector<std::uint32_t> want = resident.Select(&prefixes).rows;
  // Sized before any thread starts, so the elements stay in place while each thread writes its
  // own.
  std::vector<std::vector<std::uint32_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& rows : got) threads.emplace_back([&] { rows = resident.Select(&prefixes).rows; });
  for (std::thread& t : threads) t.join();
  for (const auto& rows : got) EXPECT_EQ(rows, want);
}

TEST(ResidentDatabase, RefusesArraysThatDoNotFit) {
  struct Case {
    std::vector<std::int32_t> values;
    std::vector<std::uint64_t> ends;
    std::vector<std::int64_t> places;
    // Tells a case without places, passed as a null pointer, from one whose places are to be
    // checked.
    bool with_places;
  };
  const std::vector<Case> cases = {
      {{-1, 2, -3}, {2, 1}, {}, false},      // ends going back
      {{-1, 2, -3}, {1, 2}, {}, false},      // ends short of the values
      {{-1, 2, -3}, {1, 4}, {}, false},      // ends beyond them
      {{-1, 0, -3}, {1, 3}, {}, false},      // 0 is no item
      {{-1, 2, -3}, {2, 3}, {0}, true},      // fewer places than itemsets
  };
  for (const Case& c : cases) {
    EXPECT_THROW(front::Resident(c.values.data(), c.values.size(), c.ends.data(), c.ends.size(),
                                 c.with_places ? c.places.data() : nullptr, c.places.size()),
                 std::invalid_argument);
  }
}

}  // namespace
