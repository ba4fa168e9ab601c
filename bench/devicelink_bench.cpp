// Figures of the device link on the simulated board: host CPU time per exchange, the bus time
// of a status read as the USB latency timer sets it, and what the simulated board on the real
// clock (`tunavo --simulate`) adds to the bus model per exchange.
#include <cstdio>

#include "bench_util.h"
#include "devicelink/counter_source.h"
#include "radio_board.h"

namespace {

// RDS status reads as a decoding pass makes them, on a board whose time is `board_time` and a
// program clock counting `counter`: time per exchange on the board's clock, in ms.
double MsPerExchange(sim::SimClock& board_time, devicelink::CounterSource& counter) {
  constexpr int kReads = 30;
  sim::Board board(board_time);
  devicelink::Clock clock(counter);
  devicelink::RecordingErrorSink errors;
  devicelink::Port port(board.driver(), clock, errors);
  tuner::Tuner tuner(port, clock);
  testing_board::StartUp(port, clock);
  tuner.PowerUpFm();
  tuner.SetReferenceClock();
  tuner.EnableRds();
  tuner.FmTuneFreq(8880);
  clock.DelayMs(100);
  const int64_t start = board_time.NowNs();
  const uint64_t exchanges = board.usb().exchanges();
  for (int i = 0; i < kReads; ++i) {
    tuner.TunerReady();
    tuner.FmRdsStatus();
  }
  return static_cast<double>(board_time.NowNs() - start) / 1e6 /
         static_cast<double>(board.usb().exchanges() - exchanges);
}

}  // namespace

int main() {
  std::printf("Device link on the simulated board\n\n");
  {
    testing_board::RadioBoard radio;
    auto& bus = radio.tuner.bus();
    for (int i = 0; i < 6; ++i) radio.tuner.CommandBuffer()[i] = static_cast<uint8_t>(0x12 + i);
    const double write_us = bench::CpuMicrosPerCall(20000, [&] { bus.TunerTransfer(6, 0); });
    const double read_us = bench::CpuMicrosPerCall(20000, [&] { bus.ReadBusByte(1); });
    std::printf("host CPU time per exchange, 197-step write: %8.2f us\n", write_us);
    std::printf("host CPU time per exchange,  20-step read:  %8.2f us\n\n", read_us);
  }
  for (int latency_ms : {1, 2, 16}) {
    testing_board::RadioBoard radio(sim::DefaultBand(), latency_ms);
    radio.tuner.CommandBuffer()[0] = 0x24;
    radio.tuner.CommandBuffer()[1] = 0x00;
    const int64_t before = radio.time.NowNs();
    radio.tuner.bus().TunerTransfer(2, 13);
    const double ms = static_cast<double>(radio.time.NowNs() - before) / 1e6;
    std::printf(
        "simulated bus time of TunerTransfer(2, 13), latency timer %2d ms: %7.2f ms "
        "(17 exchanges)\n",
        latency_ms, ms);
  }
  {
    sim::VirtualClock model;
    std::printf("\nRDS status reads at the default latency timer, per exchange:\n");
    std::printf("  the bus model:                      %.3f ms\n", MsPerExchange(model, model));
    for (int run = 1; run <= 3; ++run) {
      sim::RealTimeClock real;
      devicelink::MonotonicCounter counter;
      std::printf("  the simulated board on the real clock: %.3f ms (run %d)\n",
                  MsPerExchange(real, counter), run);
    }
  }
  return 0;
}
