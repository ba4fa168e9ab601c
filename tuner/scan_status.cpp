#include "tuner/scan_status.h"

#include "tuner/tuner.h"

namespace tuner {

namespace {
uint16_t Word(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }
}  // namespace

StatusByte ParseStatusByte(uint8_t status) {
  return {(status & kStatusCts) != 0, (status & kStatusErr) != 0, (status & kStatusStcInt) != 0};
}

// RESP1 BLTF (bit 7), AFCRL (bit 1), VALID (bit 0); RESP2-3 frequency; RESP4 RSSI; RESP5 SNR;
// FM: RESP6 multipath.
TuneStatusFields ParseTuneStatus(std::span<const uint8_t, kTuneStatusBytes> read, bool fm) {
  TuneStatusFields t;
  t.status = ParseStatusByte(read[0]);
  t.band_limit = (read[1] & 0x80) != 0;
  t.afc_railed = (read[1] & 0x02) != 0;
  t.valid = (read[1] & 0x01) != 0;
  t.frequency = Word(read[2], read[3]);
  t.rssi_dbuv = read[4];
  t.snr_db = read[5];
  if (fm) t.multipath = read[6];
  return t;
}

// RESP1 interrupt flags; RESP2 soft mute (bit 3), AFCRL (bit 1), VALID (bit 0); RESP3 pilot
// (bit 7) and blend %; RESP4 RSSI; RESP5 SNR; RESP6 multipath; RESP7 offset, signed kHz.
RsqStatusFields ParseRsqStatus(std::span<const uint8_t, kRsqStatusBytes> read, bool fm) {
  RsqStatusFields r;
  r.status = ParseStatusByte(read[0]);
  r.soft_mute = (read[2] & 0x08) != 0;
  r.afc_railed = (read[2] & 0x02) != 0;
  r.valid = (read[2] & 0x01) != 0;
  r.rssi_dbuv = read[4];
  r.snr_db = read[5];
  if (fm) {
    r.pilot = (read[3] & 0x80) != 0;
    r.blend_percent = read[3] & 0x7F;
    r.multipath = read[6];
    r.offset_khz = static_cast<int8_t>(read[7]);
  }
  return r;
}

// RESP1 RDSRECV (bit 0); RESP2 GRPLOST (bit 2), RDSSYNC (bit 0); RESP3 FIFO used; RESP4-11
// blocks A..D, high byte first; RESP12 error levels, A in bits 7-6 .. D in bits 1-0.
RdsStatusFields ParseRdsStatus(std::span<const uint8_t, kRdsStatusBytes> read) {
  RdsStatusFields r;
  r.status = ParseStatusByte(read[0]);
  r.received = (read[1] & 0x01) != 0;
  r.group_lost = (read[2] & 0x04) != 0;
  r.synchronized = (read[2] & 0x01) != 0;
  r.fifo_used = read[3];
  for (size_t b = 0; b < 4; ++b) {
    r.blocks[b] = Word(read[4 + 2 * b], read[5 + 2 * b]);
    r.errors[b] = static_cast<uint8_t>((read[12] >> (6 - 2 * b)) & 0x03);
  }
  return r;
}

}  // namespace tuner
