/* CU_HashTable: the chained hash table that every table of the core uses.
 *
 * Keys are NUL-terminated strings (key type 0) or byte strings of a length
 * fixed per table (key type n > 0), copied into the entry that holds them.
 * Each entry carries one pointer-sized value that belongs to the user. The
 * first four buckets live inside the table record, so small tables allocate
 * only their entries; the table grows by four when it averages three entries
 * per bucket and never shrinks. Find and create go through function fields so
 * that a deleted table answers every request with null until it is
 * initialised again. The table has no lock: its owner serialises access. */
#ifndef TVELKOR_HASHTABLE_H
#define TVELKOR_HASHTABLE_H

#include <stddef.h>
#include <stdint.h>

#define CU_SMALL_HASH_TABLE 4

struct CU_HashTable;

struct CU_HashEntry {
    CU_HashEntry *next;      /* next entry of the same bucket chain */
    CU_HashTable *table;     /* the table that holds the entry */
    CU_HashEntry **bucket;   /* the bucket slot heading this entry's chain */
    void *value;             /* the user's word; null when created */
    union {                  /* the key, stored inline; longer keys run on */
        char string[sizeof(void *)];
        int32_t words[1];
    } key;
};

struct CU_HashTable {
    CU_HashEntry **buckets;                           /* the array in use */
    CU_HashEntry *staticBuckets[CU_SMALL_HASH_TABLE]; /* until the first growth */
    int32_t numBuckets;                               /* a power of four */
    int32_t numEntries;
    int32_t rebuildSize;  /* grow when numEntries reaches this: 3 * numBuckets */
    int32_t downShift;    /* right shift of the fixed-length index: 28, then -2 per growth */
    int32_t mask;         /* numBuckets - 1 */
    int32_t keyType;      /* 0: string keys; n > 0: keys of exactly n bytes */
    CU_HashEntry *(*findProc)(CU_HashTable *table, const void *key);
    CU_HashEntry *(*createProc)(CU_HashTable *table, const void *key, int *newPtr);
};

struct CU_HashSearch {
    CU_HashTable *table;
    int32_t nextIndex;       /* next bucket to scan */
    CU_HashEntry *nextEntry; /* next entry to hand out */
};

void CU_InitHashTable(CU_HashTable *table, int keyType);
void CU_DeleteHashTable(CU_HashTable *table);
/* As CU_DeleteHashTable, and frees every non-null value with free(). */
void CU_DeallocHashTable(CU_HashTable *table);
/* Moves every entry of `from` into `to` (whatever `to` held is not
 * looked at) and leaves `from` empty and usable, with its key type. A clear
 * that releases what the values hold detaches the table so first: the
 * release may run code that uses the table. */
void CU_MoveHashTable(CU_HashTable *to, CU_HashTable *from);
void CU_DeleteHashEntry(CU_HashEntry *entry);
CU_HashEntry *CU_FirstHashEntry(CU_HashTable *table, CU_HashSearch *search);
CU_HashEntry *CU_NextHashEntry(CU_HashSearch *search);
uint32_t CU_HashString(const char *string);

CU_HashEntry *CU_StringFind(CU_HashTable *table, const void *key);
CU_HashEntry *CU_StringCreate(CU_HashTable *table, const void *key, int *newPtr);
CU_HashEntry *CU_ArrayFind(CU_HashTable *table, const void *key);
CU_HashEntry *CU_ArrayCreate(CU_HashTable *table, const void *key, int *newPtr);
CU_HashEntry *CU_BogusFind(CU_HashTable *table, const void *key);
CU_HashEntry *CU_BogusCreate(CU_HashTable *table, const void *key, int *newPtr);

/* A zero-filled table, one that was never initialised (a field of a static
 * record before its owner's init), answers like a deleted one. */
static inline CU_HashEntry *CU_FindHashEntry(CU_HashTable *table, const void *key)
{
    return table->findProc != NULL ? table->findProc(table, key) : NULL;
}

static inline CU_HashEntry *CU_CreateHashEntry(CU_HashTable *table, const void *key, int *newPtr)
{
    return table->createProc != NULL ? table->createProc(table, key, newPtr) : NULL;
}

static inline void *CU_GetHashValue(CU_HashEntry *entry) { return entry->value; }
static inline void CU_SetHashValue(CU_HashEntry *entry, void *value) { entry->value = value; }
static inline const char *CU_GetHashKey(CU_HashEntry *entry) { return entry->key.string; }

#endif
