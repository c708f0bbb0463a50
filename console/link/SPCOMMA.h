// TComm: the console's serial-port component. One object per channel; it opens
// its port by name, applies the line settings held in its properties, and runs
// a reader and a writer thread. The threads never call into the program: every
// event goes through the event sink, which runs it on the window thread, so
// every handler runs there too.
//
// Wiring, on the window thread:
//   TComm comm(&sink);                     // or comm.SetEventSink(&sink)
//   comm.OnReceiveData = [](TComm* s, const uint8_t* buf, uint16_t len) {...};
//   comm.OnRequestHangup = [](TComm* s) { s->ClosePort(); ... };
//   comm.SetCommName("/dev/ttyUSB0");
//   comm.OpenPort();
//   if (comm.PortHandle()) comm.WriteBytes(frame, n);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "link/CommEventSink.h"
#include "target/ConsoleState.h"

struct RequestTiming;
namespace serial {
struct LineCounters;
}

enum class TParity : uint8_t { None, Odd, Even, Mark, Space };
enum class TStopBits : uint8_t { _1, _1_5, _2 };
enum class TByteSize : uint8_t { _5, _6, _7, _8 };
enum class TDtrControl : uint8_t { DtrEnable, DtrDisable, DtrHandshake };
enum class TRtsControl : uint8_t { RtsEnable, RtsDisable, RtsHandshake, RtsTransmissionAvailable };

// Raised by OpenPort only: "This serial port already opened", "Unable to create
// event", "Unable to create read thread", "Unable to create write thread".
class ECommsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Error bits of a receive error (OnReceiveError).
constexpr uint32_t CommErrRxOver = 0x0001;   // input buffer overrun
constexpr uint32_t CommErrOverrun = 0x0002;  // character overrun
constexpr uint32_t CommErrRxParity = 0x0004; // parity error
constexpr uint32_t CommErrFrame = 0x0008;    // framing error
constexpr uint32_t CommErrBreak = 0x0010;    // break
// Bits of a modem-line change (OnModemStateChange).
constexpr uint32_t CommModemRing = 4;
constexpr uint32_t CommModemRlsd = 8;

// The line time of one byte: start bit, data bits, parity bit, stop bits.
std::chrono::nanoseconds LineTimeOfByte(uint32_t baud, int dataBits, bool parity, TStopBits stop);

class TComm : public FramePort {
  public:
    // Buffer holds BufferLength bytes (1 to 2048) and then a zero byte; it is
    // valid only while the handler runs.
    using TReceiveDataEvent =
        std::function<void(TComm* Sender, const uint8_t* Buffer, uint16_t BufferLength)>;
    using TReceiveErrorEvent = std::function<void(TComm* Sender, uint32_t EventMask)>;
    using TModemStateChangeEvent = std::function<void(TComm* Sender, uint32_t ModemEvent)>;
    using TSendDataEmptyEvent = std::function<void(TComm* Sender)>;
    using TNotifyEvent = std::function<void(TComm* Sender)>;

    explicit TComm(CommEventSink* sink = nullptr);
    // Closes the port when it is still open.
    ~TComm() override;
    TComm(const TComm&) = delete;
    TComm& operator=(const TComm&) = delete;

    // The sink that runs the events on the window thread; set it before OpenPort.
    void SetEventSink(CommEventSink* sink) { sink_ = sink; }

    // Opens the port named by CommName (a path, or a name under /dev) and starts
    // the reader and the writer. A port that cannot be opened raises nothing: it
    // leaves PortHandle 0, and OnRequestHangup follows once the window thread
    // runs its events again. Raises ECommsError on an open port, or when the
    // wake-up descriptors or a thread cannot be created.
    void OpenPort();
    // Stops both threads and closes the port; nothing while the port is closed.
    // Events the threads posted before they ended are still delivered. May be
    // called from any handler of this port, its hang-up handler included.
    void ClosePort();
    // Copies the bytes into a block and queues it for the writer; false when
    // there is no writer (port closed, or the writer ended after an error) or
    // Size is 0. The caller may reuse its buffer at once. Every block waits
    // in the writer until no request written before it waits for its answer
    // and the line has been proven quiet since the unit's last byte; a
    // console request's answer (ConsoleRequestTiming) is awaited as
    // ReplyFilter.h tells.
    bool WriteBytes(const uint8_t* Buffer, uint32_t Size) override;
    // The engine waits for no answer of the requests written so far, and
    // gives up the blocks still queued: they are never written.
    void EndRequests() override;
    // The descriptor of the open port; 0 while closed and after a failed open.
    int PortHandle() const;
    // True when the writer has nothing queued.
    bool SendQueueEmpty() const;

    // Properties. Setting one of the line settings or time-outs to a new value
    // while the port is open applies it at once; CommName and Parity take
    // effect at the next OpenPort.
    const std::string& CommName() const { return commName_; }
    void SetCommName(const std::string& v) { commName_ = v; }
    uint32_t BaudRate() const { return baudRate_; }
    void SetBaudRate(uint32_t v) { SetState(baudRate_, v); }
    bool ParityCheck() const { return parityCheck_; }
    void SetParityCheck(bool v) { SetState(parityCheck_, v); }
    bool Outx_CtsFlow() const { return outxCtsFlow_; }
    void SetOutx_CtsFlow(bool v) { SetState(outxCtsFlow_, v); }
    bool Outx_DsrFlow() const { return outxDsrFlow_; }
    void SetOutx_DsrFlow(bool v) { SetState(outxDsrFlow_, v); }
    TDtrControl DtrControl() const { return dtrControl_; }
    void SetDtrControl(TDtrControl v) { SetState(dtrControl_, v); }
    bool DsrSensitivity() const { return dsrSensitivity_; }
    void SetDsrSensitivity(bool v) { SetState(dsrSensitivity_, v); }
    bool TxContinueOnXoff() const { return txContinueOnXoff_; }
    void SetTxContinueOnXoff(bool v) { SetState(txContinueOnXoff_, v); }
    bool Outx_XonXoffFlow() const { return outxXonXoffFlow_; }
    void SetOutx_XonXoffFlow(bool v) { SetState(outxXonXoffFlow_, v); }
    bool Inx_XonXoffFlow() const { return inxXonXoffFlow_; }
    void SetInx_XonXoffFlow(bool v) { SetState(inxXonXoffFlow_, v); }
    bool ReplaceWhenParityError() const { return replaceWhenParityError_; }
    void SetReplaceWhenParityError(bool v) { SetState(replaceWhenParityError_, v); }
    bool IgnoreNullChar() const { return ignoreNullChar_; }
    void SetIgnoreNullChar(bool v) { SetState(ignoreNullChar_, v); }
    TRtsControl RtsControl() const { return rtsControl_; }
    void SetRtsControl(TRtsControl v) { SetState(rtsControl_, v); }
    uint16_t XonLimit() const { return xonLimit_; }
    void SetXonLimit(uint16_t v) { SetState(xonLimit_, v); }
    uint16_t XoffLimit() const { return xoffLimit_; }
    void SetXoffLimit(uint16_t v) { SetState(xoffLimit_, v); }
    TByteSize ByteSize() const { return byteSize_; }
    void SetByteSize(TByteSize v) { SetState(byteSize_, v); }
    TParity Parity() const { return parity_; }
    void SetParity(TParity v) { parity_ = v; }
    TStopBits StopBits() const { return stopBits_; }
    void SetStopBits(TStopBits v) { SetState(stopBits_, v); }
    uint8_t XonChar() const { return xonChar_; }
    void SetXonChar(uint8_t v) { SetState(xonChar_, v); }
    uint8_t XoffChar() const { return xoffChar_; }
    void SetXoffChar(uint8_t v) { SetState(xoffChar_, v); }
    uint8_t ReplacedChar() const { return replacedChar_; }
    void SetReplacedChar(uint8_t v) { SetState(replacedChar_, v); }
    // The quiet (milliseconds) that ends a unit's burst after a reply, and
    // that the line must have kept before a block goes out (ReplyFilter.h):
    // frames of the burst are not handed on. With no request out, a frame is
    // handed on at its closing 0xC0; bytes that wait for more go when 2048
    // have come or after this quiet. 0: never by quiet; 0xFFFFFFFF: every
    // read as it comes; with either nothing waits and no burst is kept.
    uint32_t ReadIntervalTimeout() const { return readIntervalTimeout_; }
    void SetReadIntervalTimeout(uint32_t v) { SetTimeout(readIntervalTimeout_, v); }
    // How long the port's bridge may hold received bytes, in microseconds,
    // counted in every bound of the line's timing: -1 (the default) takes it
    // from the device at OpenPort (serial::BridgeLatencyMicros); another value
    // stands for the device's, for a port whose bridge the caller knows.
    int64_t BridgeLatencyUs() const { return bridgeLatencyUs_; }
    void SetBridgeLatencyUs(int64_t v) { bridgeLatencyUs_ = v; }
    // The latency the open port counts (0 while closed).
    int64_t BridgeLatencyInUse() const;
    // What the open port allows, beyond the bridge's latency, for received
    // bytes to reach the reader, in microseconds (ReplyFilter::HandOverAllowance;
    // 0 while closed).
    int64_t HandOverAllowanceInUse() const;
    // Called on the reader thread before each read and each look at the line,
    // with the number of replies handed on so far; set before OpenPort. Lets
    // a test keep the reader off the line as a loaded machine would.
    std::function<void(uint64_t RepliesTaken)> ReaderPause;
    // Where set, read in place of the device's line counters (the driver's
    // count of received bytes among them); false: the device keeps none. Set
    // before OpenPort. Lets a test play a device whose driver counts.
    std::function<bool(serial::LineCounters& Counters)> LineCounts;
    // The total time-outs are kept for completeness; 0 (no limit) is the only
    // value the console uses, and the only behaviour the threads have.
    uint32_t ReadTotalTimeoutMultiplier() const { return readTotalTimeoutMultiplier_; }
    void SetReadTotalTimeoutMultiplier(uint32_t v) { SetTimeout(readTotalTimeoutMultiplier_, v); }
    uint32_t ReadTotalTimeoutConstant() const { return readTotalTimeoutConstant_; }
    void SetReadTotalTimeoutConstant(uint32_t v) { SetTimeout(readTotalTimeoutConstant_, v); }
    uint32_t WriteTotalTimeoutMultiplier() const { return writeTotalTimeoutMultiplier_; }
    void SetWriteTotalTimeoutMultiplier(uint32_t v) { SetTimeout(writeTotalTimeoutMultiplier_, v); }
    uint32_t WriteTotalTimeoutConstant() const { return writeTotalTimeoutConstant_; }
    void SetWriteTotalTimeoutConstant(uint32_t v) { SetTimeout(writeTotalTimeoutConstant_, v); }

    // Events, run on the window thread through the sink.
    TReceiveDataEvent OnReceiveData;
    TReceiveErrorEvent OnReceiveError;
    TModemStateChangeEvent OnModemStateChange;
    TNotifyEvent OnRequestHangup;
    TSendDataEmptyEvent OnSendDataEmpty;

  private:
    struct Core;
    struct Session;

    template <class T> void SetState(T& field, T v) {
        if (field == v) return;
        field = v;
        if (PortHandle()) ApplyPortState();
    }
    void SetTimeout(uint32_t& field, uint32_t v) {
        if (field == v) return;
        field = v;
        if (PortHandle()) ApplyPortTimeouts();
    }
    int ApplyPortState();
    void ApplyPortTimeouts();
    void StopThreads();

    static void ReadLoop(std::shared_ptr<Session> s);
    static void WriteLoop(std::shared_ptr<Session> s);
    enum class Turn : uint8_t { Go, Drop, Closing };
    static Turn AwaitTurn(Session& s, uint64_t ticket, bool expectsReply);
    static bool WriteChunk(Session& s, const uint8_t* data, size_t n);
    static void PostHangup(Session& s);
    template <class F> static void PostEvent(Session& s, F fire);
    static void PostFailedOpenHangup(CommEventSink* sink, std::weak_ptr<Core> core, uint64_t id);

    void FireReceiveData(const uint8_t* block, uint16_t n);
    void FireReceiveError(uint32_t bits);
    void FireRequestHangup();
    void FireModemStateChange(uint32_t bits);
    void FireSendDataEmpty();

    CommEventSink* sink_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<Session> session_;
    std::thread reader_, writer_;

    std::string commName_ = "COM2";
    uint32_t baudRate_ = 9600;
    bool parityCheck_ = false;
    bool outxCtsFlow_ = false;
    bool outxDsrFlow_ = false;
    TDtrControl dtrControl_ = TDtrControl::DtrEnable;
    bool dsrSensitivity_ = false;
    bool txContinueOnXoff_ = true;
    bool outxXonXoffFlow_ = true;
    bool inxXonXoffFlow_ = true;
    bool replaceWhenParityError_ = false;
    bool ignoreNullChar_ = false;
    TRtsControl rtsControl_ = TRtsControl::RtsEnable;
    uint16_t xonLimit_ = 500;
    uint16_t xoffLimit_ = 500;
    TByteSize byteSize_ = TByteSize::_8;
    TParity parity_ = TParity::None;
    TStopBits stopBits_ = TStopBits::_1;
    uint8_t xonChar_ = 17;
    uint8_t xoffChar_ = 19;
    uint8_t replacedChar_ = 0;
    uint32_t readIntervalTimeout_ = 100;
    int64_t bridgeLatencyUs_ = -1;
    uint32_t readTotalTimeoutMultiplier_ = 0;
    uint32_t readTotalTimeoutConstant_ = 0;
    uint32_t writeTotalTimeoutMultiplier_ = 0;
    uint32_t writeTotalTimeoutConstant_ = 0;
};
