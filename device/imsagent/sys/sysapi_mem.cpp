/* The memory recorder (every allocation of the agent, with its caller) and
 * the socket and proxy index registries. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <unordered_map>

#include "device/imsagent/sys/sysapi.h"
#include "device/platform/clock.h"

extern "C" {
int32_t total_memory = 0;
pthread_mutex_t g_SysLogger_Mutex = PTHREAD_MUTEX_INITIALIZER;
int prxyIdx_num = 0;
int32_t prxyIdx_array[10][2] = {};
}

namespace {

const char kPrefix[] = "Memory_recorder: ";

/* Sizes are kept whole (32 bits), so the total returns to zero. */
struct MemRecord {
    void *address;
    uint32_t size;
    uint16_t line;
    uint32_t time;
    const char *func;
    // Links the record into either the free list or the used list; prev matters only in the used
    // list.
    MemRecord *next;
    MemRecord *prev;
};

struct Recorder {
    // Records come from pool blocks that are never given back, so a record address stays valid for
    // the life of the process.
    MemRecord *freeList = nullptr;
    int poolSize = 0;
    // Set when a block is added or resized in place, and cleared by the report; a plain free
    // leaves it as it was.
    std::atomic<int> changed{0};
    int used = 0;
    // A sentinel that holds no allocation: the newest record follows it, so unlinking needs no
    // special case for the first record.
    MemRecord *header = nullptr;
    int32_t max = 0;
    // Frees find their record here instead of walking the used list.
    std::unordered_multimap<void *, MemRecord *> index;
};

Recorder &rec()
{
    static Recorder *r = new Recorder;  // lives as long as the process
    return *r;
}

uint32_t nowSeconds()
{
    return static_cast<uint32_t>(dev_clock_wall_ns() / 1000000000);
}

// The sum is done in unsigned arithmetic, where wrapping is defined. Taking 100 from 500 adds
// 4294967196, which wraps round to 400.
int32_t addTotal(int32_t total, int64_t delta)
{
    return static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(delta));
}

// Grows the pool by 2000 records the first time and by 500 after that. It uses plain malloc
// because the recorder's own allocation calls would take the mutex that is already held and come
// back here.
void allocate_more_memory_block()
{
    Recorder &r = rec();
    int n = r.poolSize == 0 ? 2000 : 500;
    size_t bytes = static_cast<size_t>(n) * sizeof(MemRecord);
    auto *block = static_cast<MemRecord *>(malloc(bytes));
    SysDebug_Print(3, "%s%s, num %d, size %d", kPrefix, "allocate_more_memory_block", n, static_cast<int>(bytes));
    if (!block)
        return;
    for (int i = 0; i < n; ++i) {
        // The last new record points at the old free list, so nothing is lost if the pool grows
        // while some records are still free.
        block[i].next = i + 1 < n ? &block[i + 1] : r.freeList;
    }
    r.freeList = block;
    r.poolSize += n;
}

// Takes a record from the free list, fills it and enters it in the used list and the index. The
// caller holds g_SysLogger_Mutex. func is stored as a pointer, so it must outlive the record, as
// __func__ and string literals do.
void memmory_block_add(void *address, size_t size, const char *func, int line)
{
    Recorder &r = rec();
    r.changed.store(1);
    if (!r.freeList)
        allocate_more_memory_block();
    MemRecord *record = r.freeList;
    if (!record)
        return;
    r.freeList = record->next;
    ++r.used;
    memset(record, 0, sizeof *record);
    record->address = address;
    record->size = static_cast<uint32_t>(size);
    record->line = static_cast<uint16_t>(line);
    record->func = func;
    record->time = nowSeconds();
    if (!r.header) {
        r.header = static_cast<MemRecord *>(calloc(1, sizeof(MemRecord)));
        SysDebug_Print(3, "%s%s init  memory_list", kPrefix, "memmory_block_add");
    }
    total_memory = addTotal(total_memory, static_cast<int64_t>(size));
    SysDebug_Print(3, "%smalloc address %p, size %d, func %s, line %d. (num %d, total %d)", kPrefix, address,
                   static_cast<int>(size), func ? func : "", line, r.used, total_memory);
    if (total_memory > r.max) {
        r.max = total_memory;
        SysDebug_Print(3, "%s%s total_memory_max %d", kPrefix, "memmory_block_add", r.max);
    }
    // The record goes in directly behind the sentinel, and the old first record is pointed back at
    // it. Without a sentinel the record is reachable through the index alone.
    if (r.header) {
        record->next = r.header->next;
        record->prev = r.header;
        if (record->next)
            record->next->prev = record;
        r.header->next = record;
    }
    r.index.emplace(address, record);
}

MemRecord *findRecord(void *address)
{
    auto it = rec().index.find(address);
    return it == rec().index.end() ? nullptr : it->second;
}

// Undoes memmory_block_add but leaves the memory itself alone; the caller decides whether to free
// it. False means the address has no record and nothing was changed.
bool memmory_block_delete(void *address, const char *func, int line)
{
    Recorder &r = rec();
    auto it = r.index.find(address);
    if (it == r.index.end()) {
        SysDebug_Print(5, "%s%s, error! cannot free ptr %p", kPrefix, "memmory_block_delete", address);
        SysDebug_Print(3, "%s%s, %d", kPrefix, func ? func : "", line);
        return false;
    }
    MemRecord *record = it->second;
    r.index.erase(it);
    // The size comes from the record, so the total drops by exactly what this block added, after
    // any resize.
    total_memory = addTotal(total_memory, -static_cast<int64_t>(record->size));
    if (record->prev)
        record->prev->next = record->next;
    if (record->next)
        record->next->prev = record->prev;
    record->next = r.freeList;
    r.freeList = record;
    --r.used;
    return true;
}

}  // namespace

extern "C" {

// The mutex spans both the allocation and its record, so no other thread can see the block without
// a record. It is not recursive: nothing called while it is held may allocate or free through
// these functions.
void *Sys_Malloc_CC(size_t size, const char *func, int line)
{
    pthread_mutex_lock(&g_SysLogger_Mutex);
    void *p = malloc(size);
    memmory_block_add(p, size, func, line);
    pthread_mutex_unlock(&g_SysLogger_Mutex);
    return p;
}
#pragma GCC diagnostic pop

void *Sys_Calloc_CC(size_t size, const char *func, int line)
{
    void *p = Sys_Malloc_CC(size, func, line);
    if (p)
        memset(p, 0, size);
    return p;
}

// The old address is used after realloc only as the key of its record.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
void *Sys_Realloc_CC(void *old, size_t size, const char *func, int line)
{
    if (old && size == 0) {
        // realloc would free the block and leave its record behind.
        Sys_Free_CC(old, func, line);
        return nullptr;
    }
    // Held across realloc as well: once the old address is released, another thread could be given
    // it and record it before the old record is gone.
    pthread_mutex_lock(&g_SysLogger_Mutex);
    // The old address only names its record from here on.
    const uintptr_t oldKey = reinterpret_cast<uintptr_t>(old);
    void *p = realloc(old, size);
    // Three outcomes follow. A block that stayed in place has its record adjusted, so 100 bytes
    // grown to 160 add 60 to the total. A moved block has its record replaced. When realloc fails,
    // the old block and its record both stay valid.
    if (p && oldKey && reinterpret_cast<uintptr_t>(p) == oldKey) {
        if (MemRecord *record = findRecord(p)) {
            total_memory = addTotal(total_memory, static_cast<int64_t>(size) - record->size);
            record->size = static_cast<uint32_t>(size);
            if (total_memory > rec().max)
                rec().max = total_memory;
            rec().changed.store(1);
        }
    } else if (p) {
        if (oldKey)
            memmory_block_delete(reinterpret_cast<void *>(oldKey), func, line);
        memmory_block_add(p, size, func, line);
    }
    pthread_mutex_unlock(&g_SysLogger_Mutex);
    return p;
}

void Sys_Free_CC(void *address, const char *func, int line)
{
    SysDebug_Print(3, "%sfree address %p %s, %d", kPrefix, address, func ? func : "", line);
    pthread_mutex_lock(&g_SysLogger_Mutex);
    // The record goes before the memory. In the other order another thread could receive the same
    // address while the old record still stood, and the wrong one might be removed.
    bool found = memmory_block_delete(address, func, line);
    pthread_mutex_unlock(&g_SysLogger_Mutex);
    // An address without a record is not freed, so only memory obtained through the recorder
    // belongs here.
    if (found && address)
        free(address);
}

int32_t Sys_ims_memory_used(void)
{
    return total_memory;
}

void logging_memory_using(void)
{
    Recorder &r = rec();
    // The flag is cleared before the list is read, so an allocation that arrives during the report
    // sets it again and is covered by the next one.
    if (!r.changed.exchange(0))
        return;
    pthread_mutex_lock(&g_SysLogger_Mutex);
    SysDebug_Print(3, "%s%s block used:(%d/%d), total_memory:%d", kPrefix, "logging_memory_using", r.used,
                   r.poolSize, total_memory);
    uint32_t now = nowSeconds();
    for (MemRecord *m = r.header ? r.header->next : nullptr; m; m = m->next) {
        SysDebug_Print(3, "%sduration:%d ses, address:%p, size:%u, func:%s, line:%d", kPrefix,
                       static_cast<int>(now - m->time), m->address, m->size, m->func ? m->func : "", m->line);
    }
    pthread_mutex_unlock(&g_SysLogger_Mutex);
}

// Never returns, so it needs a thread of its own. It wakes every 120 seconds, and the report
// prints nothing if no change was flagged.
void do_memory_dump(void)
{
    for (;;) {
        dev_clock_sleep_ns(120LL * 1000000000);
        logging_memory_using();
    }
}

void memory_usage_dump(void)
{
    do_memory_dump();
}

// Frees every block still on the used list, so pointers handed out earlier are dead afterwards.
// The sentinel and the pool are kept, and recording can start again.
void release_ims_memory(void)
{
    Recorder &r = rec();
    SysDebug_Print(2, "%s%s, used_block_num %d", kPrefix, "release_ims_memory", r.used);
    if (!r.header)
        return;
    MemRecord *m = r.header->next;
    while (m) {
        // Saved first, because the link is reused for the free list below.
        MemRecord *next = m->next;
        SysDebug_Print(2, "%s%s, free address %p", kPrefix, "release_ims_memory", m->address);
        free(m->address);
        m->next = r.freeList;
        r.freeList = m;
        m = next;
    }
    r.header->next = nullptr;
    r.index.clear();
    r.used = 0;
    total_memory = 0;
    r.max = 0;
}

void sys_set_force_dump_mem_use_once(int) {}

/* ---- registries ---- */

namespace {
pthread_mutex_t g_socketMutex = PTHREAD_MUTEX_INITIALIZER;
int current_socket_num = 0;
int g_sockets[20] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
}  // namespace

int ims_socket_create(int domain, int type, int protocol)
{
    int fd = socket(domain, type, protocol);
    ims_socket_insert(fd);
    return fd;
}

void ims_socket_insert(int fd)
{
    pthread_mutex_lock(&g_socketMutex);
    SysDebug_Print(2, "%s%s fd %d", kPrefix, "ims_socket_insert", fd);
    if (current_socket_num >= 20)
        pthread_mutex_unlock(&g_socketMutex);
    // The table holds 20 sockets; one more stops the process.
    SYS_CONTRACT(current_socket_num < 20, "!(current_socket_num < 20)");
    g_sockets[current_socket_num++] = fd;
    pthread_mutex_unlock(&g_socketMutex);
}

// Closes only registered sockets; an unknown descriptor gives -1 and is left open.
int ims_socket_close(int fd)
{
    pthread_mutex_lock(&g_socketMutex);
    SysDebug_Print(2, "%s%s fd %d", kPrefix, "ims_socket_close", fd);
    int found = -1;
    for (int i = 0; i < current_socket_num; ++i) {
        if (g_sockets[i] == fd) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        pthread_mutex_unlock(&g_socketMutex);
        SysDebug_Print(5, "%s%s error!", kPrefix, "ims_socket_close");
        return -1;
    }
    // The last entry fills the hole, which keeps the used slots together: removing 5 from 4, 5, 6,
    // 7 leaves 4, 7, 6.
    g_sockets[found] = g_sockets[current_socket_num - 1];
    g_sockets[current_socket_num - 1] = -1;
    --current_socket_num;
    pthread_mutex_unlock(&g_socketMutex);
    // The entry is already gone here, so a new socket that gets the same number is not mistaken
    // for this one.
    return close(fd);
}

void ims_socket_close_all(void)
{
    for (int i = 0; i < current_socket_num; ++i) {
        if (g_sockets[i] >= 0)
            close(g_sockets[i]);
    }
    for (int &slot : g_sockets)
        slot = -1;
    current_socket_num = 0;
}

// Keeps up to ten pairs in the order of arrival until a removal; an eleventh stops the process.
// Duplicates are not checked.
void insertRequestPrxyIdx(int prxyIdx, int simId)
{
    SysDebug_Print(2, "%s%s, prxyIdx %d, simId %d", kPrefix, "insertRequestPrxyIdx", prxyIdx, simId);
    SYS_CONTRACT(prxyIdx_num < 10, "!(prxyIdx_num < 10)");
    prxyIdx_array[prxyIdx_num][0] = prxyIdx;
    prxyIdx_array[prxyIdx_num][1] = simId;
    ++prxyIdx_num;
}

// Removes the first pair with this index, and stops the process if there is none. The last pair
// moves into the gap, so the order can change.
void removeRequestPrxyIdx(int prxyIdx)
{
    SysDebug_Print(2, "%s%s %d", kPrefix, "removeRequestPrxyIdx", prxyIdx);
    int i = 0;
    while (i < prxyIdx_num && prxyIdx_array[i][0] != prxyIdx)
        ++i;
    SYS_CONTRACT(i < prxyIdx_num, "!(i < prxyIdx_num)");
    int last = prxyIdx_num - 1;
    prxyIdx_array[i][0] = prxyIdx_array[last][0];
    prxyIdx_array[i][1] = prxyIdx_array[last][1];
    prxyIdx_array[last][0] = 0;
    prxyIdx_array[last][1] = 0;
    --prxyIdx_num;
}

}  // extern "C"
