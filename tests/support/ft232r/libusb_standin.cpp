// libusb's functions as libftdi calls them, answered by the emulated FT232R. Defined in the test
// program, they take the place of libusb's own for libftdi: the dynamic linker looks in the
// program first. Every function libftdi imports is here; those of the asynchronous interface,
// which the program's calls never reach, abort. The bus holds another FTDI product first, then
// each FT232R attached.
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ft232r.h"

using ftdi_emulation::Bystander;
using ftdi_emulation::Ft232r;

// Counts how many times this context was listed; a null context is listed without counting.
struct libusb_context {
  int devices_listed = 0;
};

// One listing of a device: an FT232R (a plug-in after it makes a new device), or the other
// FTDI product.
struct libusb_device {
  // The listing's own reference. libusb_open takes a second one, so a handle outlives
  // libusb_free_device_list(list, 1); Unref deletes at zero.
  int references = 1;
  // The chip's generation when it was listed. After an unplug and plug the chip's generation no
  // longer matches, so calls through this old listing get NO_DEVICE.
  uint64_t generation = 0;
  bool bystander = false;
  // Null for the other FTDI product, whose state lives in the first attached chip.
  Ft232r* chip = nullptr;  // the FT232R listed
};

struct libusb_device_handle {
  libusb_device* device = nullptr;
};

namespace {

// Tolerates null. A device is deleted only when its last reference goes.
void Unref(libusb_device* device) {
  if (device && --device->references == 0) delete device;
}

// Aborts the whole test program with the function's name, so a call into the asynchronous
// interface cannot pass unnoticed.
[[noreturn]] void NotEmulated(const char* name) {
  std::fprintf(stderr, "libusb stand-in: %s is not emulated\n", name);
  std::abort();
}

// Both products share the vendor ID and differ only in product ID and bcdDevice. String indices 1
// to 3 match libusb_get_string_descriptor_ascii.
libusb_device_descriptor DeviceDescriptor(const libusb_device* dev) {
  libusb_device_descriptor d{};
  d.bLength = LIBUSB_DT_DEVICE_SIZE;
  d.bDescriptorType = LIBUSB_DT_DEVICE;
  d.bcdUSB = 0x0200;
  d.bMaxPacketSize0 = 8;
  d.idVendor = Ft232r::kVendorId;
  d.idProduct = dev->bystander ? Bystander::kProductId : Ft232r::kProductId;
  d.bcdDevice = dev->bystander ? Bystander::kBcdDevice : Ft232r::kBcdDevice;
  d.iManufacturer = 1;
  d.iProduct = 2;
  d.iSerialNumber = 3;
  d.bNumConfigurations = 1;
  return d;
}

// The FT232R a handle was opened on (for the other product: the one that holds it).
Ft232r* ChipOf(libusb_device_handle* handle) {
  if (!handle) return nullptr;
  // The other product's handle maps to the first attached chip, which holds its counters.
  if (handle->device->bystander) return Ft232r::Attached();
  // The stored pointer is only compared, never followed, until it is found among the attached
  // chips, so a chip already destroyed yields nullptr.
  const std::vector<Ft232r*>& chips = Ft232r::AllAttached();
  return std::find(chips.begin(), chips.end(), handle->device->chip) != chips.end()
             ? handle->device->chip
             : nullptr;
}

// Non-null only for a handle on the other product while some chip is attached.
Bystander* BystanderOf(libusb_device_handle* handle) {
  Ft232r* chip = Ft232r::Attached();
  return chip && handle && handle->device->bystander ? &chip->bystander() : nullptr;
}

}  // namespace

extern "C" {

// Default visibility keeps these symbols exported from the program, so the dynamic linker can bind
// libftdi's imports to them.
#define STANDIN __attribute__((visibility("default")))

STANDIN int libusb_init(libusb_context** ctx) {
  if (!ctx) return LIBUSB_ERROR_INVALID_PARAM;
  *ctx = new libusb_context;
  // The context count lives on the first attached chip. With none attached nothing is counted.
  if (Ft232r* chip = Ft232r::Attached()) chip->ContextMade();
  return LIBUSB_SUCCESS;
}

STANDIN void libusb_exit(libusb_context* ctx) {
  // Deleting a null context is harmless, but only a real context is uncounted.
  if (Ft232r* chip = Ft232r::Attached(); chip && ctx) chip->ContextGone();
  delete ctx;
}

STANDIN ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
  const std::vector<Ft232r*>& chips = Ft232r::AllAttached();
  // One slot per chip, one for the other product and one null terminator; calloc zeroes them. For
  // example, with two chips and one unplugged: four slots, filled with the other product, the
  // present chip and two nulls; the count is 2.
  auto** devices =
      static_cast<libusb_device**>(std::calloc(chips.size() + 2, sizeof(libusb_device*)));
  if (!devices) return LIBUSB_ERROR_NO_MEM;
  ssize_t count = 0;
  // The other product is listed only while at least one FT232R is attached, and always first.
  if (!chips.empty()) devices[count++] = new libusb_device{1, 0, true, nullptr};
  for (Ft232r* chip : chips) {
    // An unplugged chip is left out of the list but stays registered.
    if (chip->present()) devices[count++] = new libusb_device{1, chip->generation(), false, chip};
  }
  if (ctx) ++ctx->devices_listed;
  *list = devices;
  return count;
}

// Walks to the null terminator that calloc left. With unref_devices zero, the devices stay alive
// for whoever holds them.
STANDIN void libusb_free_device_list(libusb_device** list, int unref_devices) {
  if (!list) return;
  if (unref_devices) {
    for (libusb_device** d = list; *d; ++d) Unref(*d);
  }
  std::free(list);
}

STANDIN libusb_device* libusb_ref_device(libusb_device* dev) {
  ++dev->references;
  return dev;
}

STANDIN void libusb_unref_device(libusb_device* dev) { Unref(dev); }

STANDIN int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
  *desc = DeviceDescriptor(dev);
  return LIBUSB_SUCCESS;
}

// The same configuration is answered for every device, including the other product; only index 0
// exists.
STANDIN int libusb_get_config_descriptor(libusb_device*, uint8_t config_index,
                                         libusb_config_descriptor** config) {
  if (config_index != 0) return LIBUSB_ERROR_NOT_FOUND;
  auto* endpoints = new libusb_endpoint_descriptor[2]{};
  const uint8_t addresses[2] = {Ft232r::kEndpointIn, Ft232r::kEndpointOut};
  for (int i = 0; i < 2; ++i) {
    endpoints[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
    endpoints[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
    endpoints[i].bEndpointAddress = addresses[i];
    endpoints[i].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    endpoints[i].wMaxPacketSize = Ft232r::kPacketSize;
  }
  auto* setting = new libusb_interface_descriptor{};
  setting->bLength = LIBUSB_DT_INTERFACE_SIZE;
  setting->bDescriptorType = LIBUSB_DT_INTERFACE;
  setting->bNumEndpoints = 2;
  setting->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
  setting->bInterfaceSubClass = 0xFF;
  setting->bInterfaceProtocol = 0xFF;
  setting->iInterface = 2;
  setting->endpoint = endpoints;
  auto* interface = new libusb_interface{};
  interface->altsetting = setting;
  interface->num_altsetting = 1;
  auto* c = new libusb_config_descriptor{};
  c->bLength = LIBUSB_DT_CONFIG_SIZE;
  c->bDescriptorType = LIBUSB_DT_CONFIG;
  // The full length of the configuration: 9 + 9 + 2 × 7 = 32 bytes.
  c->wTotalLength = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + 2 * LIBUSB_DT_ENDPOINT_SIZE;
  c->bNumInterfaces = 1;
  c->bConfigurationValue = 1;
  c->bmAttributes = 0xA0;
  c->MaxPower = 45;
  c->interface = interface;
  *config = c;
  return LIBUSB_SUCCESS;
}

// Frees in the reverse order of libusb_get_config_descriptor's allocations, with delete[] for the
// endpoint array made by new[].
STANDIN void libusb_free_config_descriptor(libusb_config_descriptor* config) {
  if (!config) return;
  delete[] config->interface->altsetting->endpoint;
  delete config->interface->altsetting;
  delete config->interface;
  delete config;
}

STANDIN int libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
  // Opening the other product never fails while a chip is attached; it is only counted. An FT232R
  // open goes through the generation and access checks.
  Ft232r* chip = dev->bystander ? Ft232r::Attached() : dev->chip;
  if (!chip) return LIBUSB_ERROR_NO_DEVICE;
  if (dev->bystander) {
    ++chip->bystander().opens;
  } else if (const int result = chip->Open(dev->generation); result != LIBUSB_SUCCESS) {
    return result;
  }
  *dev_handle = new libusb_device_handle{libusb_ref_device(dev)};
  return LIBUSB_SUCCESS;
}

STANDIN void libusb_close(libusb_device_handle* dev_handle) {
  if (!dev_handle) return;
  Ft232r* chip = ChipOf(dev_handle);
  // Only an FT232R handle whose chip is still attached lowers the open-handle count.
  if (chip && !dev_handle->device->bystander) chip->Close();
  Unref(dev_handle->device);
  delete dev_handle;
}

STANDIN int libusb_detach_kernel_driver(libusb_device_handle* dev_handle, int interface_number) {
  Ft232r* chip = ChipOf(dev_handle);
  // Only interface 0 exists.
  if (!chip || interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
  // The other product's detach succeeds every time, even when already detached, and is counted.
  if (Bystander* other = BystanderOf(dev_handle)) {
    ++other->detaches;
    other->kernel_driver_attached = false;
    return LIBUSB_SUCCESS;
  }
  return chip->Detach(dev_handle->device->generation);
}

STANDIN int libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
  return LIBUSB_SUCCESS;
}

STANDIN int libusb_get_configuration(libusb_device_handle*, int* config) {
  *config = 1;
  return LIBUSB_SUCCESS;
}

STANDIN int libusb_set_configuration(libusb_device_handle*, int configuration) {
  return configuration == 1 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

STANDIN int libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
  Ft232r* chip = ChipOf(dev_handle);
  if (!chip || interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
  // Claiming or releasing the other product's interface changes no state.
  if (BystanderOf(dev_handle)) return LIBUSB_SUCCESS;
  return chip->Claim(dev_handle->device->generation);
}

STANDIN int libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
  Ft232r* chip = ChipOf(dev_handle);
  if (!chip || interface_number != 0) return LIBUSB_ERROR_NOT_FOUND;
  if (BystanderOf(dev_handle)) return LIBUSB_SUCCESS;
  return chip->Release(dev_handle->device->generation);
}

STANDIN int libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type,
                                    uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                    unsigned char* data, uint16_t wLength, unsigned int timeout) {
  Ft232r* chip = ChipOf(dev_handle);
  if (!chip) return LIBUSB_ERROR_NO_DEVICE;
  if (Bystander* other = BystanderOf(dev_handle)) {
    ++other->requests;  // it takes every request, as an FT2232H would
    // IN requests get wLength zero bytes and report them all transferred; OUT requests report 0.
    if (request_type & LIBUSB_ENDPOINT_IN) std::memset(data, 0, wLength);
    return request_type & LIBUSB_ENDPOINT_IN ? wLength : 0;
  }
  return chip->Control(dev_handle->device->generation, request_type, bRequest, wValue, wIndex, data,
                       wLength, timeout);
}

STANDIN int libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                                 unsigned char* data, int length, int* transferred,
                                 unsigned int timeout) {
  Ft232r* chip = ChipOf(dev_handle);
  int ignored = 0;
  // The out-parameter may be null. It is zeroed before any failure, so a failed transfer reports
  // nothing moved.
  if (!transferred) transferred = &ignored;
  *transferred = 0;
  if (!chip) return LIBUSB_ERROR_NO_DEVICE;
  if (Bystander* other = BystanderOf(dev_handle)) {
    ++other->requests;  // a serial port: what is written goes out, nothing comes in
    if (endpoint == Ft232r::kEndpointOut) {
      *transferred = length;
    } else if (length >= 2) {
      data[0] = 0x01;
      data[1] = 0x60;
      *transferred = 2;
    }
    return LIBUSB_SUCCESS;
  }
  const uint64_t generation = dev_handle->device->generation;
  // A transfer to a device that is gone fails as such, before the claim is looked at.
  if (chip->present() && generation == chip->generation() && !chip->Claimed(generation)) {
    return LIBUSB_ERROR_IO;
  }
  if (endpoint == Ft232r::kEndpointOut) {
    return chip->BulkOut(generation, data, length, transferred, timeout);
  }
  if (endpoint == Ft232r::kEndpointIn) {
    return chip->BulkIn(generation, data, length, transferred, timeout);
  }
  // Any endpoint but the two in the descriptor.
  return LIBUSB_ERROR_PIPE;
}

// The strings of the descriptor: 1 the maker, 2 the product, 3 the serial number.
STANDIN int libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t index,
                                               unsigned char* data, int length) {
  Ft232r* chip = ChipOf(dev_handle);
  // Checked before the other product's case, so its handle with no chip attached gets
  // INVALID_PARAM.
  if (!chip || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  if (dev_handle->device->bystander) return LIBUSB_ERROR_NOT_SUPPORTED;
  if (!chip->present() || dev_handle->device->generation != chip->generation()) {
    return LIBUSB_ERROR_NO_DEVICE;
  }
  std::string text;
  if (index == 1) text = "FTDI";
  if (index == 2) text = chip->identity.product;
  if (index == 3) text = chip->identity.serial;
  // For an index outside 1 to 3, text stays empty and PIPE is returned here.
  if (index < 1 || index > 3) return LIBUSB_ERROR_PIPE;
  // Truncates to leave room for the terminator and returns the length without it. For example,
  // serial "A10K4735" with length 5 copies 4 bytes, sets data[4] to 0 and returns 4.
  const int n = std::min<int>(length - 1, static_cast<int>(text.size()));
  std::memcpy(data, text.data(), static_cast<size_t>(n));
  data[n] = 0;
  return n;
}

STANDIN uint8_t libusb_get_bus_number(libusb_device* dev) {
  // The other product, with no chip, reports bus 1, address 2.
  return static_cast<uint8_t>(dev->chip ? dev->chip->identity.bus : 1);
}
STANDIN uint8_t libusb_get_device_address(libusb_device* dev) {
  return static_cast<uint8_t>(dev->chip ? dev->chip->identity.address : 2);
}

// The asynchronous interface is never reached by the program's calls, so each of these aborts.
STANDIN libusb_transfer* libusb_alloc_transfer(int) { NotEmulated("libusb_alloc_transfer"); }
STANDIN int libusb_submit_transfer(libusb_transfer*) { NotEmulated("libusb_submit_transfer"); }
STANDIN int libusb_cancel_transfer(libusb_transfer*) { NotEmulated("libusb_cancel_transfer"); }
STANDIN void libusb_free_transfer(libusb_transfer*) { NotEmulated("libusb_free_transfer"); }
STANDIN int libusb_handle_events_timeout(libusb_context*, struct timeval*) {
  NotEmulated("libusb_handle_events_timeout");
}
STANDIN int libusb_handle_events_timeout_completed(libusb_context*, struct timeval*, int*) {
  NotEmulated("libusb_handle_events_timeout_completed");
}

}  // extern "C"
