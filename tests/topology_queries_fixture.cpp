// The fixture of the topology queries on placed cards.
#include "topology_queries_fixture.h"

#include <cstdio>

namespace topology_queries_test {

// Bytes 0xA0 to 0xAE followed by the index, so UUIDs differ only in the last byte and are distinct
// for indices up to 255.
std::array<uint8_t, 16> HostTest::uuidOf(int index) {
  std::array<uint8_t, 16> uuid{};
  for (size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<uint8_t>(0xA0 + i);
  uuid[15] = static_cast<uint8_t>(index);
  return uuid;
}

int HostTest::card(const qvsim::PciFunction &function, std::string_view parent, uint32_t type) {
  unsigned d, b, v, f;
  std::sscanf(function.address().c_str(), "%x:%x:%x.%x", &d, &b, &v, &f);
  // Counts calls of card() only, so it matches the device index as long as cards added directly
  // come later.
  const int index = added_++;
  const std::array<uint8_t, 16> uuid = uuidOf(index);
  cards.add(qvsim::Card::type(type)
                .bdf(d, b, v, f)
                .serial(0x7000 + static_cast<uint64_t>(index))
                .uuid(std::string_view(reinterpret_cast<const char *>(uuid.data()), uuid.size())));
  pci().add(function, parent);
  return index;
}

void HostTest::bridge(const char *address, std::string_view parent, uint8_t link) {
  bridge(qvsim::PciFunction::at(address).ids(0x8086, 0x37c0).bridge(0, 0, 0).express(link), parent);
}

// Adds the function exactly as built, with no default ids or link byte.
void HostTest::bridge(qvsim::PciFunction function, std::string_view parent) { pci().add(function, parent); }

}  // namespace topology_queries_test
