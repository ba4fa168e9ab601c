#include "tuner/band_scan.h"

#include <array>
#include <bitset>
#include <cstdio>

#include "tuner/command_codes.h"
#include "tuner/tuner.h"

namespace tuner {

namespace {

constexpr uint8_t kIntAck = 0x01;
constexpr uint8_t kCancelIntAck = 0x03;
// RDS block error levels up to "one or two bits corrected" count as read.
constexpr uint8_t kRdsUsableErrors = rds::kBlockFewMended;

std::string Hex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

BandScan::BandScan(devicelink::BusMaster& bus, devicelink::Clock& clock, ScanRange range,
                   ScanOptions options)
    : bus_(bus), clock_(clock), range_(range), options_(options) {
  readings_.reserve(range_.Channels());
}

BandScan::Result BandScan::Next() {
  if (stopped_) return Result::kStopped;
  if (readings_.size() == channels()) return Result::kDone;
  ChannelReading reading;
  reading.frequency_khz = range_.ChannelKhz(readings_.size());
  const double start_ms = clock_.ElapsedMs();
  if (!ScanChannel(reading)) return Result::kStopped;
  reading.channel_ms = clock_.ElapsedMs() - start_ms;
  readings_.push_back(reading);
  return Result::kChannel;
}

void BandScan::Stop(std::string reason) {
  stopped_ = true;
  stopped_at_khz_ = range_.ChannelKhz(readings_.size());
  stop_reason_ = std::move(reason);
}

// ---- One transaction each ----------------------------------------------------------------------

bool BandScan::Write(std::span<const uint8_t> command) {
  using Kind = devicelink::TransactionResult::Kind;
  ready_known_ = false;
  const devicelink::TransactionResult r = bus_.WriteTransaction(devicelink::kTunerAddress, command);
  switch (r.kind) {
    case Kind::kOk:
      return true;
    case Kind::kPortFailure:
      Stop("the board failed (driver status " + std::to_string(bus_.port().PortStatus) + ")");
      return false;
    case Kind::kAddressNotAcknowledged:
      Stop("the tuner did not answer its address");
      return false;
    case Kind::kDataNotAcknowledged:
      Stop("the tuner refused byte " + std::to_string(r.byte) + " of command " + Hex(command[0]));
      return false;
    case Kind::kTooLong:
      break;
  }
  Stop("a command too long for the bus");
  return false;
}

bool BandScan::Read(std::span<uint8_t> bytes) {
  using Kind = devicelink::TransactionResult::Kind;
  const devicelink::TransactionResult r = bus_.ReadTransaction(devicelink::kTunerAddress, bytes);
  if (r.ok()) return true;
  if (r.kind == Kind::kPortFailure) {
    Stop("the board failed (driver status " + std::to_string(bus_.port().PortStatus) + ")");
  } else {
    Stop("the tuner did not answer its address");
  }
  return false;
}

bool BandScan::ReadResponse(std::span<uint8_t> bytes, uint8_t command) {
  const double since = clock_.ElapsedMs();
  for (;;) {
    if (!Read(bytes)) return false;
    if (ClearToSend(bytes[0])) {
      ready_known_ = true;
      if ((bytes[0] & kStatusErr) == 0) return true;
      Stop("the tuner refused command " + Hex(command));
      return false;
    }
    if (clock_.ElapsedMs() - since > kReadyBoundMs) {
      Stop("the tuner gave no response to command " + Hex(command));
      return false;
    }
  }
}

bool BandScan::WaitReady() {
  if (ready_known_) return true;
  const double since = clock_.ElapsedMs();
  std::array<uint8_t, 1> status{};
  for (;;) {
    if (!Read(status)) return false;
    if (ClearToSend(status[0])) {
      ready_known_ = true;
      return true;
    }
    if (clock_.ElapsedMs() - since > kReadyBoundMs) {
      Stop("the tuner stayed busy");
      return false;
    }
  }
}

// GET_INT_STATUS and its status byte, again and again, until the tune is complete.
bool BandScan::WaitTuneComplete() {
  const double since = clock_.ElapsedMs();
  const std::array<uint8_t, 1> poll{kGetIntStatus};
  std::array<uint8_t, 1> status{};
  for (;;) {
    if (!Write(poll) || !Read(status)) return false;
    if (TuneComplete(status[0])) {
      ready_known_ = true;
      return true;
    }
    if (clock_.ElapsedMs() - since > kTuneBoundMs) {
      Stop("the tuner did not complete the tune");
      return false;
    }
  }
}

// ---- One channel ------------------------------------------------------------------------------

bool BandScan::ScanChannel(ChannelReading& reading) {
  const bool on_fm = fm();
  const uint8_t tune_status = on_fm ? kFmTuneStatus : kAmTuneStatus;
  std::array<uint8_t, kTuneStatusBytes> tune_read{};
  if (!started_) {
    // Whatever ran before: a seek is cancelled, a tune-complete interrupt acknowledged.
    if (!WaitReady()) return false;
    const std::array<uint8_t, 2> cancel{tune_status, kCancelIntAck};
    if (!Write(cancel) || !ReadResponse(tune_read, tune_status)) return false;
    started_ = true;
  }

  // FM_TUNE_FREQ takes four arguments: its fifth byte (a zero the window sends) is left out.
  const auto word =
      static_cast<uint16_t>(on_fm ? reading.frequency_khz / 10 : reading.frequency_khz);
  const std::array<uint8_t, 6> tune{on_fm ? kFmTuneFreq : kAmTuneFreq, 0x00,
                                    static_cast<uint8_t>(word >> 8),
                                    static_cast<uint8_t>(word & 0xFF), 0x00, 0x00};
  if (!WaitReady() || !Write(std::span(tune).first(on_fm ? 5 : 6))) return false;
  const double tuned_ms = clock_.ElapsedMs();
  if (!WaitTuneComplete()) return false;
  reading.tune_ms = clock_.ElapsedMs() - tuned_ms;

  // The tune status acknowledges the tune-complete interrupt. Only what is needed of it is read
  // (every byte costs 20 steps): on FM the frequency, since the signal quality status that
  // follows carries the rest; on AM also the strength and SNR. The bytes not read stay 0.
  tune_read.fill(0);
  const size_t tune_bytes = on_fm ? kTuneStatusFrequencyBytes : kTuneStatusSignalBytes;
  const std::array<uint8_t, 2> ack{tune_status, kIntAck};
  if (!Write(ack) || !ReadResponse(std::span(tune_read).first(tune_bytes), tune_status)) {
    return false;
  }
  const TuneStatus t = ReadTuneStatus(on_fm, std::span(tune_read).first(tune_bytes));
  if (t.word != word) {
    Stop("the tuner reported " +
         FrequencyText(range_.band, on_fm ? t.word * 10u : t.word) + " instead");
    return false;
  }
  reading.rssi_dbuv = t.rssi_dbuv;
  reading.snr_db = t.snr_db;
  reading.valid = t.valid;
  reading.afc_railed = t.afc_railed;
  if (!on_fm) return true;

  const std::array<uint8_t, 2> rsq{kFmRsqStatus, 0x00};
  std::array<uint8_t, kRsqStatusBytes> rsq_read{};
  if (!Write(rsq) || !ReadResponse(rsq_read, kFmRsqStatus)) return false;
  const SignalQuality q = ReadSignalQuality(true, rsq_read);
  reading.rssi_dbuv = q.rssi_dbuv;
  reading.snr_db = q.snr_db;
  reading.valid = q.valid;
  reading.afc_railed = q.afc_railed;
  reading.pilot = q.pilot;
  reading.blend_percent = q.stereo_blend_percent;
  reading.multipath = q.multipath.value_or(0);
  reading.offset_khz = q.frequency_offset_khz.value_or(0);
  if (options_.rds_dwell && reading.valid) return DwellForRds(reading);
  return true;
}

// FM_RDS_STATUS with INTACK, one group a read, until the PI and the whole name are in or their
// bounds (counted from the tune's completion) have passed. The PI is block A of any group read
// well enough; the name comes in four two-character segments in block D of groups 0A and 0B.
bool BandScan::DwellForRds(ChannelReading& reading) {
  const double since = clock_.ElapsedMs();
  const std::array<uint8_t, 2> rds_status{kFmRdsStatus, kIntAck};
  std::array<uint8_t, kRdsStatusBytes> rds_read{};
  std::array<char, 2 * rds::kStationNameSegments> name{};
  std::bitset<rds::kStationNameSegments> segments;
  for (;;) {
    const double dwelt = clock_.ElapsedMs() - since;
    if (reading.pi && segments.all()) break;
    if (!reading.pi && dwelt >= ScanOptions::kPiBoundMs) break;
    if (dwelt >= ScanOptions::kNameBoundMs) break;
    if (!Write(rds_status) || !ReadResponse(rds_read, kFmRdsStatus)) return false;
    const RdsStatus status = ReadRdsStatus(rds_read);
    if (status.fifo_used == 0) continue;  // nothing new: the blocks are the last group's
    const rds::Group& g = status.group;
    if (g.errors[0] <= kRdsUsableErrors) reading.pi = g.blocks[0];
    if (rds::CarriesStationName(g) && g.errors[1] <= kRdsUsableErrors &&
        g.errors[3] <= kRdsUsableErrors) {
      const size_t segment = rds::StationNameSegment(g);
      const std::array<uint8_t, 2> chars = rds::StationNameChars(g);
      name[2 * segment] = static_cast<char>(chars[0]);
      name[2 * segment + 1] = static_cast<char>(chars[1]);
      segments.set(segment);
    }
  }
  if (segments.all()) reading.ps.assign(name.begin(), name.end());
  return true;
}

}  // namespace tuner
