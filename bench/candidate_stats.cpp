// Candidate work of PrefixProjection and LargePrefixProjection on one database: per extension,
// the projection entries, the suffix positions read (by scans, and by fills after a count by
// suffix sets), the candidates counted, the (candidate, sequence) credits, the set words
// added and the (entry, candidate) pairs joined by id-lists. Candidate lists leave the scan as long but count fewer candidates.
//
//   g++ -O2 -std=c++17 -Isrc bench/candidate_stats.cpp build/libzelkor_core.a -o build/candidate_stats
//   build/candidate_stats DB.txt MINSUP
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "largepp/freq_miner.h"
#include "largepp/load_inst.h"
#include "prefixprojection/freq_miner.h"
#include "prefixprojection/load_inst.h"

namespace {

template <class Engine>
void Measure(const char* name, Engine& e, const std::string& path, double minsup,
             void (*mine)(Engine&)) {
  std::cout.setstate(std::ios::badbit);  // keeps the load lines out of the table
  e.start_time = std::clock();
  bool loaded = Load_instance(e, path, minsup);
  if (loaded) mine(e);
  std::cout.clear();
  if (!loaded) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  const common::projection::ExtensionStats& s = e.scratch.stats;
  double n = s.extensions > 0 ? static_cast<double>(s.extensions) : 1.0;
  std::printf("%-22s patterns %9zu  extensions %9llu  per extension: entries %8.1f  scanned %9.1f  candidates %8.1f  credits %9.1f  set words %8.1f  joins %8.1f  unfollowed %8.1f\n",
              name, GetCollected(e).size(), static_cast<unsigned long long>(s.extensions),
              s.entries / n, s.scanned / n, s.candidates / n, s.credits / n, s.set_words / n, s.joins / n, s.unfollowed / n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DB.txt MINSUP\n", argv[0]);
    return 2;
  }
  std::string path = argv[1];
  double minsup = std::atof(argv[2]);
  prefixprojection::Engine plain;
  largepp::Engine listed;
  Measure("PrefixProjection", plain, path, minsup, prefixprojection::Freq_miner);
  Measure("LargePrefixProjection", listed, path, minsup, largepp::Freq_miner);
  return 0;
}
