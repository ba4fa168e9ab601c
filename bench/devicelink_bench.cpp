// Figures of the device link on the simulated board: host CPU time per exchange, and the bus time
// of a status read as the USB latency timer sets it.
#include <cstdio>

#include "bench_util.h"
#include "radio_board.h"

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
  for (int latency_ms : {2, 16}) {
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
  return 0;
}
