#pragma once

// The guard's refusals where the core itself writes an output, thrown as the failures the programs
// already know.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "firmware/output_guard.h"
#include "platform/file.h"

// Refuses an output before anything is opened there: ESourceAsTarget when it is an input under any
// name, or holds an input's very bytes; code 5 for a folder, a device, a pipe or a stream, named
// for what it is, since opening some devices (a serial port) acts on them.
void RefuseUnwritable(const TOutputGuard& guard, std::size_t output);

// The same refusal of the inputs, made again on the file that the write has found at the target
// and will replace, by identity and by bytes: the name checked before may lead to an input by now
// (a link put there meanwhile).
// The inputs are compared by the names they were given and, where the write holds them open, as
// opened, so that an input renamed meanwhile is still known.
void RefuseReplacing(const TOutputGuard& guard, const platform::TReplacementFile& file,
                     const platform::TInputFile* openInput = nullptr);

// Refuses the file that the write found at the target where it has the given size and, at each
// offset, the given bytes (ESourceAsTarget, by bytes), or has that size and cannot be read to tell
// (by size alone): for a write that holds only parts of its input (the window's regions of a dump).
void RefuseHeldBytes(
    const platform::TReplacementFile& file, std::uint64_t size,
    std::span<const std::pair<std::uint64_t, std::span<const std::uint8_t>>> parts);
