// The preprocessing line of PrefixProjection; its loader is the shared one (load_inst.h).
#include "prefixprojection/load_inst.h"

#include <iostream>

#include "common/console.h"

namespace prefixprojection {

void Engine::PrintReduction(std::uint32_t original, std::uint32_t reduced) {
  common::Out() << "Original number of items: " << original << " Reduced to: " << reduced << std::endl;
}

}  // namespace prefixprojection
