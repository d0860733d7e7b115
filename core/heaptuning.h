// How the process's C heap treats the large transient buffers a Core message passes through.
#pragma once

namespace core {

// A text part of a few MiB is copied through several buffers of its size on each trip (the
// page's string, the message, the Core's bytes, the reply, the page's new string). By default
// the C heap maps each such buffer afresh and hands the memory back when it is freed, so every
// trip pays its page faults again, which costs more than the copies. After this call, blocks
// up to kLargeMessageBlock come from the heap and up to kKeptFreeTop bytes of freed memory stay
// at its top for the next message. Process-wide and lasting; true when the C runtime took the
// settings.
bool keepHeapForLargeMessages();

constexpr unsigned long kLargeMessageBlock = 8ul << 20;
constexpr unsigned long kKeptFreeTop = 16ul << 20;

}  // namespace core
