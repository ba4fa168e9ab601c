// The RDS receiver of the simulated tuner chip: the groups of the station the chip is tuned to
// arrive at the real group rate, pick up block errors by the station's SNR, pass or fail the
// block error thresholds, and wait in the FIFO until FM_RDS_STATUS takes them.
//
// The chip owns it and feeds it: the station it hears and the configuration (`Listen`, `Stop`),
// the time (`AdvanceTo`), and the work of FM_RDS_STATUS (`Read`). It never calls back into the
// chip; the chip turns what it returns into the response bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/rds_generator.h"
#include "sim/stations.h"

namespace sim {

class RdsReceiver {
 public:
  static constexpr size_t kFifoGroups = 25;
  // FM_RDS_CONFIG: bit 0 RDSEN; bits 15-8 the error thresholds of blocks A..D, two bits each.
  static constexpr uint16_t kRdsEnable = 0x0001;

  // One source per station of `band`, in its order; `seed` drives the block errors.
  RdsReceiver(const Band& band, uint64_t seed);

  // ---- Fed by the chip ----
  // From `t_ns` on the chip hears `station` (an index into the band; -1: no station, or the chip
  // is not tuned in FM) at `snr_db`, and FM_RDS_CONFIG is `config`. Groups flow while RDSEN is set
  // and the station sends RDS, the first one group time after the flow starts. Fed again with the
  // station already flowing, the groups go on in step; any other start begins a new flow.
  void Listen(int station, uint8_t snr_db, uint16_t config, int64_t t_ns);
  // The chip tunes, seeks or powers down: no groups flow.
  void Stop();
  // Every group whose last bit was on the air by `now_ns` arrives, in time order.
  void AdvanceTo(int64_t now_ns);
  // The FIFO empties; the interrupt and the lost-group flag clear.
  void EmptyFifo();
  // The chip's reset: stopped, the FIFO empty, no group returned yet.
  void Reset();
  void set_seed(uint64_t seed) { rng_ = seed; }

  // ---- FM_RDS_STATUS ----
  struct Status {
    bool received = false;      // RDSRECV: a group entered the FIFO since the last INTACK
    bool group_lost = false;    // GRPLOST: a group found the FIFO full
    bool synchronized = false;  // RDSSYNC: groups are flowing
    size_t fifo_used = 0;       // counting the group returned; 0: `group` is the last one again
    RdsGroup group;             // the group returned, or the one returned last (stale bytes)
  };
  // The flags as they stood when the command arrived; then the FIFO empties (`empty_fifo`), the
  // flags clear (`int_ack`) and the oldest group is returned, and taken out unless `status_only`.
  Status Read(bool empty_fifo, bool int_ack, bool status_only);

  bool interrupt() const { return interrupt_; }  // RDSINT in the status byte
  size_t fifo_used() const { return fifo_count_; }
  // Since the receiver was made: groups that passed the error thresholds, and those of them that
  // found the FIFO full and were lost.
  int64_t groups_kept() const { return groups_kept_; }
  int64_t groups_overflowed() const { return groups_overflowed_; }

 private:
  void Receive(int64_t end_ns);
  uint64_t NextRandom();

  std::vector<RdsSource> sources_;  // one per station, in the band's order
  uint64_t rng_;

  // What the chip feeds.
  uint8_t snr_db_ = 0;
  uint16_t config_ = 0;

  // The flow.
  bool flowing_ = false;
  int station_ = -1;
  int64_t base_ns_ = 0;
  int64_t groups_received_ = 0;

  // The FIFO and its flags.
  std::array<RdsGroup, kFifoGroups> fifo_{};
  size_t fifo_head_ = 0;
  size_t fifo_count_ = 0;
  RdsGroup last_group_{};
  bool received_ = false;
  bool interrupt_ = false;
  bool group_lost_ = false;

  int64_t groups_kept_ = 0;
  int64_t groups_overflowed_ = 0;
};

}  // namespace sim
