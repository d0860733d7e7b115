#include "core/mmsg.h"

#include <stdlib.h>
#include <string.h>

static mmsg_allocator_t currentAllocator = {1, 0, malloc, calloc, free};

mmsg_allocator_t *mmsg_get_allocator(void) {
    return &currentAllocator;
}

int mmsg_set_allocator(const mmsg_allocator_t *table) {
    if (!table || table->version != 1 || !table->malloc || !table->calloc || !table->free)
        return 0;
    currentAllocator = *table;
    currentAllocator.reserved = 0;
    return 1;
}

/* The manual-reset event of the shared layout. */

static mmsg_event_t *eventCreate(void) {
    mmsg_event_t *event = mmsg_get_allocator()->malloc(sizeof *event);
    if (!event)
        return NULL;
    memset(event, 0, sizeof *event);
    if (pthread_mutex_init(&event->mutex.mutex, NULL) != 0) {
        mmsg_get_allocator()->free(event);
        return NULL;
    }
    if (pthread_cond_init(&event->cond.cond, NULL) != 0) {
        pthread_mutex_destroy(&event->mutex.mutex);
        mmsg_get_allocator()->free(event);
        return NULL;
    }
    return event;
}

static void eventDestroy(mmsg_event_t *event) {
    pthread_cond_destroy(&event->cond.cond);
    pthread_mutex_destroy(&event->mutex.mutex);
    mmsg_get_allocator()->free(event);
}

static void eventSet(mmsg_event_t *event) {
    pthread_mutex_lock(&event->mutex.mutex);
    event->signalled = 1;
    pthread_cond_broadcast(&event->cond.cond);
    pthread_mutex_unlock(&event->mutex.mutex);
}

static void eventReset(mmsg_event_t *event) {
    pthread_mutex_lock(&event->mutex.mutex);
    event->signalled = 0;
    pthread_mutex_unlock(&event->mutex.mutex);
}

static void eventWait(mmsg_event_t *event) {
    pthread_mutex_lock(&event->mutex.mutex);
    while (!event->signalled)
        pthread_cond_wait(&event->cond.cond, &event->mutex.mutex);
    pthread_mutex_unlock(&event->mutex.mutex);
}

/* Caller holds queue->lock. */
static int32_t readWaiters(mmsg_queue_t *queue) {
    pthread_mutex_lock(&queue->waitersLock.mutex);
    int32_t waiters = queue->waiters;
    pthread_mutex_unlock(&queue->waitersLock.mutex);
    return waiters;
}

/* Updated atomically as well as under waitersLock, so that waitersHint may look without
 * the lock. */
static int32_t addWaiters(mmsg_queue_t *queue, int32_t delta) {
    pthread_mutex_lock(&queue->waitersLock.mutex);
    int32_t waiters = __atomic_add_fetch(&queue->waiters, delta, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&queue->waitersLock.mutex);
    return waiters;
}

/* Caller holds queue->lock. Getters count themselves in only under queue->lock, so while
 * it is held the count can only fall: a zero read here is exact. */
static int32_t waitersHint(mmsg_queue_t *queue) {
    return __atomic_load_n(&queue->waiters, __ATOMIC_RELAXED);
}

mmsg_queue_t *mmsg_queue_create(void) {
    mmsg_allocator_t *table = mmsg_get_allocator();
    mmsg_queue_t *queue = table->malloc(sizeof *queue);
    if (!queue)
        return NULL;
    memset(queue, 0, sizeof *queue);
    if (pthread_mutex_init(&queue->lock.mutex, NULL) != 0) {
        table->free(queue);
        return NULL;
    }
    queue->event = eventCreate();
    if (!queue->event) {
        pthread_mutex_destroy(&queue->lock.mutex);
        table->free(queue);
        return NULL;
    }
    queue->waiters = 0;
    if (pthread_mutex_init(&queue->waitersLock.mutex, NULL) != 0) {
        eventDestroy(queue->event);
        pthread_mutex_destroy(&queue->lock.mutex);
        table->free(queue);
        return NULL;
    }
    queue->elemSize = sizeof(mmsg_queue_elem_t);
    queue->head = queue->tail = NULL;
    queue->open = 1;
    return queue;
}

void mmsg_elem_free(mmsg_queue_elem_t *element) {
    if (!element)
        return;
    mmsg_allocator_t *table = mmsg_get_allocator();
    table->free(element->data);
    table->free(element);
}

void mmsg_queue_destroy(mmsg_queue_t *queue) {
    if (!queue)
        return;
    pthread_mutex_destroy(&queue->lock.mutex);
    eventDestroy(queue->event);
    pthread_mutex_destroy(&queue->waitersLock.mutex);
    mmsg_queue_elem_t *element = queue->head;
    while (element) {
        mmsg_queue_elem_t *next = element->next;
        mmsg_elem_free(element);
        element = next;
    }
    mmsg_get_allocator()->free(queue);
}

int mmsg_queue_put(mmsg_queue_t *queue, const mmsg_part_t *parts, int partCount) {
    mmsg_allocator_t *table = mmsg_get_allocator();
    if (partCount < 0)
        return 0;
    uint64_t length = 4;
    for (int i = 0; i < partCount; ++i)
        length += 4 + (uint64_t)parts[i].length;
    if (length > UINT32_MAX)
        return 0;

    unsigned char *buffer = table->malloc((size_t)length);
    if (!buffer)
        return 0;
    int32_t count = partCount;
    memcpy(buffer, &count, 4);
    size_t offset = 4;
    for (int i = 0; i < partCount; ++i) {
        memcpy(buffer + offset, &parts[i].length, 4);
        offset += 4;
        if (parts[i].length)
            memcpy(buffer + offset, parts[i].data, parts[i].length);
        offset += parts[i].length;
    }

    mmsg_queue_elem_t *element = table->calloc(queue->elemSize, 1);
    if (!element) {
        table->free(buffer);
        return 0;
    }
    element->data = buffer;
    element->length = (uint32_t)length;

    pthread_mutex_lock(&queue->lock.mutex);
    if (queue->open) {
        element->next = NULL;
        int wasEmpty = queue->head == NULL;
        if (wasEmpty)
            queue->head = element;
        else
            queue->tail->next = element;
        queue->tail = element;
        if (wasEmpty && readWaiters(queue) != 0)
            eventSet(queue->event);
    } else {
        mmsg_elem_free(element);
    }
    pthread_mutex_unlock(&queue->lock.mutex);
    return 1;
}

int mmsg_queue_put_message(mmsg_queue_t *queue, uint32_t number, const char *first, const char *second) {
    mmsg_part_t parts[3] = {
        {&number, 4},
        {first, (uint32_t)strlen(first) + 1},
        {second, (uint32_t)strlen(second) + 1},
    };
    return mmsg_queue_put(queue, parts, 3);
}

/* Takes the head, if any, with the queue lock held. */
static mmsg_queue_elem_t *takeHead(mmsg_queue_t *queue) {
    mmsg_queue_elem_t *element = queue->head;
    if (element) {
        if (queue->head == queue->tail)
            queue->head = queue->tail = NULL;
        else
            queue->head = element->next;
        element->next = NULL;
        /* A woken getter's late reset may have swallowed the set meant for
         * another waiter; pass the wake-up on while messages remain. */
        if (queue->head && waitersHint(queue) != 0 && readWaiters(queue) != 0)
            eventSet(queue->event);
    } else if (!queue->open && waitersHint(queue) != 0 && readWaiters(queue) != 0) {
        /* Closed and empty: the same late reset may have swallowed close's set,
         * and no put will come to repeat it. */
        eventSet(queue->event);
    }
    return element;
}

mmsg_queue_elem_t *mmsg_queue_get(mmsg_queue_t *queue) {
    pthread_mutex_lock(&queue->lock.mutex);
    while (queue->open && !queue->head) {
        addWaiters(queue, 1);
        pthread_mutex_unlock(&queue->lock.mutex);
        eventWait(queue->event);
        if (addWaiters(queue, -1) == 0)
            eventReset(queue->event);
        pthread_mutex_lock(&queue->lock.mutex);
    }
    mmsg_queue_elem_t *element = takeHead(queue);
    pthread_mutex_unlock(&queue->lock.mutex);
    return element;
}

mmsg_queue_elem_t *mmsg_queue_try_get(mmsg_queue_t *queue, int *closed) {
    pthread_mutex_lock(&queue->lock.mutex);
    mmsg_queue_elem_t *element = takeHead(queue);
    *closed = !element && !queue->open;
    pthread_mutex_unlock(&queue->lock.mutex);
    return element;
}

void mmsg_queue_close(mmsg_queue_t *queue) {
    pthread_mutex_lock(&queue->lock.mutex);
    queue->open = 0;
    if (readWaiters(queue) != 0)
        eventSet(queue->event);
    pthread_mutex_unlock(&queue->lock.mutex);
}

int mmsg_message_parse(const mmsg_queue_elem_t *element, mmsg_part_t *parts, const int *maxParts) {
    if (element->length < 4)
        return -1;
    const unsigned char *buffer = element->data;
    int32_t count;
    memcpy(&count, buffer, 4);
    if (count > *maxParts)
        return -1;
    if (count < 1)
        return count;
    uint64_t offset = 4;
    for (int32_t i = 0; i < count; ++i) {
        if (offset + 4 > element->length)
            return -1;
        uint32_t length;
        memcpy(&length, buffer + offset, 4);
        offset += 4;
        if (offset + length > element->length)
            return -1;
        parts[i].data = buffer + offset;
        parts[i].length = length;
        offset += length;
    }
    return count;
}
