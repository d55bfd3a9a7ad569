// The host that the query benchmarks run on, shaped like a real one: sixteen cards
// of both link types, alternating, each with its slot entry, the PXU-D30s with two
// partition instances. Odd indices are PXU-D30s.
#pragma once

#include <cstdint>
#include <string>

#include "card_model.h"

namespace bench_host {

inline void addSixteenCards(qvsim::Cards &cards) {
  for (int i = 0; i < 16; ++i) {
    const bool d30 = i % 2 == 1;
    cards.add(qvsim::Card::type(d30 ? 26 : 20)
                  .model_name(d30 ? "PXU-D30" : "PXU-B30")
                  .serial(0x20240000u + static_cast<uint32_t>(i))
                  .slot(std::to_string(i + 1))
                  .with_instances(d30 ? 2 : 0));
  }
}

}  // namespace bench_host
