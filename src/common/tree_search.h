// The depth-first search of the four tree engines. A search (its stack, candidate tables and
// collected patterns) reads a loaded database that no search writes, so any number of them can
// run over one database at once.
//
// A search type S has `db` (its database), DFS, time_limit and start_time, and the engine's
// namespace gives, for it:
//   Step(s)            extends the top pattern of DFS when it is frequent and may be extended,
//                      reporting its frequent extensions and pushing them; else drops it.
#pragma once

#include <string>

#include "common/clock.h"
#include "common/driver.h"
#include "common/run.h"

namespace common::tree_search {

// The engine of the module's function: a database with the search that runs over it, and the
// settings of a call. An engine adds the tables of its loading.
template <class Database, class Search>
struct EngineOf : Database, Search {
  EngineOf() { this->db = this; }
  EngineOf(const EngineOf&) = delete;
  EngineOf& operator=(const EngineOf&) = delete;

  bool pre_pro = false, use_dic = false, b_disp = false, b_write = false;
  std::string out_file;
};

// Runs one call on engine `e`: stores the settings, then `load_and_mine()`; ends the report and
// gives the database back (the engine's ReleaseDatabase) however the call ends.
template <class Engine, class LoadAndMine>
void RunCall(Engine& e, const RunArgs& args, LoadAndMine&& load_and_mine) {
  ReportScope end_report(e.report);
  BeginRun(e, args);
  ReleaseOnExit release([&e] { ReleaseDatabase(e); });
  load_and_mine();
  e.report.End();
}

// Runs Step until DFS is empty or the time budget (seconds at precision Real) is used up.
template <class Real, class S>
void SearchAll(S& s) {
  Budget<Real> budget(s.start_time, s.time_limit);
  while (!s.DFS.empty() && !budget.Exhausted()) Step(s);
}

}  // namespace common::tree_search
