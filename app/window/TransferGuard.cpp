/*
 * Builds the input hold from stop_, which is declared before hold_ and so exists first.
 */
#include "app/window/TransferGuard.h"

namespace qubrelo {

WindowTransferGuard::WindowTransferGuard(WindowServices& window) : hold_(window.HoldInput(stop_)) {}

}  // namespace qubrelo
