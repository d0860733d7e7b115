/*
 * mmsg: the two in-process message queues shared by the host and the Core.
 *
 * The Core works on the very same structures with its own code (the demo Core
 * uses Python's ctypes), so the byte layout below is a contract: every offset
 * is fixed for 64-bit Linux and checked with static asserts. All integers are
 * little-endian; pointers are 8 bytes. Locks are glibc pthread mutexes and
 * condition variables with default attributes, each placed at the start of a
 * 64-byte slot so that the offsets do not depend on the size of those types.
 *
 * Allocator table mmsg_allocator_t (32 bytes), one per process, shared by every
 * queue and both sides; a message is freed by its consumer with the table of
 * its producer, so both sides allocate message memory only through it:
 *   0  int32    version     1
 *   4  int32    reserved    0
 *   8  pointer  malloc      void *(*)(size_t)
 *   16 pointer  calloc      void *(*)(size_t count, size_t size)
 *   24 pointer  free        void (*)(void *)
 *
 * Event mmsg_event_t (136 bytes, allocated with the table's malloc): a
 * manual-reset event.
 *   0   64  mutex       guards signalled
 *   64  64  cond        broadcast whenever signalled becomes 1
 *   128 4   signalled   int32, 1 = set
 *   set:   lock mutex; signalled = 1; pthread_cond_broadcast; unlock
 *   reset: lock mutex; signalled = 0; unlock
 *   wait:  lock mutex; while (!signalled) pthread_cond_wait; unlock
 *
 * Queue mmsg_queue_t (176 bytes, allocated with the table's malloc):
 *   0   64  lock         guards head, tail and open
 *   64  8   event        pointer to the mmsg_event_t
 *   72  4   waiters      int32, getters blocked on the event
 *   80  64  waitersLock  guards waiters
 *   144 4   elemSize     uint32, 24; elements are calloc(elemSize, 1)
 *   152 8   head         first element or NULL
 *   160 8   tail         last element or NULL
 *   168 4   open         int32, 1 after create, 0 after close
 *
 * Element mmsg_queue_elem_t (24 bytes):
 *   0   8   next    next element or NULL
 *   8   8   data    message buffer (table's malloc)
 *   16  4   length  uint32 byte length of the buffer
 *
 * Message buffer, packed without padding: int32 count, then per part a uint32
 * length followed by that many bytes. Messages of this system have three
 * parts: a 4-byte unsigned number and two NUL-terminated UTF-8 texts whose
 * lengths include the NUL.
 *
 * Protocol, to be followed by both sides (lock is always taken before
 * waitersLock, and waitersLock is held only around one read or update):
 *   put:   build buffer and element outside any lock; lock; if open, append,
 *          and if the queue was empty and waiters != 0, set the event; if
 *          closed, free buffer and element; unlock.
 *   get:   lock; while open and head == NULL { waiters++; unlock; wait event;
 *          if (--waiters == 0) reset event; lock }; take head if any; if the
 *          queue is still not empty, or it is closed and nothing was taken,
 *          and waiters != 0, set the event (so a getter that raced with a
 *          stale reset still wakes); unlock.
 *   close: lock; open = 0; if waiters != 0 set the event; unlock.
 * Ownership: an element and its buffer belong to the queue from put until get
 * hands it out, then to the consumer, which frees data and then the element
 * with the table's free.
 */
#ifndef PAVO_CORE_MMSG_H
#define PAVO_CORE_MMSG_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mmsg_allocator {
    int32_t version;
    int32_t reserved;
    void *(*malloc)(size_t size);
    void *(*calloc)(size_t count, size_t size);
    void (*free)(void *pointer);
} mmsg_allocator_t;

typedef union mmsg_mutex_slot {
    pthread_mutex_t mutex;
    unsigned char bytes[64];
} mmsg_mutex_slot_t;

typedef union mmsg_cond_slot {
    pthread_cond_t cond;
    unsigned char bytes[64];
} mmsg_cond_slot_t;

typedef struct mmsg_event {
    mmsg_mutex_slot_t mutex;
    mmsg_cond_slot_t cond;
    int32_t signalled;
    int32_t reserved;
} mmsg_event_t;

typedef struct mmsg_queue_elem {
    struct mmsg_queue_elem *next;
    void *data;
    uint32_t length;
} mmsg_queue_elem_t;

typedef struct mmsg_queue {
    mmsg_mutex_slot_t lock;
    mmsg_event_t *event;
    int32_t waiters;
    mmsg_mutex_slot_t waitersLock;
    uint32_t elemSize;
    mmsg_queue_elem_t *head;
    mmsg_queue_elem_t *tail;
    int32_t open;
} mmsg_queue_t;

typedef struct mmsg_part {
    const void *data;
    uint32_t length;
} mmsg_part_t;

/* The process-wide table; installs the default one (the C runtime's malloc,
 * calloc and free) on first use. Never NULL. */
mmsg_allocator_t *mmsg_get_allocator(void);

/* Replaces the process-wide table (copied). Only while no queue and no message
 * exists: memory is always freed through the table current at that time.
 * Returns 0 and changes nothing for a NULL table, a version other than 1 or a
 * missing function. */
int mmsg_set_allocator(const mmsg_allocator_t *table);

/* NULL when memory or the event cannot be had; nothing to free then. */
mmsg_queue_t *mmsg_queue_create(void);

/* Frees the queue and every element still in it. No thread may be inside an
 * operation on the queue. NULL is ignored. */
void mmsg_queue_destroy(mmsg_queue_t *queue);

/* 1 when accepted (also on a closed queue, which drops the message), 0 when
 * out of memory or the message would be longer than 4 GiB; nothing is queued
 * then. */
int mmsg_queue_put(mmsg_queue_t *queue, const mmsg_part_t *parts, int partCount);

/* The three-part message (number, first, second), texts with their NUL.
 * Same result as mmsg_queue_put. */
int mmsg_queue_put_message(mmsg_queue_t *queue, uint32_t number, const char *first, const char *second);

/* Blocks until a message is there or the queue is closed and empty (NULL).
 * A closed queue hands out what it holds, in order, before it returns NULL. */
mmsg_queue_elem_t *mmsg_queue_get(mmsg_queue_t *queue);

/* Without blocking: the first message, or NULL when there is none. *closed
 * becomes 1 when NULL is returned because the queue is closed and empty, else
 * 0. */
mmsg_queue_elem_t *mmsg_queue_try_get(mmsg_queue_t *queue, int *closed);

/* Marks the queue closed and wakes every blocked getter. Frees nothing. */
void mmsg_queue_close(mmsg_queue_t *queue);

/* Fills parts (room for *maxParts entries) with references into the element's
 * buffer and returns the part count; -1 for a malformed buffer. A count below 1
 * is returned as it is, without touching parts. */
int mmsg_message_parse(const mmsg_queue_elem_t *element, mmsg_part_t *parts, const int *maxParts);

/* Frees an element handed out by mmsg_queue_get: its buffer, then itself. */
void mmsg_elem_free(mmsg_queue_elem_t *element);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define MMSG_STATIC_ASSERT static_assert
#else
#define MMSG_STATIC_ASSERT _Static_assert
#endif

MMSG_STATIC_ASSERT(sizeof(void *) == 8, "the shared layout is the 64-bit one");
MMSG_STATIC_ASSERT(sizeof(pthread_mutex_t) <= 64, "mutex fits its slot");
MMSG_STATIC_ASSERT(sizeof(pthread_cond_t) <= 64, "condition fits its slot");

MMSG_STATIC_ASSERT(offsetof(mmsg_allocator_t, version) == 0, "allocator layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_allocator_t, malloc) == 8, "allocator layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_allocator_t, calloc) == 16, "allocator layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_allocator_t, free) == 24, "allocator layout");
MMSG_STATIC_ASSERT(sizeof(mmsg_allocator_t) == 32, "allocator layout");

MMSG_STATIC_ASSERT(offsetof(mmsg_event_t, mutex) == 0, "event layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_event_t, cond) == 64, "event layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_event_t, signalled) == 128, "event layout");
MMSG_STATIC_ASSERT(sizeof(mmsg_event_t) == 136, "event layout");

MMSG_STATIC_ASSERT(offsetof(mmsg_queue_t, lock) == 0, "queue layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_queue_t, event) == 64, "queue layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_queue_t, waiters) == 72, "queue layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_queue_t, waitersLock) == 80, "queue layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_queue_t, elemSize) == 144, "queue layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_queue_t, head) == 152, "queue layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_queue_t, tail) == 160, "queue layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_queue_t, open) == 168, "queue layout");
MMSG_STATIC_ASSERT(sizeof(mmsg_queue_t) == 176, "queue layout");

MMSG_STATIC_ASSERT(offsetof(mmsg_queue_elem_t, next) == 0, "element layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_queue_elem_t, data) == 8, "element layout");
MMSG_STATIC_ASSERT(offsetof(mmsg_queue_elem_t, length) == 16, "element layout");
MMSG_STATIC_ASSERT(sizeof(mmsg_queue_elem_t) == 24, "element layout");

#endif
