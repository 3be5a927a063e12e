#pragma once

// The test seam's current limits, shared by the file layer's files (platform/file.h says what each
// one does); all empty outside the tests.

#include "platform/file.h"

namespace platform {

const TTransferLimits& Limits();

}  // namespace platform
