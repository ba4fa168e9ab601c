#include "sim/rds_receiver.h"

#include <algorithm>

namespace sim {

namespace {

// Below this SNR blocks arrive with errors, the more the lower the SNR: at SNR s the chance of a
// block error is (20 − s) / 20. Of the errored blocks half are corrected with one or two bits,
// 30 % with three to five, 20 % are uncorrectable.
constexpr double kCleanSnrDb = 20.0;
constexpr double kLevel1Share = 0.5;
constexpr double kLevel2Share = 0.8;

}  // namespace

RdsReceiver::RdsReceiver(const Band& band, uint64_t seed) : rng_(seed) {
  sources_.reserve(band.stations.size());
  for (const Station& s : band.stations) sources_.emplace_back(s, band.utc_start_s);
}

// ---- Fed by the chip ----------------------------------------------------------------------------

void RdsReceiver::Listen(int station, uint8_t snr_db, uint16_t config, int64_t t_ns) {
  snr_db_ = snr_db;
  config_ = config;
  const bool flow =
      station >= 0 && (config & kRdsEnable) != 0 && sources_[static_cast<size_t>(station)].HasRds();
  if (!flow) {
    flowing_ = false;
    return;
  }
  if (flowing_ && station_ == station) return;
  flowing_ = true;
  station_ = station;
  base_ns_ = t_ns;
  groups_received_ = 0;
}

void RdsReceiver::Stop() { flowing_ = false; }

void RdsReceiver::AdvanceTo(int64_t now_ns) {
  while (flowing_) {
    const int64_t end = base_ns_ + RdsGroupsEndNs(groups_received_ + 1);
    if (end > now_ns) break;
    ++groups_received_;
    Receive(end);
  }
}

void RdsReceiver::EmptyFifo() {
  fifo_head_ = 0;
  fifo_count_ = 0;
  group_lost_ = false;
  received_ = false;
  interrupt_ = false;
}

void RdsReceiver::Reset() {
  Stop();
  EmptyFifo();
  last_group_ = RdsGroup{};
}

uint64_t RdsReceiver::NextRandom() {
  // splitmix64
  uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A group arrives: blocks pick up errors by the SNR, uncorrectable blocks carry garbage, and the
// group enters the FIFO only if every block's error level is within its threshold.
void RdsReceiver::Receive(int64_t end_ns) {
  RdsGroup g = sources_[static_cast<size_t>(station_)].Next(end_ns);
  const double p_error = std::clamp((kCleanSnrDb - snr_db_) / kCleanSnrDb, 0.0, 1.0);
  bool keep = true;
  for (size_t b = 0; b < 4; ++b) {
    const double u = static_cast<double>(NextRandom() >> 11) / 9007199254740992.0;  // [0, 1)
    uint8_t level = 0;
    if (u < p_error) {
      const double share = u / p_error;
      level = share < kLevel1Share ? 1 : share < kLevel2Share ? 2 : kBlockUncorrectable;
    }
    g.errors[b] = std::max(g.errors[b], level);
    if (g.errors[b] == kBlockUncorrectable) g.blocks[b] = static_cast<uint16_t>(NextRandom());
    const int threshold = (config_ >> (14 - 2 * b)) & 0x3;
    if (g.errors[b] > threshold) keep = false;
  }
  if (!keep) return;
  ++groups_kept_;
  if (fifo_count_ == kFifoGroups) {
    group_lost_ = true;
    ++groups_overflowed_;
    return;
  }
  fifo_[(fifo_head_ + fifo_count_) % kFifoGroups] = g;
  ++fifo_count_;
  received_ = true;
  interrupt_ = true;
}

// ---- FM_RDS_STATUS ------------------------------------------------------------------------------

RdsReceiver::Status RdsReceiver::Read(bool empty_fifo, bool int_ack, bool status_only) {
  Status s;
  s.received = received_;
  s.group_lost = group_lost_;
  s.synchronized = flowing_;
  if (empty_fifo) EmptyFifo();
  if (int_ack) {
    received_ = false;
    interrupt_ = false;
    group_lost_ = false;
  }
  s.fifo_used = fifo_count_;
  if (fifo_count_ > 0) {
    last_group_ = fifo_[fifo_head_];
    if (!status_only) {
      fifo_head_ = (fifo_head_ + 1) % kFifoGroups;
      --fifo_count_;
    }
  }
  s.group = last_group_;
  return s;
}

}  // namespace sim
