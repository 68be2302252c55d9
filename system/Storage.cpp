/*
 * Forwards heap requests to the platform layer; Deallocate also clears the caller's pointer.
 */
#include "system/Storage.h"

#include "platform/Platform.h"

namespace Storage {

void Allocate(void*& a, uint16_t size) { a = platform::HeapAllocate(size); }

void Deallocate(void*& a, uint16_t /*size*/) {
  platform::HeapFree(a);
  a = nullptr;
}

}  // namespace Storage
