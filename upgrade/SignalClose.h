// Ends the program in order on SIGINT, SIGTERM and SIGHUP, so that the open
// unit is closed and its bridge gets its serial port back: the handler only
// writes the signal's number into a pipe; the message loop reads it, closes
// the window (which closes the open unit) and leaves the loop. A signal that
// was ignored when the program started stays ignored. One at a time.
#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;
class QWidget;

class SignalClose : public QObject {
  public:
    explicit SignalClose(QWidget& window);
    ~SignalClose() override;
    SignalClose(const SignalClose&) = delete;
    SignalClose& operator=(const SignalClose&) = delete;

    // The signal that ended the loop; 0 while none came.
    int Signal() const { return signal_; }

  private:
    void Received();

    QWidget& window_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction before_[3] = {};
    bool installed_[3] = {};
    int signal_ = 0;
};
