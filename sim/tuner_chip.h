// The simulated Si4735 tuner chip behind the I2C slave of the simulated board.
//
// A state machine fed with whole bus transactions: a write is one command, a read returns the
// status byte and the last command's response. It keeps time on the board's clock and reads it
// lazily: on every bus event it first brings itself up to the clock's present (a pending power-up
// ends, a tune completes, a seek steps on, RDS groups arrive). It never waits.
//
// It models power and reset, CTS timing, the ERR bit, the properties the program uses, tune and
// seek over a band of stations with STC timing, signal quality and the antenna capacitance. Its
// RDS receiver (the groups, their errors and the FIFO) is a part of its own that the chip feeds
// with the station it hears and the time. It is a second implementation of the chip, written from
// the chip's documentation and sharing no code with the driver it checks. Where the documentation
// is silent it chooses a plausible behaviour that shows up host mistakes: a command written while
// the chip is busy, or more than eight bytes written, is ignored and logged (a readiness poll
// written while busy is ignored too, and counted apart).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/history.h"
#include "sim/i2c_device.h"
#include "sim/rds_receiver.h"
#include "sim/sim_clock.h"
#include "sim/stations.h"

namespace sim {

// A command the chip accepted (not busy, at most eight bytes), with the time it arrived.
struct ChipCommand {
  std::vector<uint8_t> bytes;
  int64_t time_ns = 0;
  bool error = false;  // the command set ERR (invalid command, argument or state)
};

// Host mistakes: commands the chip ignores because of the way they were written.
enum class HostMistakeKind {
  kWriteWhileBusy,  // a command other than GET_INT_STATUS written while CTS was 0
  kTooManyBytes,    // more than eight bytes in one write: the extra bytes NACKed, command ignored
};

struct HostMistake {
  HostMistakeKind kind;
  std::vector<uint8_t> bytes;  // what was written (at most the eight bytes the chip took)
  int64_t time_ns = 0;
};

enum class ChipPower { kDown, kFm, kAm };

// A change of the reset line, as the chip saw it.
struct ResetEdge {
  int64_t time_ns = 0;
  bool running = false;  // false: the line went low (held in reset); true: released
};

// One bus transaction addressed to the chip, a command written or a response read: from the
// address to the STOP. Between transactions the bus is idle.
struct BusTransaction {
  int64_t begin_ns = 0;
  int64_t end_ns = 0;
};

class TunerChip final : public I2cDevice {
 public:
  static constexpr uint8_t kAddress = 0x11;
  static constexpr uint64_t kDefaultSeed = 0x5134735;
  static constexpr size_t kMaxCommandBytes = 8;
  static constexpr size_t kResponseBytes = 16;
  static constexpr size_t kRdsFifoGroups = RdsReceiver::kFifoGroups;
  // The records kept for tests hold the latest entries only, so that a board left running for
  // days holds no more than these.
  static constexpr size_t kBusLogLength = 4096;      // transactions
  static constexpr size_t kCommandLogLength = 4096;  // accepted commands: some six minutes of RDS
  static constexpr size_t kHostMistakeLogLength = 256;
  static constexpr size_t kResetEdgeLogLength = 256;

  // Times from a command to CTS, and from a tune or a seek step to its completion.
  static constexpr int64_t kPowerUpNs = 110'000'000;
  static constexpr int64_t kSetPropertyNs = 10'000'000;
  static constexpr int64_t kCommandNs = 300'000;
  static constexpr int64_t kFmTuneNs = 60'000'000;
  static constexpr int64_t kAmTuneNs = 80'000'000;

  // Command codes.
  static constexpr uint8_t kPowerUp = 0x01;
  static constexpr uint8_t kPowerDown = 0x11;
  static constexpr uint8_t kSetProperty = 0x12;
  static constexpr uint8_t kGetIntStatus = 0x14;
  static constexpr uint8_t kFmTuneFreq = 0x20;
  static constexpr uint8_t kFmSeekStart = 0x21;
  static constexpr uint8_t kFmTuneStatus = 0x22;
  static constexpr uint8_t kFmRsqStatus = 0x23;
  static constexpr uint8_t kFmRdsStatus = 0x24;
  static constexpr uint8_t kAmTuneFreq = 0x40;
  static constexpr uint8_t kAmSeekStart = 0x41;
  static constexpr uint8_t kAmTuneStatus = 0x42;
  static constexpr uint8_t kAmRsqStatus = 0x43;

  // Status byte bits.
  static constexpr uint8_t kCts = 0x80;
  static constexpr uint8_t kErr = 0x40;
  static constexpr uint8_t kRsqInt = 0x08;
  static constexpr uint8_t kRdsInt = 0x04;
  static constexpr uint8_t kStcInt = 0x01;

  // Properties.
  static constexpr uint16_t kRefclkFreq = 0x0201;
  static constexpr uint16_t kRefclkPrescale = 0x0202;
  static constexpr uint16_t kFmSeekBandBottom = 0x1400;
  static constexpr uint16_t kFmSeekBandTop = 0x1401;
  static constexpr uint16_t kFmSeekFreqSpacing = 0x1402;
  static constexpr uint16_t kFmSeekSnrThreshold = 0x1403;
  static constexpr uint16_t kFmSeekRssiThreshold = 0x1404;
  static constexpr uint16_t kFmRdsConfig = 0x1502;
  static constexpr uint16_t kAmSeekBandBottom = 0x3400;
  static constexpr uint16_t kAmSeekBandTop = 0x3401;
  static constexpr uint16_t kAmSeekFreqSpacing = 0x3402;
  static constexpr uint16_t kAmSeekSnrThreshold = 0x3403;
  static constexpr uint16_t kAmSeekRssiThreshold = 0x3404;
  static constexpr uint16_t kRxVolume = 0x4000;

  TunerChip(SimClock& clock, Band band, uint64_t seed = kDefaultSeed);

  // I2cDevice.
  uint8_t Address() const override { return kAddress; }
  bool Answers() const override { return running_; }
  void SetResetLine(bool running) override;
  void WriteBegin() override;
  bool WriteByte(size_t index, uint8_t value) override;
  void WriteEnd() override;
  void ReadBegin() override;
  uint8_t ReadByte(size_t index) override;
  void ReadEnd(size_t bytes_clocked_out) override;

  // For tests and the board. The accessors of changing state first bring the model up to the
  // clock's present.
  void CatchUp();
  ChipPower power();
  bool in_reset() const { return !running_; }
  bool busy();           // CTS is 0
  uint16_t frequency();  // tuned frequency, or where a running seek has got to
  bool seeking();
  bool stc();  // seek/tune complete, before GET_INT_STATUS shows it
  std::optional<uint16_t> property(uint16_t number) const;  // nullopt: not a property we know
  size_t rds_fifo_used();
  // The generator of block errors. Same seed, same commands at the same times: same groups.
  void set_seed(uint64_t seed) { rds_.set_seed(seed); }
  const Band& band() const { return band_; }

  // Host mistakes since the chip was made; the log keeps the latest, numbered from the first.
  size_t host_mistakes() const { return host_mistakes_.size(); }
  const History<HostMistake>& host_mistake_log() const { return host_mistakes_; }
  // GET_INT_STATUS written while CTS was 0: a readiness poll that asks while the chip works. The
  // chip ignores it like any command written then, and the status read that follows shows it
  // busy; no command is lost, so it is counted here and not as a host mistake.
  size_t polls_while_busy() const { return polls_while_busy_; }
  // Accepted commands and reset line changes, numbered from the first since the chip was made;
  // the latest are kept.
  const History<ChipCommand>& command_log() const { return command_log_; }
  const History<ResetEdge>& reset_edges() const { return reset_edges_; }
  // The latest transactions, oldest first.
  const std::deque<BusTransaction>& bus_log() const { return bus_log_; }
  // Since the chip was made: RDS groups that passed the error thresholds, and those of them that
  // found the FIFO full and were lost.
  int64_t rds_groups_kept() const { return rds_.groups_kept(); }
  int64_t rds_groups_overflowed() const { return rds_.groups_overflowed(); }

 private:
  struct Seek {
    bool up = true;
    bool wrap = false;
    bool wrapped = false;
    int start = 0;
    int spacing = 0;
    int bottom = 0;
    int top = 0;
  };

  // ---- State machine ----
  void BeginTransaction();
  void EndTransaction();
  void Reset();
  void AdvanceTo(int64_t now_ns);
  void SeekStep(int64_t t_ns);
  void CompleteTuneOrSeek(int64_t t_ns, bool band_limit);
  void StopTuning();
  void UpdateRdsFlow(int64_t t_ns);
  uint8_t StatusByte() const;

  // ---- Commands: each returns false for ERR and may fill `response_` ----
  // The command byte and its arguments; arguments the host did not send are 0.
  using CommandBytes = std::array<uint8_t, kMaxCommandBytes>;
  void Execute(const std::vector<uint8_t>& bytes, int64_t now_ns);
  bool PowerUp(const CommandBytes& c);
  bool PowerDown();
  bool SetProperty(const CommandBytes& c, int64_t now_ns);
  bool GetIntStatus();
  bool TuneFreq(Waveband wb, const CommandBytes& c, int64_t now_ns);
  bool SeekStart(Waveband wb, const CommandBytes& c, int64_t now_ns);
  bool TuneStatus(Waveband wb, const CommandBytes& c, int64_t now_ns);
  bool RsqStatus(Waveband wb);
  bool RdsStatus(const CommandBytes& c);

  // ---- Measurements ----
  Waveband CurrentWaveband() const;
  // What the receiver hears on the channel tuned, now or at `t_ns`.
  Reception Measure() const;
  Reception Measure(int64_t t_ns) const;
  bool Valid(const Reception& r) const;
  bool AfcRailed(const Reception& r) const;
  uint16_t AntennaCapacitance() const;
  uint16_t Prop(uint16_t number) const;

  SimClock& clock_;
  Band band_;
  RdsReceiver rds_;

  // Bus and power.
  bool running_ = true;
  ChipPower power_ = ChipPower::kDown;
  int64_t cts_at_ns_ = 0;  // CTS is 0 until then
  bool err_ = false;
  std::array<uint8_t, kResponseBytes> response_{};
  std::array<uint8_t, kMaxCommandBytes> write_bytes_{};
  size_t write_count_ = 0;
  bool write_overflow_ = false;
  bool read_busy_ = false;   // the read in progress began while CTS was 0
  uint8_t read_status_ = 0;  // the status byte of the read in progress

  // Properties, in the order of the table in the .cpp.
  std::vector<uint16_t> properties_;

  // Tuning.
  uint16_t frequency_ = 0;
  uint16_t antcap_ = 0;                  // from the tune command; 0 = automatic
  std::optional<int64_t> tune_done_ns_;  // a tune is running and completes then
  std::optional<Seek> seek_;
  int64_t seek_next_step_ns_ = 0;
  bool tuned_ = false;  // a tune or seek has completed on `frequency_`
  bool stc_ = false;
  bool stcint_shown_ = false;
  bool bltf_ = false;

  History<ChipCommand> command_log_{kCommandLogLength};
  History<ResetEdge> reset_edges_{kResetEdgeLogLength};
  std::deque<BusTransaction> bus_log_;
  History<HostMistake> host_mistakes_{kHostMistakeLogLength};
  size_t polls_while_busy_ = 0;
};

}  // namespace sim
