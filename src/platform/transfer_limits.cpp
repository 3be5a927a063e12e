/*
 * Keeps one set of limits for the whole process, created on first use and replaced as a whole.
 */
#include "transfer_limits.h"

#include <utility>

namespace platform {
namespace {

TTransferLimits& Stored() {
  static TTransferLimits limits;
  return limits;
}

}  // namespace

const TTransferLimits& Limits() { return Stored(); }

void SetTransferLimitsForTesting(TTransferLimits limits) { Stored() = std::move(limits); }

}  // namespace platform
