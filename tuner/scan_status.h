// The chip's status bytes as the band scan reads them: the status byte of every read, and the
// responses of the tune status, the signal quality status and the RDS status, each parsed here
// and nowhere else. Each function takes the whole read, status byte first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tuner/status.h"

namespace tuner {

// Status byte bits (CTS and ERR in status.h).
constexpr uint8_t kStatusRdsInt = 0x04;
constexpr uint8_t kStatusStcInt = 0x01;

// Bytes of a read, status byte included.
constexpr size_t kTuneStatusBytes = 8;
constexpr size_t kTuneStatusFrequencyBytes = 4;  // up to the frequency
constexpr size_t kTuneStatusSignalBytes = 6;     // up to the SNR
constexpr size_t kRsqStatusBytes = 8;
constexpr size_t kRdsStatusBytes = 14;

struct StatusByte {
  bool cts = false;  // the chip takes a command; a response read with it is valid
  bool err = false;
  bool stc = false;  // seek/tune complete, as the latest GET_INT_STATUS set it
};

// FM_TUNE_STATUS / AM_TUNE_STATUS.
struct TuneStatusFields {
  StatusByte status;
  bool band_limit = false;
  bool afc_railed = false;
  bool valid = false;
  uint16_t frequency = 0;  // FM: 10 kHz units; AM: kHz
  int rssi_dbuv = 0;
  int snr_db = 0;
  int multipath = 0;  // FM only
};

// FM_RSQ_STATUS / AM_RSQ_STATUS.
struct RsqStatusFields {
  StatusByte status;
  bool soft_mute = false;
  bool afc_railed = false;
  bool valid = false;
  bool pilot = false;     // FM only
  int blend_percent = 0;  // FM only: stereo blend
  int rssi_dbuv = 0;
  int snr_db = 0;
  int multipath = 0;   // FM only
  int offset_khz = 0;  // FM only: frequency offset, signed
};

// FM_RDS_STATUS.
struct RdsStatusFields {
  StatusByte status;
  bool received = false;
  bool synchronized = false;
  bool group_lost = false;
  int fifo_used = 0;  // groups in the FIFO with this one; 0: the blocks are stale
  std::array<uint16_t, 4> blocks{};
  std::array<uint8_t, 4> errors{};  // 0 none .. 3 uncorrectable, blocks A..D
};

StatusByte ParseStatusByte(uint8_t status);
TuneStatusFields ParseTuneStatus(std::span<const uint8_t, kTuneStatusBytes> read, bool fm);
RsqStatusFields ParseRsqStatus(std::span<const uint8_t, kRsqStatusBytes> read, bool fm);
RdsStatusFields ParseRdsStatus(std::span<const uint8_t, kRdsStatusBytes> read);

}  // namespace tuner
