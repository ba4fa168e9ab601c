// The chip's statuses read into small types: the tune status, the signal quality status and the
// RDS status, each read once from the bytes a status command left in the response buffer. A read
// that failed leaves the buffer as it was, and its type then shows those older bytes, as the
// buffer does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rds/group.h"

namespace tuner {

// Status byte bits.
constexpr uint8_t kStatusCts = 0x80;  // clear to send: the bytes are a response
constexpr uint8_t kStatusErr = 0x40;  // the command was refused
constexpr uint8_t kStatusRdsInt = 0x04;  // an RDS interrupt is pending
constexpr uint8_t kStatusStcInt = 0x01;  // seek/tune complete, as the latest GET_INT_STATUS set it

// True when the chip takes a command; a response read with it is valid.
constexpr bool ClearToSend(uint8_t status) { return (status & kStatusCts) != 0; }
// True when the chip takes a command and its seek or tune is complete.
constexpr bool TuneComplete(uint8_t status) {
  return ClearToSend(status) && (status & kStatusStcInt) != 0;
}

// Bytes of a whole status read, status byte included, and how far a read must go for a field.
constexpr size_t kTuneStatusBytes = 8;
constexpr size_t kTuneStatusFrequencyBytes = 4;  // up to the channel
constexpr size_t kTuneStatusSignalBytes = 6;     // up to the SNR
constexpr size_t kRsqStatusBytes = 8;
constexpr size_t kRdsStatusBytes = 14;

// True when `status` says the chip took the command and the bytes after it are its response.
constexpr bool Answered(uint8_t status) {
  return (status & kStatusCts) != 0 && (status & kStatusErr) == 0;
}

// FM_TUNE_STATUS and AM_TUNE_STATUS.
struct TuneStatus {
  uint8_t status = 0;           // the status byte
  bool band_limit = false;      // a seek reached the end of the band (BLTF)
  bool afc_railed = false;      // AFCRL
  bool valid = false;           // the chip takes the channel for a station
  uint16_t word = 0;            // the channel: 10 kHz on FM, 1 kHz on AM
  uint8_t rssi_dbuv = 0;        // received signal strength
  uint8_t snr_db = 0;           // signal-to-noise ratio
  uint8_t multipath = 0;        // FM: multipath indicator; AM: 0
  uint16_t antenna_code = 0;    // FM: the antenna capacitor, 0..191; AM: the capacitance code

  bool answered() const { return Answered(status); }
};

// FM_RSQ_STATUS and AM_RSQ_STATUS. What lies beyond the bytes the read brought is left out.
struct SignalQuality {
  uint8_t status = 0;
  uint8_t interrupts = 0;        // RSQ interrupt flags
  bool soft_mute = false;
  bool afc_railed = false;
  bool valid = false;
  uint8_t rssi_dbuv = 0;
  uint8_t snr_db = 0;
  // FM only: the stereo pilot and the stereo blend in per cent (0 mono, 100 full stereo).
  bool pilot = false;
  uint8_t stereo_blend_percent = 0;
  // FM only, and only when the read went past the SNR.
  std::optional<uint8_t> multipath;
  std::optional<int8_t> frequency_offset_khz;

  bool answered() const { return Answered(status); }
};

// FM_RDS_STATUS: the group at the head of the chip's RDS FIFO and the receiver's state.
struct RdsStatus {
  uint8_t status = 0;
  bool received = false;      // RDSRECV: a group came in
  bool sync_lost = false;     // SYNCLOST
  bool sync_found = false;    // SYNCFOUND
  bool group_lost = false;    // GRPLOST: the FIFO overflowed
  bool synchronized = false;  // RDSSYNC
  uint8_t fifo_used = 0;      // groups in the FIFO, the one returned included; 0: stale blocks
  rds::Group group;           // blocks A..D and their error levels (the chip's BLE)

  bool answered() const { return Answered(status); }
  // The blocks are a group just fetched, not those of an earlier read.
  bool carries_group() const { return (status & kStatusCts) != 0 && fifo_used > 0; }
  // The group just fetched; none when the blocks are stale or no response at all.
  std::optional<rds::Group> fetched_group() const {
    if (!carries_group()) return std::nullopt;
    return group;
  }
};

// `response`: the bytes of the read, index 0 the status byte; shorter spans leave the rest at 0.
TuneStatus ReadTuneStatus(bool fm, std::span<const uint8_t> response);
SignalQuality ReadSignalQuality(bool fm, std::span<const uint8_t> response);
RdsStatus ReadRdsStatus(std::span<const uint8_t> response);

}  // namespace tuner
