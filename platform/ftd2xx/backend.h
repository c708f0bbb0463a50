// The back-end behind the D2XX calls. The calls pick the simulated back-end
// when TORVEK_D2XX_SIM names a folder, the libftdi1 back-end otherwise; tests
// may put their own in place.
#pragma once

#include "ftd2xx/ftd2xx.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ftd2xx {

// One open device.
class Device {
  public:
    virtual ~Device() = default;
    // Serial number and description (for devices opened by index).
    virtual bool Info(std::string& serial, std::string& description) = 0;
    virtual bool SetupQueues(uint32_t rxSize, uint32_t txSize) = 0;
    virtual bool SetTimeouts(const FTTIMEOUTS& timeouts) = 0;
    virtual bool GetState(FTDCB& dcb) = 0;
    virtual bool SetState(const FTDCB& dcb) = 0;
    virtual bool Purge(uint32_t flags) = 0;
    virtual bool Escape(uint32_t function) = 0;
    // Number of received bytes waiting.
    virtual bool QueueStatus(uint32_t& waiting) = 0;
    virtual bool Read(uint8_t* buffer, uint32_t toRead, uint32_t& read) = 0;
    virtual bool Write(const uint8_t* buffer, uint32_t toWrite, uint32_t& written) = 0;
    virtual bool Flush() = 0;
};

// A device opened by index only for its information: every serial call fails.
class InfoDevice : public Device {
  public:
    InfoDevice(std::string serial, std::string description)
        : serial_(std::move(serial)), description_(std::move(description)) {}
    bool Info(std::string& serial, std::string& description) override {
        serial = serial_;
        description = description_;
        return true;
    }
    bool SetupQueues(uint32_t, uint32_t) override { return false; }
    bool SetTimeouts(const FTTIMEOUTS&) override { return false; }
    bool GetState(FTDCB&) override { return false; }
    bool SetState(const FTDCB&) override { return false; }
    bool Purge(uint32_t) override { return false; }
    bool Escape(uint32_t) override { return false; }
    bool QueueStatus(uint32_t&) override { return false; }
    bool Read(uint8_t*, uint32_t, uint32_t&) override { return false; }
    bool Write(const uint8_t*, uint32_t, uint32_t&) override { return false; }
    bool Flush() override { return false; }

  private:
    std::string serial_;
    std::string description_;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // Simulated devices rather than real bridges.
    virtual bool Simulated() const { return false; }
    virtual bool Count(uint32_t& count) = 0;
    virtual std::unique_ptr<Device> OpenIndex(int index) = 0;
    // serial is never empty here.
    virtual std::unique_ptr<Device> OpenSerial(const std::string& serial) = 0;
};

std::unique_ptr<Backend> MakeSimBackend(const std::string& folder);
std::unique_ptr<Backend> MakeFtdiBackend();

// Puts a back-end in place of the chosen one until called with nullptr. The
// caller keeps ownership.
void SetBackendForTests(Backend* backend);

} // namespace ftd2xx
