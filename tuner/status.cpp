#include "tuner/status.h"

namespace tuner {

namespace {

// Byte `index` of the response, 0 where the read did not reach.
uint8_t At(std::span<const uint8_t> response, size_t index) {
  return index < response.size() ? response[index] : 0;
}

bool Bit(uint8_t byte, int bit) { return (byte >> bit & 1) != 0; }

uint16_t Word(std::span<const uint8_t> response, size_t high) {
  return static_cast<uint16_t>(At(response, high) << 8 | At(response, high + 1));
}

// Tune status: RESP1 BLTF (bit 7), AFCRL (bit 1), VALID (bit 0); RESP2-3 the channel; RESP4
// RSSI; RESP5 SNR; FM: RESP6 multipath, RESP7 antenna capacitor; AM: RESP6-7 the capacitance code.
constexpr size_t kTuneFlags = 1;
constexpr size_t kTuneWordHigh = 2;
constexpr size_t kTuneRssi = 4;
constexpr size_t kTuneSnr = 5;
constexpr size_t kTuneFmMultipath = 6;
constexpr size_t kTuneFmAntenna = 7;
constexpr size_t kTuneAmAntennaHigh = 6;

// Signal quality status: RESP1 interrupt flags; RESP2 soft mute (bit 3), AFCRL (bit 1), VALID
// (bit 0); RESP3 FM pilot (bit 7) and blend (bits 6-0); RESP4 RSSI; RESP5 SNR; FM: RESP6
// multipath, RESP7 frequency offset.
constexpr size_t kRsqInterrupts = 1;
constexpr size_t kRsqFlags = 2;
constexpr size_t kRsqStereo = 3;
constexpr size_t kRsqRssi = 4;
constexpr size_t kRsqSnr = 5;
constexpr size_t kRsqMultipath = 6;
constexpr size_t kRsqOffset = 7;
constexpr uint8_t kBlendMask = 0x7F;

// RDS status: RESP1 RDSRECV (bit 0), SYNCLOST (bit 1), SYNCFOUND (bit 2); RESP2 GRPLOST (bit 2),
// RDSSYNC (bit 0); RESP3 RDSFIFOUSED; RESP4-11 blocks A..D; RESP12 error levels, block A highest.
constexpr size_t kRdsInterrupts = 1;
constexpr size_t kRdsSync = 2;
constexpr size_t kRdsFifoUsed = 3;
constexpr size_t kRdsBlockA = 4;
constexpr size_t kRdsErrors = 12;

}  // namespace

TuneStatus ReadTuneStatus(bool fm, std::span<const uint8_t> response) {
  TuneStatus s;
  s.status = At(response, 0);
  const uint8_t flags = At(response, kTuneFlags);
  s.band_limit = Bit(flags, 7);
  s.afc_railed = Bit(flags, 1);
  s.valid = Bit(flags, 0);
  s.word = Word(response, kTuneWordHigh);
  s.rssi_dbuv = At(response, kTuneRssi);
  s.snr_db = At(response, kTuneSnr);
  if (fm) {
    s.multipath = At(response, kTuneFmMultipath);
    s.antenna_code = At(response, kTuneFmAntenna);
  } else {
    s.antenna_code = Word(response, kTuneAmAntennaHigh);
  }
  return s;
}

SignalQuality ReadSignalQuality(bool fm, std::span<const uint8_t> response) {
  SignalQuality s;
  s.status = At(response, 0);
  s.interrupts = At(response, kRsqInterrupts);
  const uint8_t flags = At(response, kRsqFlags);
  s.soft_mute = Bit(flags, 3);
  s.afc_railed = Bit(flags, 1);
  s.valid = Bit(flags, 0);
  s.rssi_dbuv = At(response, kRsqRssi);
  s.snr_db = At(response, kRsqSnr);
  if (fm) {
    const uint8_t stereo = At(response, kRsqStereo);
    s.pilot = Bit(stereo, 7);
    s.stereo_blend_percent = stereo & kBlendMask;
    if (response.size() > kRsqMultipath) s.multipath = response[kRsqMultipath];
    if (response.size() > kRsqOffset) {
      s.frequency_offset_khz = static_cast<int8_t>(response[kRsqOffset]);
    }
  }
  return s;
}

RdsStatus ReadRdsStatus(std::span<const uint8_t> response) {
  RdsStatus s;
  s.status = At(response, 0);
  const uint8_t interrupts = At(response, kRdsInterrupts);
  s.received = Bit(interrupts, 0);
  s.sync_lost = Bit(interrupts, 1);
  s.sync_found = Bit(interrupts, 2);
  const uint8_t sync = At(response, kRdsSync);
  s.group_lost = Bit(sync, 2);
  s.synchronized = Bit(sync, 0);
  s.fifo_used = At(response, kRdsFifoUsed);
  const uint8_t errors = At(response, kRdsErrors);
  for (size_t k = 0; k < rds::kBlocksPerGroup; ++k) {
    s.group.blocks[k] = Word(response, kRdsBlockA + 2 * k);
    s.group.errors[k] = static_cast<uint8_t>(errors >> (6 - 2 * k) & 0x03);
  }
  return s;
}

}  // namespace tuner
