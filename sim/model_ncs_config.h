// The card's network configuration procedures behind the client address 0xCABC: its
// Ethernet addresses, MTU, ARP entries, routes, gateway, ping and DHCP client, each
// answering with a reply of its documented size.
//
//   qvsim::NcsConfigModel& config = host.layer<qvsim::NcsConfigModel>();
//   qvsim::NcsConfigCard card = config.card(3);           // serves node number 3
//   card.fault({"ncs_cfg_route_add_rpc", -1, -101});
//   card.peer().file("/proc/net/route", "Iface\tDestination...\n");
//
// Every call is recorded with its request bytes. The card's tables are files of the
// same peer's file service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model_ncs.h"
#include "model_rpmsg.h"
#include "qvsim.h"

namespace qvsim {

struct NcsConfigState;

class NcsConfigCard {
 public:
  // Replaces the fault of the same procedure; a result of 0 with no length clears it.
  NcsConfigCard& fault(const NcsFault& fault);
  // The reply of one procedure, in place of its default pattern.
  NcsConfigCard& reply(const std::string& procedure, std::string bytes);
  std::vector<NcsCall> calls() const;
  void clear_calls();
  // The rpmsg peer that serves them: its files, delays and silence.
  RpmsgPeer peer() const { return peer_; }

 private:
  friend class NcsConfigModel;
  NcsConfigCard(std::shared_ptr<NcsConfigState> state, unsigned number, RpmsgPeer peer)
      : state_(std::move(state)), number_(number), peer_(std::move(peer)) {}
  std::shared_ptr<NcsConfigState> state_;
  unsigned number_;
  RpmsgPeer peer_;
};

class NcsConfigModel : public Layer {
 public:
  explicit NcsConfigModel(Host& host);
  ~NcsConfigModel() override;

  // The procedures of the card whose messaging node is number n (served from first use).
  NcsConfigCard card(unsigned n);

  // The procedures and their reply sizes; "ncs_ping_rpc" answers 8 bytes per count.
  static const std::vector<std::pair<std::string, std::size_t>>& procedures();

 private:
  Host* host_;
  std::shared_ptr<NcsConfigState> state_;
};

}  // namespace qvsim
