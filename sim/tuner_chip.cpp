#include "sim/tuner_chip.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace sim {

namespace {

// ---- Properties: number, default, valid values ------------------------------------------------
// A value outside its valid set sets ERR and is not stored; so does a property we do not know.

struct PropertyRule {
  uint16_t number;
  uint16_t default_value;
  bool (*valid)(uint16_t value);
};

constexpr bool IsFmFrequency(uint16_t v) { return v >= kFmLowest10Khz && v <= kFmHighest10Khz; }
constexpr bool IsAmFrequency(uint16_t v) { return v >= kAmLowestKhz && v <= kAmHighestKhz; }

constexpr std::array<PropertyRule, 14> kProperties{{
    {TunerChip::kRefclkFreq, 32768, [](uint16_t v) { return v >= 31130 && v <= 34406; }},
    {TunerChip::kRefclkPrescale, 1, [](uint16_t v) { return v >= 1 && v <= 4095; }},
    {TunerChip::kRxVolume, 63, [](uint16_t v) { return v <= 63; }},
    // Bits 15-8: error thresholds of blocks A..D; bit 0: RDSEN; bits 7-1 reserved (0).
    {TunerChip::kFmRdsConfig, 0, [](uint16_t v) { return (v & 0x00FE) == 0; }},
    {TunerChip::kAmSeekFreqSpacing, 10,
     [](uint16_t v) { return v == 1 || v == 5 || v == 9 || v == 10; }},
    {TunerChip::kFmSeekFreqSpacing, 10, [](uint16_t v) { return v == 5 || v == 10 || v == 20; }},
    {TunerChip::kFmSeekBandBottom, 8750, IsFmFrequency},
    {TunerChip::kFmSeekBandTop, 10790, IsFmFrequency},
    {TunerChip::kAmSeekBandBottom, 520, IsAmFrequency},
    {TunerChip::kAmSeekBandTop, 1710, IsAmFrequency},
    {TunerChip::kFmSeekSnrThreshold, 3, [](uint16_t v) { return v <= 127; }},
    {TunerChip::kFmSeekRssiThreshold, 20, [](uint16_t v) { return v <= 127; }},
    {TunerChip::kAmSeekSnrThreshold, 5, [](uint16_t v) { return v <= 63; }},
    {TunerChip::kAmSeekRssiThreshold, 25, [](uint16_t v) { return v <= 63; }},
}};

std::optional<size_t> PropertyIndex(uint16_t number) {
  for (size_t i = 0; i < kProperties.size(); ++i) {
    if (kProperties[i].number == number) return i;
  }
  return std::nullopt;
}

// ---- Argument bits ----
constexpr uint8_t kPowerUpFunctionMask = 0x0F;
constexpr uint8_t kFunctionFm = 0;
constexpr uint8_t kFunctionAm = 1;
constexpr uint8_t kSeekUp = 0x08;
constexpr uint8_t kSeekWrap = 0x04;
constexpr uint8_t kTuneCancel = 0x02;
constexpr uint8_t kIntAck = 0x01;
constexpr uint8_t kRdsStatusOnly = 0x04;
constexpr uint8_t kRdsEmptyFifo = 0x02;
constexpr uint8_t kFmAntcapMax = 191;

// ---- Signal quality ----
constexpr int kFmMaxTuneErrorKhz = 20;  // beyond this the AFC is at its rail (AFCRL)
constexpr int kAmMaxTuneErrorKhz = 1;
constexpr int kFmSoftMuteSnrDb = 4;
constexpr int kAmSoftMuteSnrDb = 8;
// Stereo blend follows the RSSI: mono at 20 dBµV and below, full stereo from 48 dBµV.
constexpr int kBlendMonoDbuv = 20;
constexpr int kBlendStereoDbuv = 48;
constexpr int kBlendFullPercent = 100;

// ---- Antenna capacitance ----
// FM, automatic: the chip's varactor code falls as the frequency rises and is 0 from 100 MHz up.
constexpr int kFmAntcapZero10Khz = 10000;
constexpr int kFmAntcapUnitsPerStep = 8;
// AM: a ferrite loop of 300 µH tuned to resonance across long and medium wave; code = (C − 7 pF)
// / 95 fF. Short wave does not use the loop: small codes that fall on from the top of MW.
constexpr double kLoopInductanceH = 300e-6;
constexpr double kAntcapOffsetPf = 7.0;
constexpr double kAntcapStepPf = 0.095;
constexpr int kMwTopKhz = 1710;

int64_t TuneNs(Waveband wb) {
  return wb == Waveband::kFm ? TunerChip::kFmTuneNs : TunerChip::kAmTuneNs;
}

uint16_t Word(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }
uint8_t High(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Low(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace

TunerChip::TunerChip(SimClock& clock, Band band, uint64_t seed)
    : clock_(clock), band_(std::move(band)), rds_(band_, seed) {
  Reset();
}

// ---- Bus ----------------------------------------------------------------------------------------

void TunerChip::SetResetLine(bool running) {
  reset_edges_.push_back({clock_.NowNs(), running});
  if (!running) Reset();
  running_ = running;
}

void TunerChip::BeginTransaction() {
  const int64_t now = clock_.NowNs();
  if (bus_log_.size() == kBusLogLength) bus_log_.pop_front();
  bus_log_.push_back({now, now});
}

void TunerChip::EndTransaction() {
  if (!bus_log_.empty()) bus_log_.back().end_ns = clock_.NowNs();
}

void TunerChip::WriteBegin() {
  BeginTransaction();
  write_count_ = 0;
  write_overflow_ = false;
}

bool TunerChip::WriteByte(size_t index, uint8_t value) {
  if (index >= kMaxCommandBytes) {
    write_overflow_ = true;
    return false;
  }
  write_bytes_[index] = value;
  write_count_ = std::max(write_count_, index + 1);
  return true;
}

void TunerChip::WriteEnd() {
  EndTransaction();
  const int64_t now = clock_.NowNs();
  AdvanceTo(now);
  const std::vector<uint8_t> bytes(write_bytes_.begin(), write_bytes_.begin() + write_count_);
  if (write_overflow_) {
    host_mistakes_.push_back({HostMistakeKind::kTooManyBytes, bytes, now});
    return;
  }
  if (bytes.empty()) return;  // the address alone: nothing to do
  if (now < cts_at_ns_) {
    if (bytes[0] == kGetIntStatus) {
      ++polls_while_busy_;
    } else {
      host_mistakes_.push_back({HostMistakeKind::kWriteWhileBusy, bytes, now});
    }
    return;
  }
  Execute(bytes, now);
}

void TunerChip::ReadBegin() {
  BeginTransaction();
  const int64_t now = clock_.NowNs();
  AdvanceTo(now);
  read_busy_ = now < cts_at_ns_;
  read_status_ = read_busy_ ? 0x00 : StatusByte();
}

uint8_t TunerChip::ReadByte(size_t index) {
  if (index == 0) return read_status_;
  if (read_busy_ || index > kResponseBytes) return 0x00;
  return response_[index - 1];
}

void TunerChip::ReadEnd(size_t /*bytes_clocked_out*/) { EndTransaction(); }

uint8_t TunerChip::StatusByte() const {
  return static_cast<uint8_t>(kCts | (err_ ? kErr : 0) | (rds_.interrupt() ? kRdsInt : 0) |
                              (stcint_shown_ ? kStcInt : 0));
}

// ---- Accessors ----------------------------------------------------------------------------------

void TunerChip::CatchUp() { AdvanceTo(clock_.NowNs()); }

ChipPower TunerChip::power() {
  CatchUp();
  return power_;
}

bool TunerChip::busy() {
  CatchUp();
  return clock_.NowNs() < cts_at_ns_;
}

uint16_t TunerChip::frequency() {
  CatchUp();
  return frequency_;
}

bool TunerChip::seeking() {
  CatchUp();
  return seek_.has_value();
}

bool TunerChip::stc() {
  CatchUp();
  return stc_;
}

std::optional<uint16_t> TunerChip::property(uint16_t number) const {
  const auto i = PropertyIndex(number);
  if (!i) return std::nullopt;
  return properties_[*i];
}

size_t TunerChip::rds_fifo_used() {
  CatchUp();
  return rds_.fifo_used();
}

uint16_t TunerChip::Prop(uint16_t number) const { return *property(number); }

// ---- State machine ------------------------------------------------------------------------------

// Power-on and reset state: powered down, properties at their defaults, nothing pending.
void TunerChip::Reset() {
  power_ = ChipPower::kDown;
  StopTuning();
  rds_.Reset();
  properties_.clear();
  for (const PropertyRule& p : kProperties) properties_.push_back(p.default_value);
  cts_at_ns_ = 0;
  err_ = false;
  response_.fill(0);
  frequency_ = 0;
  antcap_ = 0;
  stc_ = false;
  stcint_shown_ = false;
  bltf_ = false;
}

void TunerChip::StopTuning() {
  seek_.reset();
  tune_done_ns_.reset();
  tuned_ = false;
  rds_.Stop();
}

// Runs everything that was due between the last event and `now_ns`, in time order: a tune
// completes or a seek steps on; once tuned, RDS groups arrive.
void TunerChip::AdvanceTo(int64_t now_ns) {
  if (!running_ || power_ == ChipPower::kDown) return;
  if (tune_done_ns_ && *tune_done_ns_ <= now_ns) CompleteTuneOrSeek(*tune_done_ns_, false);
  while (seek_ && seek_next_step_ns_ <= now_ns) {
    const int64_t t = seek_next_step_ns_;
    seek_next_step_ns_ += TuneNs(CurrentWaveband());
    SeekStep(t);
  }
  rds_.AdvanceTo(now_ns);
}

// One seek step: the next channel by the spacing; at the band edge stop there (BLTF), or with
// WRAP go on from the other edge and stop back at the start (BLTF) when nothing was found.
void TunerChip::SeekStep(int64_t t_ns) {
  Seek& s = *seek_;
  int next = frequency_ + (s.up ? s.spacing : -s.spacing);
  if (next > s.top || next < s.bottom) {
    if (!s.wrap) {
      CompleteTuneOrSeek(t_ns, true);
      return;
    }
    next = s.up ? s.bottom : s.top;
    s.wrapped = true;
  }
  if (s.wrapped && (s.up ? next >= s.start : next <= s.start)) {
    frequency_ = static_cast<uint16_t>(s.start);
    CompleteTuneOrSeek(t_ns, true);
    return;
  }
  frequency_ = static_cast<uint16_t>(next);
  if (Valid(Measure(t_ns))) CompleteTuneOrSeek(t_ns, false);
}

void TunerChip::CompleteTuneOrSeek(int64_t t_ns, bool band_limit) {
  seek_.reset();
  tune_done_ns_.reset();
  bltf_ = band_limit;
  stc_ = true;
  tuned_ = true;
  UpdateRdsFlow(t_ns);
}

// The RDS receiver hears the station the chip is tuned to in FM (RDS flows only on a station's
// centre), from `t_ns` on.
void TunerChip::UpdateRdsFlow(int64_t t_ns) {
  const bool heard = running_ && tuned_ && power_ == ChipPower::kFm;
  const int station = heard ? StationAt(band_, Waveband::kFm, frequency_) : -1;
  rds_.Listen(station, Measure(t_ns).snr_db, Prop(kFmRdsConfig), t_ns);
}

// ---- Measurements -------------------------------------------------------------------------------

Waveband TunerChip::CurrentWaveband() const {
  return power_ == ChipPower::kAm ? Waveband::kAm : Waveband::kFm;
}

Reception TunerChip::Measure() const { return Measure(clock_.NowNs()); }

Reception TunerChip::Measure(int64_t t_ns) const {
  if (frequency_ == 0) return Reception{};
  return Receive(band_, CurrentWaveband(), frequency_, t_ns);
}

bool TunerChip::Valid(const Reception& r) const {
  const bool fm = CurrentWaveband() == Waveband::kFm;
  return r.rssi_dbuv >= Prop(fm ? kFmSeekRssiThreshold : kAmSeekRssiThreshold) &&
         r.snr_db >= Prop(fm ? kFmSeekSnrThreshold : kAmSeekSnrThreshold);
}

bool TunerChip::AfcRailed(const Reception& r) const {
  const int limit = CurrentWaveband() == Waveband::kFm ? kFmMaxTuneErrorKhz : kAmMaxTuneErrorKhz;
  return r.station >= 0 && std::abs(r.offset_khz) > limit;
}

uint16_t TunerChip::AntennaCapacitance() const {
  if (antcap_ != 0) return antcap_;
  if (frequency_ == 0) return 0;
  if (CurrentWaveband() == Waveband::kFm) {
    return static_cast<uint16_t>(std::clamp(
        (kFmAntcapZero10Khz - frequency_) / kFmAntcapUnitsPerStep, 0, int{kFmAntcapMax}));
  }
  auto loop_code = [](double khz) {
    const double omega = 2.0 * std::numbers::pi * khz * 1e3;
    const double pf = 1e12 / (omega * omega * kLoopInductanceH);
    return std::max(0.0, std::round((pf - kAntcapOffsetPf) / kAntcapStepPf));
  };
  if (frequency_ <= kMwTopKhz)
    return static_cast<uint16_t>(std::min(loop_code(frequency_), 65535.0));
  return static_cast<uint16_t>(std::round(loop_code(kMwTopKhz) * kMwTopKhz / frequency_));
}

// ---- Commands -----------------------------------------------------------------------------------

void TunerChip::Execute(const std::vector<uint8_t>& bytes, int64_t now_ns) {
  CommandBytes c{};  // missing trailing arguments are 0
  std::copy(bytes.begin(), bytes.end(), c.begin());
  response_.fill(0);
  int64_t cts_ns = kCommandNs;
  bool ok = false;
  if (power_ == ChipPower::kDown && c[0] != kPowerUp) {
    ok = false;  // only POWER_UP is accepted while powered down
  } else {
    switch (c[0]) {
      case kPowerUp:
        ok = PowerUp(c);
        if (ok) cts_ns = kPowerUpNs;
        break;
      case kPowerDown:
        ok = PowerDown();
        break;
      case kSetProperty:
        ok = SetProperty(c, now_ns);
        if (ok) cts_ns = kSetPropertyNs;
        break;
      case kGetIntStatus:
        ok = GetIntStatus();
        break;
      case kFmTuneFreq:
        ok = TuneFreq(Waveband::kFm, c, now_ns);
        break;
      case kAmTuneFreq:
        ok = TuneFreq(Waveband::kAm, c, now_ns);
        break;
      case kFmSeekStart:
        ok = SeekStart(Waveband::kFm, c, now_ns);
        break;
      case kAmSeekStart:
        ok = SeekStart(Waveband::kAm, c, now_ns);
        break;
      case kFmTuneStatus:
        ok = TuneStatus(Waveband::kFm, c, now_ns);
        break;
      case kAmTuneStatus:
        ok = TuneStatus(Waveband::kAm, c, now_ns);
        break;
      case kFmRsqStatus:
        ok = RsqStatus(Waveband::kFm);
        break;
      case kAmRsqStatus:
        ok = RsqStatus(Waveband::kAm);
        break;
      case kFmRdsStatus:
        ok = RdsStatus(c);
        break;
      default:
        ok = false;
        break;
    }
  }
  if (!ok) response_.fill(0);
  err_ = !ok;
  cts_at_ns_ = now_ns + cts_ns;
  command_log_.push_back({bytes, now_ns, !ok});
}

// POWER_UP: ARG1 bits 3..0 the function (0 FM, 1 AM). Accepted only while powered down; the
// properties return to their defaults.
bool TunerChip::PowerUp(const CommandBytes& c) {
  if (power_ != ChipPower::kDown) return false;
  const uint8_t function = c[1] & kPowerUpFunctionMask;
  if (function != kFunctionFm && function != kFunctionAm) return false;
  Reset();
  power_ = function == kFunctionFm ? ChipPower::kFm : ChipPower::kAm;
  return true;
}

bool TunerChip::PowerDown() {
  StopTuning();
  rds_.EmptyFifo();
  power_ = ChipPower::kDown;
  frequency_ = 0;
  stc_ = false;
  stcint_shown_ = false;
  bltf_ = false;
  return true;
}

// SET_PROPERTY: 0x00, property high, low, value high, low.
bool TunerChip::SetProperty(const CommandBytes& c, int64_t now_ns) {
  if (c[1] != 0x00) return false;
  const auto i = PropertyIndex(Word(c[2], c[3]));
  const uint16_t value = Word(c[4], c[5]);
  if (!i || !kProperties[*i].valid(value)) return false;
  properties_[*i] = value;
  UpdateRdsFlow(now_ns);
  return true;
}

// GET_INT_STATUS: the status byte's STCINT takes the state of the seek/tune complete flag.
bool TunerChip::GetIntStatus() {
  stcint_shown_ = stc_;
  return true;
}

// FM_TUNE_FREQ: flags, frequency high, low (10 kHz), ANTCAP 0..191.
// AM_TUNE_FREQ: flags, frequency high, low (kHz), ANTCAP high, low.
bool TunerChip::TuneFreq(Waveband wb, const CommandBytes& c, int64_t now_ns) {
  if (CurrentWaveband() != wb) return false;
  const uint16_t f = Word(c[2], c[3]);
  uint16_t antcap = 0;
  if (wb == Waveband::kFm) {
    if (!IsFmFrequency(f) || c[4] > kFmAntcapMax) return false;
    antcap = c[4];
  } else {
    if (!IsAmFrequency(f)) return false;
    antcap = Word(c[4], c[5]);
  }
  StopTuning();
  rds_.EmptyFifo();
  frequency_ = f;
  antcap_ = antcap;
  stc_ = false;
  bltf_ = false;
  tune_done_ns_ = now_ns + TuneNs(wb);
  return true;
}

// FM_SEEK_START / AM_SEEK_START: ARG1 bit 3 SEEKUP, bit 2 WRAP; the other bits are ignored. The
// seek runs between the seek band properties; from a frequency outside them it runs over the
// chip's whole range of the band. Before any tune it starts from the band edge it moves away from.
bool TunerChip::SeekStart(Waveband wb, const CommandBytes& c, int64_t now_ns) {
  if (CurrentWaveband() != wb) return false;
  const bool fm = wb == Waveband::kFm;
  Seek s;
  s.up = (c[1] & kSeekUp) != 0;
  s.wrap = (c[1] & kSeekWrap) != 0;
  s.spacing = Prop(fm ? kFmSeekFreqSpacing : kAmSeekFreqSpacing);
  s.bottom = Prop(fm ? kFmSeekBandBottom : kAmSeekBandBottom);
  s.top = Prop(fm ? kFmSeekBandTop : kAmSeekBandTop);
  if (s.bottom > s.top) return false;
  StopTuning();
  rds_.EmptyFifo();
  if (frequency_ == 0) frequency_ = static_cast<uint16_t>(s.up ? s.bottom : s.top);
  if (frequency_ < s.bottom || frequency_ > s.top) {
    s.bottom = fm ? kFmLowest10Khz : kAmLowestKhz;
    s.top = fm ? kFmHighest10Khz : kAmHighestKhz;
  }
  s.start = frequency_;
  seek_ = s;
  seek_next_step_ns_ = now_ns + TuneNs(wb);
  antcap_ = 0;
  stc_ = false;
  bltf_ = false;
  return true;
}

// FM_TUNE_STATUS / AM_TUNE_STATUS: ARG1 bit 1 CANCEL (stop a running seek where it is), bit 0
// INTACK (clear STC).
// FM: RESP1 BLTF/AFCRL/VALID, RESP2-3 frequency, RESP4 RSSI, RESP5 SNR, RESP6 multipath, RESP7
// antenna capacitor. AM: the same up to RESP5, then RESP6-7 the antenna capacitance code.
bool TunerChip::TuneStatus(Waveband wb, const CommandBytes& c, int64_t now_ns) {
  if (CurrentWaveband() != wb) return false;
  if ((c[1] & kTuneCancel) != 0 && seek_) CompleteTuneOrSeek(now_ns, false);
  if ((c[1] & kIntAck) != 0) stc_ = false;
  const Reception r = Measure();
  response_[0] =
      static_cast<uint8_t>((bltf_ ? 0x80 : 0) | (AfcRailed(r) ? 0x02 : 0) | (Valid(r) ? 0x01 : 0));
  response_[1] = High(frequency_);
  response_[2] = Low(frequency_);
  response_[3] = r.rssi_dbuv;
  response_[4] = r.snr_db;
  const uint16_t antcap = AntennaCapacitance();
  if (wb == Waveband::kFm) {
    response_[5] = 0;  // multipath: none on the simulated band
    response_[6] = Low(antcap);
  } else {
    response_[5] = High(antcap);
    response_[6] = Low(antcap);
  }
  return true;
}

// FM_RSQ_STATUS: RESP1 interrupt flags, RESP2 soft mute/AFCRL/VALID, RESP3 pilot and stereo
// blend %, RESP4 RSSI, RESP5 SNR, RESP6 multipath, RESP7 frequency offset (signed kHz).
// AM_RSQ_STATUS: RESP1, RESP2 as FM, RESP3 reserved, RESP4 RSSI, RESP5 SNR.
// No RSQ interrupt source is enabled, so the flags stay 0 and INTACK has nothing to clear.
bool TunerChip::RsqStatus(Waveband wb) {
  if (CurrentWaveband() != wb) return false;
  const Reception r = Measure();
  const bool fm = wb == Waveband::kFm;
  const int soft_mute_snr = fm ? kFmSoftMuteSnrDb : kAmSoftMuteSnrDb;
  response_[0] = 0;
  response_[1] = static_cast<uint8_t>((r.snr_db < soft_mute_snr ? 0x08 : 0) |
                                      (AfcRailed(r) ? 0x02 : 0) | (Valid(r) ? 0x01 : 0));
  response_[3] = r.rssi_dbuv;
  response_[4] = r.snr_db;
  if (fm) {
    const bool pilot =
        r.station >= 0 && band_.stations[r.station].stereo && r.rssi_dbuv >= kBlendMonoDbuv;
    const int blend =
        pilot ? std::min(kBlendFullPercent, (r.rssi_dbuv - kBlendMonoDbuv) * kBlendFullPercent /
                                                (kBlendStereoDbuv - kBlendMonoDbuv))
              : 0;
    response_[2] = static_cast<uint8_t>((pilot ? 0x80 : 0) | blend);
    response_[5] = 0;  // multipath
    response_[6] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(r.offset_khz, -128, 127)));
  }
  return true;
}

// FM_RDS_STATUS: ARG1 bit 2 STATUSONLY (leave the group in the FIFO), bit 1 MTFIFO (empty the
// FIFO first), bit 0 INTACK. RESP1 RDSRECV (SYNCLOST/SYNCFOUND are not modelled), RESP2 GRPLOST
// and RDSSYNC, RESP3 RDSFIFOUSED counting the group returned (0: the FIFO was empty and the block
// bytes are those of the group returned last), RESP4-11 blocks A..D, RESP12 error levels.
bool TunerChip::RdsStatus(const CommandBytes& c) {
  if (CurrentWaveband() != Waveband::kFm) return false;
  const RdsReceiver::Status s =
      rds_.Read((c[1] & kRdsEmptyFifo) != 0, (c[1] & kIntAck) != 0, (c[1] & kRdsStatusOnly) != 0);
  response_[0] = s.received ? 0x01 : 0;
  response_[1] = static_cast<uint8_t>((s.group_lost ? 0x04 : 0) | (s.synchronized ? 0x01 : 0));
  response_[2] = static_cast<uint8_t>(s.fifo_used);
  for (size_t b = 0; b < 4; ++b) {
    response_[3 + 2 * b] = High(s.group.blocks[b]);
    response_[4 + 2 * b] = Low(s.group.blocks[b]);
  }
  response_[11] = static_cast<uint8_t>(s.group.errors[0] << 6 | s.group.errors[1] << 4 |
                                       s.group.errors[2] << 2 | s.group.errors[3]);
  return true;
}

}  // namespace sim
