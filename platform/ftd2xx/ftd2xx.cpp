// The D2XX calls over a table of open devices. A handle is the number of its
// table entry; numbers are never reused, so a closed handle stays invalid.
#include "ftd2xx/backend.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace ftd2xx {
namespace {

// TableLock guards Table, NextHandle and TestBackend.
std::mutex TableLock;
// The table holds shared pointers, so a call that has found a device keeps it alive even if
// another thread closes the handle meanwhile.
std::map<uintptr_t, std::shared_ptr<Device>> Table;
// Starts at 1, so handle 0 never names a device; the number only grows.
uintptr_t NextHandle = 1;
Backend* TestBackend = nullptr;

// The back-end of this call: the test's, else the simulated one when
// TORVEK_D2XX_SIM names a folder, else libftdi1.
std::unique_ptr<Backend> ChooseBackend(Backend*& borrowed) {
    {
        std::lock_guard<std::mutex> lock(TableLock);
        // The pointer is only read under the lock; building a back-end happens outside it.
        borrowed = TestBackend;
    }
    if (borrowed) return nullptr;
    const char* folder = std::getenv("TORVEK_D2XX_SIM");
    // An empty TORVEK_D2XX_SIM counts as unset.
    if (folder && *folder) return MakeSimBackend(folder);
    return MakeFtdiBackend();
}

// Each D2XX call builds its own BackendRef, so the test back-end and the environment are looked at
// anew on every call. An owned back-end dies when the call returns.
struct BackendRef {
    Backend* borrowed = nullptr;
    std::unique_ptr<Backend> owned;
    BackendRef() { owned = ChooseBackend(borrowed); }
    Backend* operator->() { return borrowed ? borrowed : owned.get(); }
};

FT_HANDLE Register(std::unique_ptr<Device> device) {
    std::lock_guard<std::mutex> lock(TableLock);
    // The handle value is the table key, cast to a pointer.
    uintptr_t h = NextHandle++;
    Table[h] = std::move(device);
    return reinterpret_cast<FT_HANDLE>(h);
}

std::shared_ptr<Device> Find(FT_HANDLE handle) {
    std::lock_guard<std::mutex> lock(TableLock);
    auto it = Table.find(reinterpret_cast<uintptr_t>(handle));
    // An unknown, closed or zero handle gives nullptr.
    return it == Table.end() ? nullptr : it->second;
}

bool Remove(FT_HANDLE handle) {
    std::lock_guard<std::mutex> lock(TableLock);
    // A second close of the same handle erases nothing and so fails.
    return Table.erase(reinterpret_cast<uintptr_t>(handle)) > 0;
}

} // namespace

// Passing nullptr restores the normal choice.
void SetBackendForTests(Backend* backend) {
    std::lock_guard<std::mutex> lock(TableLock);
    TestBackend = backend;
}

bool DevicesAreSimulated() {
    BackendRef backend;
    return backend->Simulated();
}

} // namespace ftd2xx

using namespace ftd2xx;

FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    if (!arg1) return FT_INVALID_PARAMETER;
    // Only the count listing is served; every other flag combination is refused.
    if ((flags & FT_LIST_NUMBER_ONLY) == 0) return FT_INVALID_PARAMETER;
    uint32_t count = 0;
    BackendRef backend;
    if (!backend->Count(count)) return FT_OTHER_ERROR;
    *static_cast<uint32_t*>(arg1) = count;
    return FT_OK;
}

FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
    if (!handle) return FT_INVALID_PARAMETER;
    *handle = nullptr;
    // A negative index can name no device.
    if (index < 0) return FT_DEVICE_NOT_FOUND;
    BackendRef backend;
    auto device = backend->OpenIndex(index);
    if (!device) return FT_DEVICE_NOT_OPENED;
    *handle = Register(std::move(device));
    return FT_OK;
}

FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, uint32_t* type, uint32_t* id, char* serialNumber,
                           char* description, void*) {
    auto device = Find(handle);
    if (!device) return FT_INVALID_HANDLE;
    std::string serial, desc;
    if (!device->Info(serial, desc)) return FT_IO_ERROR;
    // Type and id are always reported as zero.
    if (type) *type = 0;
    if (id) *id = 0;
    if (serialNumber) {
        // Example: a 20-character serial fills all 16 bytes with its first 16 characters and
        // leaves no zero byte. The description is capped at 63 characters, so it always ends with
        // one.
        std::memset(serialNumber, 0, 16);
        std::memcpy(serialNumber, serial.data(), std::min<size_t>(serial.size(), 16));
    }
    if (description) {
        std::memset(description, 0, 64);
        std::memcpy(description, desc.data(), std::min<size_t>(desc.size(), 63));
    }
    return FT_OK;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
    return Remove(handle) ? FT_OK : FT_INVALID_HANDLE;
}

FT_HANDLE FT_W32_CreateFile(const char* name, uint32_t, uint32_t, void*, uint32_t, uint32_t flags,
                            void*) {
    if (!name || !*name) return INVALID_HANDLE_VALUE;
    // Flags without FT_OPEN_BY_SERIAL_NUMBER, such as FT_OPEN_BY_DESCRIPTION alone, are refused.
    if ((flags & FT_OPEN_BY_SERIAL_NUMBER) == 0) return INVALID_HANDLE_VALUE;
    // At most 64 characters are taken, and the back-end needs an exact match.
    std::string serial(name, strnlen(name, 64));
    BackendRef backend;
    auto device = backend->OpenSerial(serial);
    if (!device) return INVALID_HANDLE_VALUE;
    return Register(std::move(device));
}

int FT_W32_SetupComm(FT_HANDLE handle, uint32_t readBufferSize, uint32_t writeBufferSize) {
    auto device = Find(handle);
    // Unknown handles and back-end failures both give 0.
    return device && device->SetupQueues(readBufferSize, writeBufferSize);
}

int FT_W32_SetCommTimeouts(FT_HANDLE handle, const FTTIMEOUTS* timeouts) {
    auto device = Find(handle);
    return device && timeouts && device->SetTimeouts(*timeouts);
}

int FT_W32_GetCommState(FT_HANDLE handle, FTDCB* dcb) {
    auto device = Find(handle);
    return device && dcb && device->GetState(*dcb);
}

int FT_W32_SetCommState(FT_HANDLE handle, const FTDCB* dcb) {
    auto device = Find(handle);
    return device && dcb && device->SetState(*dcb);
}

int FT_W32_PurgeComm(FT_HANDLE handle, uint32_t flags) {
    auto device = Find(handle);
    return device && device->Purge(flags);
}

int FT_W32_EscapeCommFunction(FT_HANDLE handle, uint32_t function) {
    auto device = Find(handle);
    return device && device->Escape(function);
}

int FT_W32_ClearCommError(FT_HANDLE handle, uint32_t* errors, FTCOMSTAT* status) {
    // The outputs are cleared first, so every failure leaves them zero.
    if (errors) *errors = 0;
    if (status) *status = FTCOMSTAT{};
    auto device = Find(handle);
    if (!device) return 0;
    uint32_t waiting = 0;
    if (!device->QueueStatus(waiting)) return 0;
    // Only cbInQue is filled in; errors stays 0 on success too.
    if (status) status->cbInQue = waiting;
    return 1;
}

int FT_W32_ReadFile(FT_HANDLE handle, void* buffer, uint32_t toRead, uint32_t* read, void*) {
    // Cleared before any check, so a failed read reports 0 bytes.
    if (read) *read = 0;
    auto device = Find(handle);
    if (!device || !buffer || !read) return 0;
    // A zero-length read succeeds without reaching the device.
    if (toRead == 0) return 1;
    return device->Read(static_cast<uint8_t*>(buffer), toRead, *read);
}

int FT_W32_WriteFile(FT_HANDLE handle, const void* buffer, uint32_t toWrite, uint32_t* written,
                     void*) {
    if (written) *written = 0;
    auto device = Find(handle);
    if (!device || !buffer || !written) return 0;
    if (toWrite == 0) return 1;
    // The device reports the bytes written even on failure.
    return device->Write(static_cast<const uint8_t*>(buffer), toWrite, *written);
}

int FT_W32_CloseHandle(FT_HANDLE handle) {
    return Remove(handle) ? 1 : 0;
}

int FlushFileBuffers(FT_HANDLE handle) {
    auto device = Find(handle);
    return device && device->Flush();
}
