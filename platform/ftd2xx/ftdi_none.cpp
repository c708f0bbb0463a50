// Built without libftdi1: no real device is ever listed or opened.
#include "ftd2xx/backend.h"

namespace ftd2xx {
namespace {
class NoBackend : public Backend {
  public:
    bool Count(uint32_t& count) override {
        count = 0;
        return true;
    }
    std::unique_ptr<Device> OpenIndex(int) override { return nullptr; }
    std::unique_ptr<Device> OpenSerial(const std::string&) override { return nullptr; }
};
} // namespace

std::unique_ptr<Backend> MakeFtdiBackend() {
    return std::make_unique<NoBackend>();
}

} // namespace ftd2xx
