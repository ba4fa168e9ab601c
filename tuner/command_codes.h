// The chip's command codes and the read counts of its status commands: the bytes only the tuner's
// command set and its band scan put on the bus. Everything above the tuner hears what a command
// did as a typed event (events.h), never its bytes.
#pragma once

#include <cstdint>

namespace tuner {

constexpr uint8_t kPowerUp = 0x01;
constexpr uint8_t kPowerDown = 0x11;
constexpr uint8_t kSetProperty = 0x12;
constexpr uint8_t kGetIntStatus = 0x14;
constexpr uint8_t kFmTuneFreq = 0x20;
constexpr uint8_t kFmSeekStart = 0x21;
constexpr uint8_t kFmTuneStatus = 0x22;
constexpr uint8_t kFmRsqStatus = 0x23;
constexpr uint8_t kFmRdsStatus = 0x24;
constexpr uint8_t kAmTuneFreq = 0x40;
constexpr uint8_t kAmSeekStart = 0x41;
constexpr uint8_t kAmTuneStatus = 0x42;
constexpr uint8_t kAmRsqStatus = 0x43;

// Read counts: a read of count n brings n + 1 bytes.
constexpr uint8_t kIntStatusReadCount = 1;
constexpr uint8_t kTuneStatusReadCount = 8;
constexpr uint8_t kRsqStatusReadCount = 5;
constexpr uint8_t kRdsStatusReadCount = 13;

// Argument bits.
constexpr uint8_t kSeekUpBit = 0x08;      // a seek's first argument: up
constexpr uint8_t kCancelSeekBit = 0x02;  // a tune status's argument: stop a running seek

}  // namespace tuner
