#include "razivuv/utility.h"

#include <iostream>
#include <stdexcept>

#include "common/clock.h"
#include "common/console.h"
#include "common/driver.h"
#include "common/threshold.h"
#include "tree/tree_driver.h"
#include "razivuv/freq_miner.h"
#include "razivuv/load_inst.h"

namespace razivuv {

void ReleaseDatabase(Engine& e) {
  using common::Release;
  common::tree_search::ReleaseTree(e);
  Release(e.DFS);
  Release(e.root_of);
  Release(e.ancest_map);
  e.wide_children.Release();
  Release(e.freq);
  Release(e.item_dic);
  e.item_map.clear();
  Release(e.item_map_rev);
  e.scratch = ExtensionScratch();
}

void ThrowBeyondLimit(const std::string& what) {
  throw std::overflow_error("RAZivuv: " + what +
                            "; use ZarizODAzazo, the engine with 64-bit indices and counts");
}

}  // namespace razivuv

// The clock starts before the state is reset: the time budget and "time" cover the loading.
// Freq_miner empties the collected list itself, a divided search before its roots. Verbose
// loading of a file names it first; a missing file is refused under the engine's name; the
// result carries the counters after "time". give_time in single precision.
template <>
struct common::tree_search::RunTraits<razivuv::Engine> : UsualRun<float> {
  static void Load(razivuv::Engine& e, Input&& data, const RunArgs& args) {
    e.start_time = std::clock();
    ReleaseDatabase(e);
    e.N = e.L = e.M = 0;
    e.E = 0;
    if (auto* path = std::get_if<std::string>(&data); path != nullptr && e.b_disp) {
      Err() << "[BT][binding] file=" << *path << " minsup=" << args.minsup
            << " preproc=" << args.preproc << std::endl;
    }
    LoadInput(e, std::move(data), args.minsup, "RAZivuv: failed to load file: ");
  }
  static void Roots(razivuv::Engine& e) {
    ClearCollected(e);
    Prepare_roots(e);
  }
  static RunResult Finish(razivuv::Engine& e) {
    return {{"patterns", &GetCollected(e)}, {"num_patterns", e.num_patt}, TimeEntry<Real>(e),
            {"N", e.N}, {"L", e.L}, {"theta", e.theta}};
  }
};

template struct common::tree_search::Driver<razivuv::Engine>;
