// The libftdi1 calls of the real-device back-end, behind one interface so that
// tests can put a fake library in place and see which calls and modes the
// back-end uses, without hardware. Built only with libftdi1.
#pragma once

#include "ftd2xx/backend.h"

#include <ftdi.h>
#include <memory>

namespace ftd2xx {

class FtdiCalls {
  public:
    virtual ~FtdiCalls() = default;
    virtual ftdi_context* New() = 0;                                      // ftdi_new
    virtual void Free(ftdi_context* ftdi) = 0;                            // ftdi_free
    virtual int FindAll(ftdi_context* ftdi, ftdi_device_list** list) = 0; // ftdi_usb_find_all, 0:0
    virtual void ListFree(ftdi_device_list** list) = 0;                   // ftdi_list_free
    virtual int GetStrings(ftdi_context* ftdi, libusb_device* dev, char* description, int descLen,
                           char* serial, int serialLen) = 0; // ftdi_usb_get_strings
    virtual int SetInterface(ftdi_context* ftdi,
                             ftdi_interface interface) = 0;          // ftdi_set_interface
    virtual int OpenDev(ftdi_context* ftdi, libusb_device* dev) = 0; // ftdi_usb_open_dev
    virtual int Close(ftdi_context* ftdi) = 0;                       // ftdi_usb_close
    virtual int SetLatencyTimer(ftdi_context* ftdi, unsigned char ms) = 0;
    virtual int SetFlowCtrl(ftdi_context* ftdi, int flowctrl) = 0;
    virtual int SetBaudrate(ftdi_context* ftdi, int baudrate) = 0;
    virtual int SetLineProperty(ftdi_context* ftdi, ftdi_bits_type bits, ftdi_stopbits_type stop,
                                ftdi_parity_type parity) = 0;
    virtual int TcioFlush(ftdi_context* ftdi) = 0;
    virtual int TciFlush(ftdi_context* ftdi) = 0;
    virtual int TcoFlush(ftdi_context* ftdi) = 0;
    virtual int SetRts(ftdi_context* ftdi, int state) = 0;
    virtual int SetDtr(ftdi_context* ftdi, int state) = 0;
    virtual int ReadData(ftdi_context* ftdi, unsigned char* buf, int size) = 0;
    virtual int WriteData(ftdi_context* ftdi, const unsigned char* buf, int size) = 0;
    // libusb_open, libusb_attach_kernel_driver, libusb_close: binds the
    // kernel's driver to an interface that no one holds claimed any more.
    virtual int AttachKernelDriver(libusb_device* dev, int interface) = 0;
};

// The library itself.
FtdiCalls& LibFtdiCalls();

// The real-device back-end over the given calls (MakeFtdiBackend uses the
// library's). The calls must outlive the back-end and every device it opened.
std::unique_ptr<Backend> MakeFtdiBackend(FtdiCalls& calls);

} // namespace ftd2xx
