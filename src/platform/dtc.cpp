// dtc: the process-wide registration of a distributed transaction coordinator.
#include "platform/dtc.h"

#include <atomic>

namespace {

std::atomic<DtcCoordinator*> registered{nullptr};

}  // namespace

DtcCoordinator* dtcCoordinator() { return registered.load(std::memory_order_acquire); }

void dtcSetCoordinator(DtcCoordinator* coordinator) { registered.store(coordinator, std::memory_order_release); }
