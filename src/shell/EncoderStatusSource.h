#pragma once
// What the status bar learns of the encoder: a driver that can tell how the
// encoder is doing implements this beside TBaseDoorlock, and the status asks
// the context's Doorlock for it. Any thread may ask.
#include "shell/RunStatus.h"

namespace dk {

// An encoder driver that can tell how the encoder is doing. Any thread.
class IEncoderStatusSource {
public:
    virtual ~IEncoderStatusSource() = default;
    virtual TEncoderStatus EncoderStatus() const = 0;
};

} // namespace dk
