#include "app/window/TransferGuard.h"

#include "platform/http/Cancellation.h"

namespace qubrelo {

WindowTransferGuard::WindowTransferGuard(WindowServices& window)
    : previousStop_(ThreadStopFlag()), hold_(window.HoldInput(stop_)) {
    SetThreadStopFlag(&stop_);
}

WindowTransferGuard::~WindowTransferGuard() { SetThreadStopFlag(previousStop_); }

}  // namespace qubrelo
