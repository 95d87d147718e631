// How ZarizODAzazo gives its database back, and what sets its run apart (its clock starts after
// loading: the time budget and the reported time cover the mining only).
#include "largebm/utility.h"

#include <stdexcept>

#include "common/clock.h"
#include "common/driver.h"
#include "tree/tree_driver.h"
#include "largebm/freq_miner.h"
#include "largebm/load_inst.h"

namespace largebm {

void ReleaseDatabase(Engine& e) {
  using common::Release;
  e.items.Release();
  Release(e.item_dic);
  common::tree_search::ReleaseTree(e);
  Release(e.DFS);
  Release(e.root_of);
  Release(e.ancest_map);
  e.wide_children.Release();
  Release(e.root_list);
  e._patt = Pattern();
  e.scratch = ExtensionScratch();
}

}  // namespace largebm

// The clock starts once the database is loaded; give_time in double precision.
template <>
struct common::tree_search::RunTraits<largebm::Engine> : UsualRun<double, ClockFrom::kMining> {};

template struct common::tree_search::Driver<largebm::Engine>;
