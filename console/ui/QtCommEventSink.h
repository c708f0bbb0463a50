// The Qt bridge of the serial-port events: a posted event runs on the window
// thread as a queued call on the application object.
#pragma once

#include "link/CommEventSink.h"

class QtCommEventSink : public CommEventSink {
  public:
    void Post(std::function<void()> event) override;
};
