// Figures of the band scan, on virtual time: the pace per channel of an FM band (206 channels)
// and a medium wave band (120 channels) on the simulated board's bus model and on the FT232R
// emulated beneath the program's libftdi driver (its step clock at the bus model's pace and at
// FTDI's own figure, 16 x the baud rate), with USB latency timers of 1, 2 and 16 ms; and what the
// RDS dwell costs on the built-in band. Nothing is asserted. Beside it, bench/remote_bench gives
// the remote scan of the same FM band.
#include <QCoreApplication>
#include <cstdio>
#include <memory>

#include "devicelink/clock.h"
#include "devicelink/error_sink.h"
#include "devicelink/ftdi_driver.h"
#include "devicelink/port.h"
#include "emulated_board.h"
#include "ft232r.h"
#include "radio_board.h"
#include "sim/usb_chip.h"
#include "tuner/band_scan.h"
#include "tuner/tuner.h"

namespace {

constexpr int kLatenciesMs[] = {1, 2, 16};
constexpr double kFmTuneMs = 60;
constexpr double kAmTuneMs = 80;

enum class Board { kBusModel, kEmulatedModelPace, kEmulatedFtdiPace };

const char* BoardName(Board b) {
  switch (b) {
    case Board::kBusModel:
      return "bus model";
    case Board::kEmulatedModelPace:
      return "emulated, 2 x baud";
    case Board::kEmulatedFtdiPace:
      return "emulated, 16 x baud";
  }
  return "";
}

struct Figures {
  double ms_per_channel = 0;
  double ms_per_station = 0;  // channels the chip marked valid
  size_t channels = 0;
  size_t stations = 0;
  size_t names = 0;
  bool stopped = false;
  size_t errors = 0;
};

// The program's device stack on `driver` (whose board keeps `parts.time`): start-up, the band's
// power-up as a band switch does it, then the scan.
Figures Run(ftdi_emulation::BoardParts& parts, devicelink::UsbDriver& driver,
            const tuner::ScanRange& range, bool rds) {
  devicelink::Clock clock(parts.time);
  devicelink::RecordingErrorSink errors;
  devicelink::Port port(driver, clock, errors);
  testing_board::StartUp(port, clock);
  tuner::Tuner tuner(port, clock);
  tuner.PowerDown();
  if (range.band == tuner::Band::kFm) {
    tuner.PowerUpFm();
    tuner.SetReferenceClock();
    tuner.EnableRds();
  } else {
    tuner.PowerUpAm();
    tuner.SetReferenceClock();
  }
  tuner::BandScan scan(tuner.bus(), clock, range, tuner::ScanOptions{.rds_dwell = rds});
  const double start = clock.ElapsedMs();
  while (scan.Next() == tuner::BandScan::Result::kChannel) {
  }
  Figures f;
  const double total = clock.ElapsedMs() - start;
  f.channels = scan.readings().size();
  double station_ms = 0;
  for (const tuner::ChannelReading& r : scan.readings()) {
    if (!r.valid) continue;
    ++f.stations;
    station_ms += r.channel_ms;
    if (!r.ps.empty()) ++f.names;
  }
  f.ms_per_channel = f.channels ? total / static_cast<double>(f.channels) : 0;
  f.ms_per_station = f.stations ? station_ms / static_cast<double>(f.stations) : 0;
  f.stopped = scan.stopped();
  f.errors = errors.messages.size();
  return f;
}

Figures Measure(Board board, int latency_ms, const tuner::ScanRange& range, bool rds) {
  ftdi_emulation::BoardParts parts;
  if (board == Board::kBusModel) {
    sim::UsbChip usb(parts.time, parts.slave);
    usb.SetLatencyTimerMs(latency_ms);
    return Run(parts, usb, range, rds);
  }
  ftdi_emulation::Ft232r ft232r(parts.time, parts.slave);
  if (board == Board::kEmulatedModelPace) {
    ft232r.SetStepClock(1e9 / static_cast<double>(sim::UsbChip::kStepNs));
  }
  devicelink::FtdiDriver driver(parts.time, latency_ms);
  return Run(parts, driver, range, rds);
}

tuner::ScanRange Range(const char* range_text) {
  std::string error;
  return *tuner::ParseScanRange(range_text, error);
}

void Problems(const Figures& f) {
  if (f.stopped) std::printf("  (stopped)");
  if (f.errors > 0) std::printf("  (%zu driver errors)", f.errors);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication application(argc, argv);
  const tuner::ScanRange fm = Range("fm");
  const tuner::ScanRange mw = Range("mw");
  std::printf(
      "Band scan, virtual time, built-in band. Per channel, and as a multiple of the chip's tune\n"
      "time (FM 60 ms, MW 80 ms; the target at 1 ms latency is 1.3 x: 78 / 104 ms).\n\n");
  std::printf(" latency | board               | FM ms/channel |   x  | FM band s | MW ms/channel |   x  | MW band s\n");
  for (int latency_ms : kLatenciesMs) {
    for (Board board : {Board::kBusModel, Board::kEmulatedModelPace, Board::kEmulatedFtdiPace}) {
      const Figures f = Measure(board, latency_ms, fm, false);
      const Figures m = Measure(board, latency_ms, mw, false);
      std::printf("%5d ms | %-19s | %13.1f | %4.2f | %9.1f | %13.1f | %4.2f | %9.1f", latency_ms,
                  BoardName(board), f.ms_per_channel, f.ms_per_channel / kFmTuneMs,
                  f.ms_per_channel * static_cast<double>(f.channels) / 1000, m.ms_per_channel,
                  m.ms_per_channel / kAmTuneMs,
                  m.ms_per_channel * static_cast<double>(m.channels) / 1000);
      Problems(f);
      Problems(m);
      std::printf("\n");
    }
  }

  std::printf(
      "\nRDS dwell on the FM band (bus model): on each valid channel until PI (at most %.0f ms)\n"
      "and the whole name (at most %.0f ms after the tune completed).\n\n",
      tuner::ScanOptions::kPiBoundMs, tuner::ScanOptions::kNameBoundMs);
  std::printf(" latency | band s without | band s with | stations | names | ms a station without | with\n");
  for (int latency_ms : kLatenciesMs) {
    const Figures without = Measure(Board::kBusModel, latency_ms, fm, false);
    const Figures with = Measure(Board::kBusModel, latency_ms, fm, true);
    std::printf("%5d ms | %14.1f | %11.1f | %8zu | %5zu | %20.1f | %6.1f", latency_ms,
                without.ms_per_channel * static_cast<double>(without.channels) / 1000,
                with.ms_per_channel * static_cast<double>(with.channels) / 1000, with.stations,
                with.names, without.ms_per_station, with.ms_per_station);
    Problems(with);
    std::printf("\n");
  }
  return 0;
}
