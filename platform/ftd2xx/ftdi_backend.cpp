// Real devices through libftdi1: list by serial number, open by exact serial
// number, 1,000,000 baud 8N2 without flow control, a 2 ms latency timer, and
// a receive queue of our own so that the waiting-byte count and the read see
// the same bytes.
#include "ftd2xx/backend.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <ftdi.h>
#include <libusb.h>
#include <thread>

namespace ftd2xx {
namespace {

constexpr unsigned char LatencyMs = 2;
constexpr size_t QueueLimit = 1 << 16;

struct Context {
    ftdi_context* ctx = ftdi_new();
    ~Context() {
        if (ctx) ftdi_free(ctx);
    }
};

struct DeviceList {
    ftdi_device_list* head = nullptr;
    int count = -1;
    explicit DeviceList(ftdi_context* ctx) {
        count = ctx ? ftdi_usb_find_all(ctx, &head, 0, 0) : -1;
    }
    ~DeviceList() {
        if (head) ftdi_list_free(&head);
    }
    libusb_device* At(int index) const {
        ftdi_device_list* p = head;
        for (int i = 0; p && i < index; ++i)
            p = p->next;
        return p ? p->dev : nullptr;
    }
};

class FtdiDevice : public Device {
  public:
    explicit FtdiDevice(std::unique_ptr<Context> context) : c_(std::move(context)) {
        c_->ctx->usb_read_timeout = 100;
        c_->ctx->usb_write_timeout = 1000;
        ftdi_set_latency_timer(c_->ctx, LatencyMs);
        ftdi_setflowctrl(c_->ctx, SIO_DISABLE_FLOW_CTRL);
    }
    ~FtdiDevice() override { ftdi_usb_close(c_->ctx); }

    bool Info(std::string& serial, std::string& description) override {
        char ser[17] = {}, desc[65] = {};
        libusb_device* dev = c_->ctx->usb_dev ? libusb_get_device(c_->ctx->usb_dev) : nullptr;
        if (!dev) return false;
        if (ftdi_usb_get_strings2(c_->ctx, dev, nullptr, 0, desc, sizeof desc, ser, sizeof ser) < 0)
            return false;
        serial = ser;
        description = desc;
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
        if (ftdi_set_baudrate(c_->ctx, static_cast<int>(dcb.BaudRate)) < 0) return false;
        if (ftdi_set_line_property(c_->ctx, dcb.ByteSize == 8 ? BITS_8 : BITS_7, stop, parity) < 0)
            return false;
        dcb_ = dcb;
        return true;
    }
    bool Purge(uint32_t flags) override {
        bool rx = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
        bool tx = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
        int r = 0;
        if (rx && tx)
            r = ftdi_tcioflush(c_->ctx);
        else if (rx)
            r = ftdi_tciflush(c_->ctx);
        else if (tx)
            r = ftdi_tcoflush(c_->ctx);
        if (rx) queue_.clear();
        return r >= 0;
    }
    bool Escape(uint32_t function) override {
        switch (function) {
        case SETRTS:
            return ftdi_setrts(c_->ctx, 1) >= 0;
        case CLRRTS:
            return ftdi_setrts(c_->ctx, 0) >= 0;
        case SETDTR:
            return ftdi_setdtr(c_->ctx, 1) >= 0;
        case CLRDTR:
            return ftdi_setdtr(c_->ctx, 0) >= 0;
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
            int n = ftdi_write_data(c_->ctx, buffer + written, static_cast<int>(toWrite - written));
            if (n <= 0) return false;
            written += static_cast<uint32_t>(n);
        }
        return true;
    }
    bool Flush() override { return true; }

  private:
    // Moves what the device has received into our queue.
    bool Fill() {
        unsigned char chunk[4096];
        for (;;) {
            int n = ftdi_read_data(c_->ctx, chunk, sizeof chunk);
            if (n < 0) return false;
            if (n == 0) return true;
            queue_.insert(queue_.end(), chunk, chunk + n);
            while (queue_.size() > QueueLimit)
                queue_.pop_front();
            if (n < static_cast<int>(sizeof chunk)) return true;
        }
    }

    std::unique_ptr<Context> c_;
    std::deque<uint8_t> queue_;
    FTTIMEOUTS timeouts_{};
    FTDCB dcb_{};
};

class FtdiBackend : public Backend {
  public:
    bool Count(uint32_t& count) override {
        Context c;
        DeviceList list(c.ctx);
        if (list.count < 0) return false;
        count = static_cast<uint32_t>(list.count);
        return true;
    }
    std::unique_ptr<Device> OpenIndex(int index) override {
        auto c = std::make_unique<Context>();
        DeviceList list(c->ctx);
        libusb_device* dev = list.At(index);
        if (!dev || ftdi_usb_open_dev(c->ctx, dev) < 0) return nullptr;
        return std::make_unique<FtdiDevice>(std::move(c));
    }
    std::unique_ptr<Device> OpenSerial(const std::string& serial) override {
        if (serial.empty()) return nullptr;
        auto c = std::make_unique<Context>();
        DeviceList list(c->ctx);
        for (int i = 0; i < list.count; ++i) {
            libusb_device* dev = list.At(i);
            char ser[65] = {};
            Context probe;
            if (!probe.ctx ||
                ftdi_usb_get_strings(probe.ctx, dev, nullptr, 0, nullptr, 0, ser, sizeof ser) < 0)
                continue;
            if (serial != ser) continue;
            if (ftdi_usb_open_dev(c->ctx, dev) < 0) return nullptr;
            return std::make_unique<FtdiDevice>(std::move(c));
        }
        return nullptr;
    }
};

} // namespace

std::unique_ptr<Backend> MakeFtdiBackend() {
    return std::make_unique<FtdiBackend>();
}

} // namespace ftd2xx
