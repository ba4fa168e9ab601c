// The band scan: channel after channel, at the chip's own pace. For each channel it tunes with
// the chip's tune command, polls GET_INT_STATUS until the tune is complete (no fixed wait), reads
// the tune status (acknowledging the tune-complete interrupt; on AM it carries the strength, SNR
// and valid flag) and, on FM, the signal quality status (strength, SNR, valid flag, pilot and
// blend, multipath, frequency offset). Each command and each read is one whole bus transaction
// in one USB exchange.
//
// The caller powers the chip up in the scan's band first (as a band switch does, which on FM also
// switches RDS on), keeps every other bus traffic away while the scan runs, and tunes the chip
// back where it wants it afterwards. Next() scans one channel and returns, so that the caller can
// run its message loop between channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devicelink/bus_master.h"
#include "devicelink/clock.h"
#include "tuner/scan_range.h"
#include "tuner/status.h"

namespace tuner {

// What the chip reported on one channel.
struct ChannelReading {
  uint32_t frequency_khz = 0;
  int rssi_dbuv = 0;
  int snr_db = 0;
  bool valid = false;  // the chip's valid-channel flag: its seek thresholds are met
  bool afc_railed = false;
  // FM only, from the signal quality status.
  bool pilot = false;
  int blend_percent = 0;
  int multipath = 0;
  int offset_khz = 0;
  // FM, with the RDS dwell, on valid channels: the programme identification and the programme
  // service name (8 characters of the RDS character set) when they came within the bounds.
  std::optional<uint16_t> pi;
  std::string ps;
  double tune_ms = 0;     // from the tune command until the poll saw it complete
  double channel_ms = 0;  // the whole channel, dwell included
};

// Where a scan stopped before its end, and why.
struct ScanStop {
  uint32_t at_khz = 0;  // the channel it could not read
  std::string reason;
};

struct ScanOptions {
  // Stay on each valid FM channel for its RDS: until a PI has come, for at most kPiBoundMs after
  // the tune completed, and then until its whole name has come, for at most kNameBoundMs.
  static constexpr double kPiBoundMs = 500;
  static constexpr double kNameBoundMs = 1500;
  bool rds_dwell = false;
};

class BandScan {
 public:
  // How long the chip may take before the scan gives up on it: a command's readiness, a tune.
  static constexpr double kReadyBoundMs = 500;
  static constexpr double kTuneBoundMs = 1000;

  enum class Result {
    kChannel,  // one more channel read: readings().back()
    kDone,     // every channel has been read
    kStopped,  // the scan stopped; stop_reason() and stopped_at_khz() say where and why
  };

  BandScan(devicelink::BusMaster& bus, devicelink::Clock& clock, ScanRange range,
           ScanOptions options = {});

  // Scans the next channel. After kDone or kStopped it returns the same again and does nothing.
  Result Next();

  const ScanRange& range() const { return range_; }
  const std::vector<ChannelReading>& readings() const { return readings_; }
  size_t channels() const { return range_.Channels(); }
  bool finished() const { return stopped_ || readings_.size() == channels(); }
  bool stopped() const { return stopped_; }
  // Where the scan stopped: the channel it could not read, and why ("the board failed: ...").
  uint32_t stopped_at_khz() const { return stopped_at_khz_; }
  const std::string& stop_reason() const { return stop_reason_; }
  std::optional<ScanStop> stop() const {
    if (!stopped_) return std::nullopt;
    return ScanStop{stopped_at_khz_, stop_reason_};
  }

 private:
  bool fm() const { return range_.band == Band::kFm; }
  // Each returns false after it stopped the scan.
  bool ScanChannel(ChannelReading& reading);
  bool Write(std::span<const uint8_t> command);
  bool Read(std::span<uint8_t> bytes);
  // Reads a response until its status byte shows CTS; ERR in it stops the scan.
  bool ReadResponse(std::span<uint8_t> bytes, uint8_t command);
  bool WaitReady();
  bool WaitTuneComplete();
  bool DwellForRds(ChannelReading& reading);
  void Stop(std::string reason);

  devicelink::BusMaster& bus_;
  devicelink::Clock& clock_;
  ScanRange range_;
  ScanOptions options_;
  std::vector<ChannelReading> readings_;
  bool started_ = false;
  bool ready_known_ = false;  // the latest read showed CTS and no command went since
  bool stopped_ = false;
  uint32_t stopped_at_khz_ = 0;
  std::string stop_reason_;
};

}  // namespace tuner
