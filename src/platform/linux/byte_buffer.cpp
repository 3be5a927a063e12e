#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "platform/file.h"

namespace platform {
namespace {

// The large block kept for the next buffer, if any.
struct TKeptBlock {
  std::mutex Lock;
  std::uint8_t* Block = nullptr;
  std::size_t Capacity = 0;
};
TKeptBlock keptBlock;

}  // namespace

void TByteBuffer::TFree::operator()(std::uint8_t* block) const noexcept {
  if (Capacity > 0) {
    const std::lock_guard hold(keptBlock.Lock);
    if (keptBlock.Block == nullptr) {
      keptBlock.Block = block;
      keptBlock.Capacity = Capacity;
      return;
    }
  }
  std::free(block);
}

TByteBuffer::TByteBuffer(std::size_t size) : size_(size) {
  constexpr std::size_t hugePage = std::size_t{2} << 20;
  if (size < hugePage / 8) {
    data_.reset(static_cast<std::uint8_t*>(std::malloc(size > 0 ? size : 1)));
  } else {
    const std::size_t whole = (size + hugePage - 1) / hugePage * hugePage;
    std::uint8_t* kept = nullptr;
    {
      const std::lock_guard hold(keptBlock.Lock);
      if (keptBlock.Capacity >= whole) {
        kept = std::exchange(keptBlock.Block, nullptr);
        data_ = {kept, TFree{keptBlock.Capacity}};
      } else {
        // Too small for this one: given back, so that no more than one block stays.
        std::free(std::exchange(keptBlock.Block, nullptr));
      }
      keptBlock.Capacity = 0;
    }
    if (kept == nullptr) {
      data_ = {static_cast<std::uint8_t*>(std::aligned_alloc(hugePage, whole)), TFree{whole}};
      // Only advice: where huge pages are off, the block works with ordinary pages.
      if (data_ != nullptr) (void)::madvise(data_.get(), whole, MADV_HUGEPAGE);
    }
  }
  if (data_ == nullptr) throw std::bad_alloc();
}

}  // namespace platform
