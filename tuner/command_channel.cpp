#include "tuner/tuner.h"

namespace tuner {

// GET_INT_STATUS with a read count of 1: the status byte lands in ResponseBuffer[0] and its CTS
// bit answers the question. Five exchanges: write phase, read address, two bytes, stop.
bool Tuner::TunerReady() {
  ++polls_;
  buffers_.CommandBuffer[0] = kGetIntStatus;
  bus_.TunerTransfer(1, kIntStatusReadCount);
  return (buffers_.ResponseBuffer[0] & kStatusCts) != 0;
}

void Tuner::WaitTunerReady() {
  if (TunerReady()) return;
  for (int retry = 0; retry < kReadyPollRetries; ++retry) {
    if (TunerReady()) return;
  }
}

}  // namespace tuner
