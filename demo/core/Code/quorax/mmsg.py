"""The Core's side of the two message queues.

The host creates the queues and hands the Core their addresses and the address of the
allocator table; this module works on those very structures through ctypes, with the same
layout (core/mmsg.h of the host, 64-bit Linux) and the same locking protocol: the queue lock
is taken before the waiters lock, the waiters lock only around one read, and the event is
set only when a put turns an empty queue non-empty while a getter waits.
"""
import ctypes
import struct

_libc = ctypes.CDLL(None, use_errno=True)
for _name in ("pthread_mutex_lock", "pthread_mutex_unlock", "pthread_cond_broadcast"):
    getattr(_libc, _name).argtypes = [ctypes.c_void_p]
    getattr(_libc, _name).restype = ctypes.c_int

_lock = _libc.pthread_mutex_lock
_unlock = _libc.pthread_mutex_unlock
_broadcast = _libc.pthread_cond_broadcast

# Allocator table.
ALLOC_VERSION, ALLOC_MALLOC, ALLOC_CALLOC, ALLOC_FREE = 0, 8, 16, 24
# Event.
EVENT_MUTEX, EVENT_COND, EVENT_SIGNALLED = 0, 64, 128
# Queue.
Q_LOCK, Q_EVENT, Q_WAITERS, Q_WAITERS_LOCK = 0, 64, 72, 80
Q_ELEM_SIZE, Q_HEAD, Q_TAIL, Q_OPEN = 144, 152, 160, 168
# Element.
E_NEXT, E_DATA, E_LENGTH = 0, 8, 16

_MALLOC = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_size_t)
_CALLOC = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)
_FREE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


def _pointer(address):
    return ctypes.c_void_p.from_address(address)


def _int32(address):
    return ctypes.c_int32.from_address(address)


class Allocator:
    """The process-wide table both sides allocate and free message memory with."""

    def __init__(self, address):
        if _int32(address + ALLOC_VERSION).value != 1:
            raise ValueError("unknown allocator table version")
        self.malloc = _MALLOC(_pointer(address + ALLOC_MALLOC).value)
        self.calloc = _CALLOC(_pointer(address + ALLOC_CALLOC).value)
        self.free = _FREE(_pointer(address + ALLOC_FREE).value)


class Queue:
    def __init__(self, address, allocator):
        self.address = address
        self.allocator = allocator
        self._lock = address + Q_LOCK
        self._waiters_lock = address + Q_WAITERS_LOCK
        self._waiters = _int32(address + Q_WAITERS)
        self._head = _pointer(address + Q_HEAD)
        self._tail = _pointer(address + Q_TAIL)
        self._open = _int32(address + Q_OPEN)
        self._elem_size = ctypes.c_uint32.from_address(address + Q_ELEM_SIZE).value
        event = _pointer(address + Q_EVENT).value
        self._event_mutex = event + EVENT_MUTEX
        self._event_cond = event + EVENT_COND
        self._event_signalled = _int32(event + EVENT_SIGNALLED)

    def _set_event(self):
        _lock(self._event_mutex)
        self._event_signalled.value = 1
        _broadcast(self._event_cond)
        _unlock(self._event_mutex)

    def _read_waiters(self):
        _lock(self._waiters_lock)
        waiters = self._waiters.value
        _unlock(self._waiters_lock)
        return waiters

    def put(self, parts):
        """Queues the parts (bytes each) as one message: True, or False when out of memory."""
        chunks = [struct.pack("<i", len(parts))]
        for part in parts:
            chunks.append(struct.pack("<I", len(part)))
            chunks.append(part)
        data = b"".join(chunks)
        alloc = self.allocator
        buffer = alloc.malloc(len(data))
        if not buffer:
            return False
        ctypes.memmove(buffer, data, len(data))
        element = alloc.calloc(self._elem_size, 1)
        if not element:
            alloc.free(buffer)
            return False
        _pointer(element + E_DATA).value = buffer
        ctypes.c_uint32.from_address(element + E_LENGTH).value = len(data)

        _lock(self._lock)
        try:
            if self._open.value:
                _pointer(element + E_NEXT).value = None
                was_empty = not self._head.value
                if was_empty:
                    self._head.value = element
                else:
                    _pointer(self._tail.value + E_NEXT).value = element
                self._tail.value = element
                if was_empty and self._read_waiters() != 0:
                    self._set_event()
            else:
                alloc.free(buffer)
                alloc.free(element)
        finally:
            _unlock(self._lock)
        return True

    def put_message(self, number, first, second):
        """The three-part message: number, then two texts (bytes, without their NUL)."""
        return self.put([struct.pack("<I", number & 0xFFFFFFFF), first + b"\0", second + b"\0"])

    def take(self):
        """Without blocking: (buffer bytes or None, closed). closed is True only when the
        queue is closed and nothing is left in it."""
        _lock(self._lock)
        try:
            element = self._head.value
            if not element:
                return None, not self._open.value
            if element == self._tail.value:
                self._head.value = None
                self._tail.value = None
            else:
                self._head.value = _pointer(element + E_NEXT).value
            waiting = self._head.value and self._read_waiters() != 0
            if waiting:
                self._set_event()
        finally:
            _unlock(self._lock)
        data = _pointer(element + E_DATA).value
        length = ctypes.c_uint32.from_address(element + E_LENGTH).value
        buffer = ctypes.string_at(data, length) if length else b""
        self.allocator.free(data)
        self.allocator.free(element)
        return buffer, False

    def close(self):
        _lock(self._lock)
        try:
            self._open.value = 0
            if self._read_waiters() != 0:
                self._set_event()
        finally:
            _unlock(self._lock)


def parse(buffer, max_parts=3):
    """The parts of a message buffer, or None when it is malformed."""
    if len(buffer) < 4:
        return None
    (count,) = struct.unpack_from("<i", buffer, 0)
    if count > max_parts or count < 0:
        return None
    parts = []
    offset = 4
    for _ in range(count):
        if offset + 4 > len(buffer):
            return None
        (length,) = struct.unpack_from("<I", buffer, offset)
        offset += 4
        if offset + length > len(buffer):
            return None
        parts.append(buffer[offset:offset + length])
        offset += length
    return parts
