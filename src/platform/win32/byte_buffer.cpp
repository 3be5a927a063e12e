/*
 * Allocates a buffer with malloc and releases it through free; size zero takes one byte, as
 * malloc(0) may return null.
 */
#include <cstdlib>
#include <new>

#include "platform/file.h"

namespace platform {

void TByteBuffer::TFree::operator()(std::uint8_t* block) const noexcept { std::free(block); }

TByteBuffer::TByteBuffer(std::size_t size) : size_(size) {
  data_.reset(static_cast<std::uint8_t*>(std::malloc(size > 0 ? size : 1)));
  if (data_ == nullptr) throw std::bad_alloc();
}

}  // namespace platform
