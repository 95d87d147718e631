#include "zizodiz/utility.h"

#include <iostream>

#include "common/clock.h"
#include "common/console.h"
#include "common/driver.h"
#include "common/threshold.h"
#include "tree/tree_driver.h"
#include "zizodiz/freq_miner.h"
#include "zizodiz/load_inst.h"

namespace zizodiz {

void ReleaseDatabase(Engine& e) {
  using common::Release;
  Release(e.item_dic);
  common::tree_search::ReleaseTree(e);
  e.tail_sets.Release();
  Release(e.CTree);
  Release(e.VTree);
  Release(e.tail_items);
  Release(e.DFS);
  Release(e.VDFS);
  e.load = LoadScratch();
  e.search = SearchScratch();
}

}  // namespace zizodiz

// With verbose the public function ends by printing how many patterns it found. give_time in
// single precision.
template <>
struct common::tree_search::RunTraits<zizodiz::Engine> : UsualRun<float> {
  static RunResult Finish(zizodiz::Engine& e) {
    if (e.b_disp) Out() << " total patterns = " << e.collectedPatterns.size() << "\n";
    Out().flush();
    return UsualRun::Finish(e);
  }
};

template struct common::tree_search::Driver<zizodiz::Engine>;
