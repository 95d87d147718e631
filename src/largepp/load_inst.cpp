// The preprocessing line of LargePrefixProjection; its loader is the shared one (load_inst.h).
#include "largepp/load_inst.h"

#include <iostream>

#include "common/console.h"

namespace largepp {

void Engine::PrintReduction(std::uint32_t original, std::uint32_t reduced) {
  common::Out() << "Original number of items: " << original << "  Reduced to: " << reduced << '\n';
}

}  // namespace largepp
