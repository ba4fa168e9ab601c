// The USB driver calls of the board's FTDI chip behind one interface.
// Every call returns the status code a D2XX driver returns: 0 for success, 1..18 for the errors
// listed in PortStatusCode. The port above it is the same for the real and the simulated board.
#pragma once

#include <cstdint>
#include <string>

namespace devicelink {

// D2XX status codes.
enum PortStatusCode : uint32_t {
  kStatusOk = 0,
  kStatusInvalidHandle = 1,
  kStatusDeviceNotFound = 2,
  kStatusDeviceNotOpened = 3,
  kStatusIoError = 4,
  kStatusInsufficientResources = 5,
  kStatusInvalidParameter = 6,
  kStatusInvalidBaudRate = 7,
  kStatusNotOpenedForErase = 8,
  kStatusNotOpenedForWrite = 9,
  kStatusFailedToWrite = 10,
  kStatusInvalidArgs = 16,
  kStatusNotSupported = 17,
  kStatusOtherError = 18,
};

// The FTDI chip's latency timer: how long it holds back samples that do not fill a USB packet
// before it sends them, and so most of what a small exchange costs. At 1 ms a six-group RDS pass
// fits its 500 ms with room to spare; the chip and libftdi take 1 to 255.
inline constexpr int kDefaultLatencyTimerMs = 1;
inline constexpr int kMinLatencyTimerMs = 1;
inline constexpr int kMaxLatencyTimerMs = 255;

// A driver handle; 0 is never the handle of an open device.
using DriverHandle = uint32_t;

class UsbDriver {
 public:
  virtual ~UsbDriver() = default;
  // Opens device number `device_number`; on success stores its handle.
  virtual uint32_t Open(int32_t device_number, DriverHandle& handle) = 0;
  virtual uint32_t Close(DriverHandle handle) = 0;
  // mask bit 1 makes the pin an output; mode 4 is synchronous bit-bang.
  virtual uint32_t SetBitMode(DriverHandle handle, uint8_t mask, uint8_t mode) = 0;
  virtual uint32_t SetBaudRate(DriverHandle handle, int32_t rate) = 0;
  virtual uint32_t Write(DriverHandle handle, const uint8_t* data, uint32_t count,
                         uint32_t& written) = 0;
  // Returns when `count` samples are in, or fails (status 4 when the read deadline passes).
  virtual uint32_t Read(DriverHandle handle, uint8_t* data, uint32_t count, uint32_t& read) = 0;
  // Throws away every step byte not yet clocked out and every sample not yet read, in the chip
  // and in the driver, so that the next read brings only the samples of the next write.
  virtual uint32_t Purge(DriverHandle handle) = 0;

  // What the user can do about the failure of the last call, where the driver knows more than
  // its status code says (the board is there but may not be opened, or another program holds
  // it); empty otherwise.
  virtual std::string FailureAdvice() const { return {}; }
  // A condition of the open device the user should know of although every call succeeds (a
  // setting the chip refused); empty when there is none.
  virtual std::string Notice() const { return {}; }
};

}  // namespace devicelink
