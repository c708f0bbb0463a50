// Real devices through libftdi1. The device list reads each bridge's string
// descriptors without claiming its interface, so the kernel's ftdi_sio keeps
// every serial port. A device opened by serial number has its first interface
// claimed in the mode that binds ftdi_sio to it again when the device is
// closed; when its open fails after the claim, ftdi_sio is bound to it again
// at once. The line: the caller's settings, no flow control, a 2 ms latency
// timer; received bytes gather in a queue of ours, so that the waiting-byte
// count and the read see the same bytes.
#include "ftd2xx/ftdi_calls.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <libusb.h>
#include <thread>

namespace ftd2xx {
namespace {

constexpr unsigned char LatencyMs = 2;
constexpr size_t QueueLimit = 1 << 16;
constexpr size_t FillLimit = 1 << 13;

class LibFtdi : public FtdiCalls {
  public:
    ftdi_context* New() override { return ftdi_new(); }
    void Free(ftdi_context* ftdi) override { ftdi_free(ftdi); }
    int FindAll(ftdi_context* ftdi, ftdi_device_list** list) override {
        return ftdi_usb_find_all(ftdi, list, 0, 0);
    }
    void ListFree(ftdi_device_list** list) override { ftdi_list_free(list); }
    int GetStrings(ftdi_context* ftdi, libusb_device* dev, char* description, int descLen,
                   char* serial, int serialLen) override {
        return ftdi_usb_get_strings(ftdi, dev, nullptr, 0, description, descLen, serial, serialLen);
    }
    int SetInterface(ftdi_context* ftdi, ftdi_interface interface) override {
        return ftdi_set_interface(ftdi, interface);
    }
    int OpenDev(ftdi_context* ftdi, libusb_device* dev) override {
        return ftdi_usb_open_dev(ftdi, dev);
    }
    int Close(ftdi_context* ftdi) override { return ftdi_usb_close(ftdi); }
    int SetLatencyTimer(ftdi_context* ftdi, unsigned char ms) override {
        return ftdi_set_latency_timer(ftdi, ms);
    }
    int SetFlowCtrl(ftdi_context* ftdi, int flowctrl) override {
        return ftdi_setflowctrl(ftdi, flowctrl);
    }
    int SetBaudrate(ftdi_context* ftdi, int baudrate) override {
        return ftdi_set_baudrate(ftdi, baudrate);
    }
    int SetLineProperty(ftdi_context* ftdi, ftdi_bits_type bits, ftdi_stopbits_type stop,
                        ftdi_parity_type parity) override {
        return ftdi_set_line_property(ftdi, bits, stop, parity);
    }
    int TcioFlush(ftdi_context* ftdi) override { return ftdi_tcioflush(ftdi); }
    int TciFlush(ftdi_context* ftdi) override { return ftdi_tciflush(ftdi); }
    int TcoFlush(ftdi_context* ftdi) override { return ftdi_tcoflush(ftdi); }
    int SetRts(ftdi_context* ftdi, int state) override { return ftdi_setrts(ftdi, state); }
    int SetDtr(ftdi_context* ftdi, int state) override { return ftdi_setdtr(ftdi, state); }
    int ReadData(ftdi_context* ftdi, unsigned char* buf, int size) override {
        return ftdi_read_data(ftdi, buf, size);
    }
    int WriteData(ftdi_context* ftdi, const unsigned char* buf, int size) override {
        return ftdi_write_data(ftdi, buf, size);
    }
    int AttachKernelDriver(libusb_device* dev, int interface) override {
        libusb_device_handle* handle = nullptr;
        int r = libusb_open(dev, &handle);
        if (r < 0) return r;
        r = libusb_attach_kernel_driver(handle, interface);
        libusb_close(handle);
        return r;
    }
};

// One ftdi context, freed with the object.
struct Context {
    FtdiCalls& f;
    ftdi_context* ctx;
    explicit Context(FtdiCalls& calls) : f(calls), ctx(calls.New()) {}
    ~Context() {
        if (ctx) f.Free(ctx);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// The attached bridges, as libftdi1 lists them on the context given.
struct DeviceList {
    FtdiCalls& f;
    ftdi_device_list* head = nullptr;
    int count = -1;
    DeviceList(FtdiCalls& calls, ftdi_context* ctx) : f(calls) {
        if (ctx) count = f.FindAll(ctx, &head);
    }
    ~DeviceList() {
        if (head) f.ListFree(&head);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    libusb_device* At(int index) const {
        ftdi_device_list* p = head;
        for (int i = 0; p && i < index; ++i)
            p = p->next;
        return p ? p->dev : nullptr;
    }
};

// Serial number and description from a listed device's string descriptors,
// read through a context of their own that holds no open device before: the
// library opens the device for the reading and closes it again, without
// claiming an interface.
bool ReadStrings(FtdiCalls& f, libusb_device* dev, std::string& serial, std::string& description) {
    Context probe(f);
    char ser[65] = {}, desc[65] = {};
    if (!probe.ctx || f.GetStrings(probe.ctx, dev, desc, sizeof desc, ser, sizeof ser) < 0)
        return false;
    serial = ser;
    description = desc;
    return true;
}

class FtdiDevice : public Device {
  public:
    FtdiDevice(FtdiCalls& f, std::unique_ptr<Context> context, std::string serial,
               std::string description)
        : f_(f), c_(std::move(context)), serial_(std::move(serial)),
          description_(std::move(description)) {
        c_->ctx->usb_read_timeout = 100;
        c_->ctx->usb_write_timeout = 1000;
        f_.SetLatencyTimer(c_->ctx, LatencyMs);
        f_.SetFlowCtrl(c_->ctx, SIO_DISABLE_FLOW_CTRL);
    }
    // Releasing the interface binds ftdi_sio again (the device was opened in
    // the re-attaching mode); only then is the context freed.
    ~FtdiDevice() override { f_.Close(c_->ctx); }

    bool Info(std::string& serial, std::string& description) override {
        serial = serial_;
        description = description_;
        return true;
    }
    bool SetupQueues(uint32_t rx, uint32_t tx) override { return rx > 0 && tx > 0; }
    bool SetTimeouts(const FTTIMEOUTS& timeouts) override {
        timeouts_ = timeouts;
        return true;
    }
    bool GetState(FTDCB& dcb) override {
        dcb = dcb_;
        return true;
    }
    bool SetState(const FTDCB& dcb) override {
        if (dcb.ByteSize != 7 && dcb.ByteSize != 8) return false;
        ftdi_parity_type parity = NONE;
        switch (dcb.Parity) {
        case 0:
            parity = NONE;
            break;
        case 1:
            parity = ODD;
            break;
        case 2:
            parity = EVEN;
            break;
        case 3:
            parity = MARK;
            break;
        case 4:
            parity = SPACE;
            break;
        default:
            return false;
        }
        ftdi_stopbits_type stop = dcb.StopBits == TWOSTOPBITS ? STOP_BIT_2
                                  : dcb.StopBits == 1         ? STOP_BIT_15
                                                              : STOP_BIT_1;
        if (f_.SetBaudrate(c_->ctx, static_cast<int>(dcb.BaudRate)) < 0) return false;
        if (f_.SetLineProperty(c_->ctx, dcb.ByteSize == 8 ? BITS_8 : BITS_7, stop, parity) < 0)
            return false;
        dcb_ = dcb;
        return true;
    }
    bool Purge(uint32_t flags) override {
        bool rx = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
        bool tx = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
        int r = 0;
        if (rx && tx)
            r = f_.TcioFlush(c_->ctx);
        else if (rx)
            r = f_.TciFlush(c_->ctx);
        else if (tx)
            r = f_.TcoFlush(c_->ctx);
        if (rx) queue_.clear();
        return r >= 0;
    }
    bool Escape(uint32_t function) override {
        switch (function) {
        case SETRTS:
            return f_.SetRts(c_->ctx, 1) >= 0;
        case CLRRTS:
            return f_.SetRts(c_->ctx, 0) >= 0;
        case SETDTR:
            return f_.SetDtr(c_->ctx, 1) >= 0;
        case CLRDTR:
            return f_.SetDtr(c_->ctx, 0) >= 0;
        default:
            return false;
        }
    }
    bool QueueStatus(uint32_t& waiting) override {
        if (!Fill()) return false;
        waiting = static_cast<uint32_t>(queue_.size());
        return true;
    }
    bool Read(uint8_t* buffer, uint32_t toRead, uint32_t& read) override {
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + std::chrono::milliseconds(
                                           timeouts_.ReadTotalTimeoutConstant +
                                           uint64_t{timeouts_.ReadTotalTimeoutMultiplier} * toRead);
        read = 0;
        for (;;) {
            while (read < toRead && !queue_.empty()) {
                buffer[read++] = queue_.front();
                queue_.pop_front();
            }
            if (read == toRead || Clock::now() >= deadline) break;
            if (!Fill()) return read > 0;
            if (queue_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool Write(const uint8_t* buffer, uint32_t toWrite, uint32_t& written) override {
        written = 0;
        while (written < toWrite) {
            int n = f_.WriteData(c_->ctx, buffer + written, static_cast<int>(toWrite - written));
            if (n <= 0) return false;
            written += static_cast<uint32_t>(n);
        }
        return true;
    }
    bool Flush() override { return true; }

  private:
    // Moves everything the device has received into our queue. The library
    // hands the bytes over in pieces of any size, a short piece too when more
    // has come, so reading stops only when a read brings nothing: the tool
    // reads once enough bytes are counted and then purges the rest, so the
    // count must hold the whole of a reply that has come. A unit that never
    // stops sending is read for at most FillLimit bytes a call. A failed read
    // (a time-out, a failed transfer) keeps what came before it for the next
    // call.
    bool Fill() {
        unsigned char chunk[4096];
        for (size_t got = 0; got < FillLimit;) {
            int n = f_.ReadData(c_->ctx, chunk, sizeof chunk);
            if (n < 0) return false;
            if (n == 0) break;
            queue_.insert(queue_.end(), chunk, chunk + n);
            while (queue_.size() > QueueLimit)
                queue_.pop_front();
            got += static_cast<size_t>(n);
        }
        return true;
    }

    FtdiCalls& f_;
    std::unique_ptr<Context> c_;
    std::string serial_;
    std::string description_;
    std::deque<uint8_t> queue_;
    FTTIMEOUTS timeouts_{};
    FTDCB dcb_{};
};

class FtdiBackend : public Backend {
  public:
    explicit FtdiBackend(FtdiCalls& f) : f_(f) {}

    bool Count(uint32_t& count) override {
        Context c(f_);
        DeviceList list(f_, c.ctx);
        if (list.count < 0) return false;
        count = static_cast<uint32_t>(list.count);
        return true;
    }
    // Only the strings are read: the device is not claimed, its serial port
    // stays with the kernel.
    std::unique_ptr<Device> OpenIndex(int index) override {
        Context c(f_);
        DeviceList list(f_, c.ctx);
        libusb_device* dev = list.At(index);
        std::string serial, description;
        if (!dev || !ReadStrings(f_, dev, serial, description)) return nullptr;
        return std::make_unique<InfoDevice>(serial, description);
    }
    std::unique_ptr<Device> OpenSerial(const std::string& serial) override {
        if (serial.empty()) return nullptr;
        auto c = std::make_unique<Context>(f_);
        if (!c->ctx) return nullptr;
        DeviceList list(f_, c->ctx);
        for (int i = 0; i < list.count; ++i) {
            libusb_device* dev = list.At(i);
            std::string ser, description;
            if (!dev || !ReadStrings(f_, dev, ser, description) || ser != serial) continue;
            // The default mode would unbind ftdi_sio and leave it unbound
            // after the tool has closed the device.
            c->ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
            if (f_.SetInterface(c->ctx, INTERFACE_A) < 0) return nullptr;
            if (f_.OpenDev(c->ctx, dev) < 0) {
                // A step after the claim (the reset, the first baud rate)
                // may have failed: the library then closes the device
                // without releasing the interface, and ftdi_sio, taken off
                // at the claim, would stay off until the bridge is
                // replugged. The close has let go of the interface; bind
                // the driver to it again (nothing happens when it is bound).
                f_.AttachKernelDriver(dev, c->ctx->interface);
                return nullptr;
            }
            return std::make_unique<FtdiDevice>(f_, std::move(c), ser, description);
        }
        return nullptr;
    }

  private:
    FtdiCalls& f_;
};

} // namespace

FtdiCalls& LibFtdiCalls() {
    static LibFtdi calls;
    return calls;
}

std::unique_ptr<Backend> MakeFtdiBackend(FtdiCalls& calls) {
    return std::make_unique<FtdiBackend>(calls);
}

std::unique_ptr<Backend> MakeFtdiBackend() {
    return MakeFtdiBackend(LibFtdiCalls());
}

} // namespace ftd2xx
