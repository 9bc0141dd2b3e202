/*
 * Declares three containers that work on memory supplied by their users. Waitable objects embed
 * SysObjBase and queue elements embed SysQueueNode, so neither needs an allocation per entry apart
 * from the growing pointer array. An object is initialized, added to a list, blocked or unblocked
 * event by event, and removed before its memory goes away.
 */
#pragma once
/* Handle lists (one epoll set per module thread), the ordered message queue
 * (an AVL tree whose equal elements keep their arrival order) and the
 * locked record caches. */
#include <pthread.h>
#include <stdint.h>

#include "device/imsagent/sys/sysapi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SysModuleInfo;

enum { SYS_OBJ_EVENT = 0, SYS_OBJ_TIMER = 1, SYS_OBJ_SOCKET = 2, SYS_OBJ_UART = 3, SYS_OBJ_FDOBJECT = 4 };

/* Every waitable object starts with this header. */
typedef struct SysObjBase {
    void *pLink;
    int32_t Type;
    struct SysModuleInfo *pOwner;
    int Fd;
    /* The events wanted now. Blocking moves bits from here to BlockedMask, and unblocking brings
       them back. */
    uint32_t EventMask;
    uint32_t BlockedMask;
    /* Index in SysHandleList.Items, or -1 when the object is in no list. */
    int32_t ListPos;
} SysObjBase;

/* Filled by the wait, and also the input for blocking and unblocking, which read just Events. */
typedef struct SysWaitResult {
    SysObjBase *pObj;
    uint32_t Events;
    uint32_t Reserved;
} SysWaitResult;

typedef struct SysHandleList {
    uint32_t Count;
    uint32_t Capacity;
    /* Items below this index are in the epoll set; those from here up to Count are parked. */
    uint32_t ActiveCount;
    SysObjBase **Items;
    int EpollFd;
} SysHandleList;

void SysUtil_InitObject(SysObjBase *object, int type, uint32_t eventMask);

SysRet SysHandleList_Create(SysHandleList *list);
SysRet SysHandleList_AddHandle(SysHandleList *list, SysObjBase *object, uint32_t flags, void *userData);
SysRet SysHandleList_RemoveHandle(SysHandleList *list, SysObjBase *object);
SysRet SysHandleList_BlockEvents(SysHandleList *list, SysObjBase *object, const SysWaitResult *info);
SysRet SysHandleList_UnblockEvents(SysHandleList *list, SysObjBase *object, const SysWaitResult *info);
SysRet SysHandleList_Wait(SysHandleList *list, SysWaitResult *result, void *ignored);
SysObjBase *SysHandleList_GetNextHandle(SysHandleList *list, uint32_t *pIndex);
int SysHandleList_Dump(SysHandleList *list, struct SysModuleInfo *module);
void SysHandleList_Delete(SysHandleList *list);

typedef struct SysQueueNode {
    struct SysQueueNode *pLeft;
    struct SysQueueNode *pRight;
    struct SysQueueNode *pParent;
    /* Height of the right subtree minus that of the left, between -1 and 1 once an insertion or
       removal is finished. */
    int8_t Balance;
} SysQueueNode;

typedef struct SysQueue {
    SysQueueNode *pRoot;
} SysQueue;

/* cmp(new, existing): negative puts the new element before the existing one. */
typedef int (*SysQueueCmp)(const SysQueueNode *newElement, const SysQueueNode *existing);

void SysQueue_Add(SysQueue *root, SysQueueNode *element, SysQueueCmp cmp, SysQueueNode **pFirst);
SysQueueNode *SysQueue_GetNext(SysQueue *root, SysQueueNode *element);
void SysQueue_Delete(SysQueue *root, SysQueueNode *element, SysQueueNode **pCursor);

typedef struct SysCache {
    int Valid;
    /* Free records, chained through the first word of each. */
    void *pHead;
    pthread_mutex_t Mutex;
} SysCache;

typedef void *(*SysCacheAllocFunc)(void *arg);
typedef void (*SysCacheReleaseFunc)(void *record, void *arg);

void SysCache_Init(SysCache *cache);
void *SysCache_Alloc(SysCache *cache, SysCacheAllocFunc allocate, void *arg);
void SysCache_Free(SysCache *cache, void *record);
void SysCache_ClearCache(SysCache *cache, SysCacheReleaseFunc release, void *arg);

#ifdef __cplusplus
}
#endif
