#include "tuner/tuner.h"

#include "tuner/command_codes.h"

namespace tuner {

// GET_INT_STATUS with a read count of 1: the status byte lands in ResponseBuffer[0] and its CTS
// bit answers the question. Five exchanges: write phase, read address, two bytes, stop.
// A poll whose exchanges failed says "not ready".
bool Tuner::TunerReady() {
  ++polls_;
  const devicelink::Port::FailureMark mark = bus_.port().Mark();
  buffers_.CommandBuffer[0] = kGetIntStatus;
  bus_.TunerTransfer(1, kIntStatusReadCount);
  if (bus_.port().FailedSince(mark)) return false;
  return (buffers_.ResponseBuffer[0] & kStatusCts) != 0;
}

// On a port that has failed there is nobody to wait for: the wait gives up at once.
void Tuner::WaitTunerReady() {
  if (TunerReady()) return;
  for (int retry = 0; retry < kReadyPollRetries; ++retry) {
    if (bus_.port().failed()) return;
    if (TunerReady()) return;
  }
}

}  // namespace tuner
