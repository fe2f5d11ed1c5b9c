/* CU_HashTable implementation.
 *
 * Invariants: every entry is on the chain of exactly the bucket its key
 * indexes under the current mask and shift, and its `bucket` field points at
 * that bucket's slot; numEntries counts the entries on all chains;
 * rebuildSize is 3 * numBuckets. Growth happens after an insertion leaves
 * numEntries >= rebuildSize; a failed growth leaves the table as it was, with
 * longer chains, and the next insertion tries again. */
#include "common/hashtable.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Multiplier of the fixed-length index: a classic LCG constant, whose high
 * bits mix the byte sum well. */
static const long kRandomIndexMultiplier = 1103515245L;
static const int kInitialDownShift = 28;

static size_t entry_header_size() { return offsetof(CU_HashEntry, key); }

uint32_t CU_HashString(const char *string)
{
    uint32_t h = 0;
    for (const char *p = string; *p != '\0'; p++) {
        int c = (signed char)*p;
        h += (h << 3) + (uint32_t)c;
    }
    return h;
}

static int32_t array_byte_sum(const CU_HashTable *table, const void *key)
{
    const signed char *p = (const signed char *)key;
    int32_t sum = 0;
    for (int i = 0; i < table->keyType; i++)
        sum += p[i];
    return sum;
}

/* The product is formed in a native long: 64 bits on x86-64, 32 (wrapping)
 * on i386, as the builds have always indexed. */
static int32_t array_index(const CU_HashTable *table, const void *key)
{
    long s = (long)array_byte_sum(table, key);
    unsigned long product = (unsigned long)s * (unsigned long)kRandomIndexMultiplier;
    long shifted = ((long)product) >> table->downShift;
    return (int32_t)(shifted & table->mask);
}

static int32_t string_index(const CU_HashTable *table, const char *key)
{
    return (int32_t)(CU_HashString(key) & (uint32_t)table->mask);
}

static int32_t entry_index(const CU_HashTable *table, const CU_HashEntry *e)
{
    if (table->keyType == 0)
        return string_index(table, e->key.string);
    return array_index(table, e->key.string);
}

static void rebuild_table(CU_HashTable *table)
{
    int32_t oldSize = table->numBuckets;
    CU_HashEntry **oldBuckets = table->buckets;
    int32_t newSize = oldSize * 4;
    CU_HashEntry **newBuckets = (CU_HashEntry **)calloc((size_t)newSize, sizeof(CU_HashEntry *));
    if (newBuckets == NULL)
        return;

    table->buckets = newBuckets;
    table->numBuckets = newSize;
    table->rebuildSize *= 4;
    table->downShift -= 2;
    table->mask = (table->mask << 2) + 3;

    for (int32_t i = 0; i < oldSize; i++) {
        CU_HashEntry *e = oldBuckets[i];
        while (e != NULL) {
            CU_HashEntry *next = e->next;
            CU_HashEntry **slot = &table->buckets[entry_index(table, e)];
            e->next = *slot;
            *slot = e;
            e->bucket = slot;
            e = next;
        }
    }
    if (oldBuckets != table->staticBuckets)
        free(oldBuckets);
}

static CU_HashEntry *link_new_entry(CU_HashTable *table, CU_HashEntry **slot, CU_HashEntry *e)
{
    e->table = table;
    e->bucket = slot;
    e->value = NULL;
    e->next = *slot;
    *slot = e;
    table->numEntries++;
    if (table->numEntries >= table->rebuildSize)
        rebuild_table(table);
    return e;
}

CU_HashEntry *CU_StringFind(CU_HashTable *table, const void *key)
{
    const char *k = (const char *)key;
    for (CU_HashEntry *e = table->buckets[string_index(table, k)]; e != NULL; e = e->next) {
        if (strcmp(e->key.string, k) == 0)
            return e;
    }
    return NULL;
}

CU_HashEntry *CU_StringCreate(CU_HashTable *table, const void *key, int *newPtr)
{
    const char *k = (const char *)key;
    CU_HashEntry **slot = &table->buckets[string_index(table, k)];
    for (CU_HashEntry *e = *slot; e != NULL; e = e->next) {
        if (strcmp(e->key.string, k) == 0) {
            *newPtr = 0;
            return e;
        }
    }
    *newPtr = 1;
    size_t len = strlen(k) + 1;
    size_t size = entry_header_size() + (len > sizeof(void *) ? len : sizeof(void *));
    CU_HashEntry *e = (CU_HashEntry *)malloc(size);
    if (e == NULL)
        return NULL;
    memcpy(e->key.string, k, len);
    return link_new_entry(table, slot, e);
}

/* Hot path for line numbers (4 bytes) and addresses (8 bytes): the keys
 * are compared as one word, not through memcmp. */
template <typename Word>
static CU_HashEntry *find_word_key(CU_HashTable *table, const void *key)
{
    Word k;
    memcpy(&k, key, sizeof k);
    for (CU_HashEntry *e = table->buckets[array_index(table, key)]; e != NULL; e = e->next) {
        Word other;
        memcpy(&other, e->key.string, sizeof other);
        if (other == k)
            return e;
    }
    return NULL;
}

CU_HashEntry *CU_ArrayFind(CU_HashTable *table, const void *key)
{
    size_t n = (size_t)table->keyType;
    if (n == sizeof(uint32_t))
        return find_word_key<uint32_t>(table, key);
    if (n == sizeof(uint64_t))
        return find_word_key<uint64_t>(table, key);
    for (CU_HashEntry *e = table->buckets[array_index(table, key)]; e != NULL; e = e->next) {
        if (memcmp(e->key.string, key, n) == 0)
            return e;
    }
    return NULL;
}

CU_HashEntry *CU_ArrayCreate(CU_HashTable *table, const void *key, int *newPtr)
{
    size_t n = (size_t)table->keyType;
    CU_HashEntry **slot = &table->buckets[array_index(table, key)];
    for (CU_HashEntry *e = *slot; e != NULL; e = e->next) {
        if (memcmp(e->key.string, key, n) == 0) {
            *newPtr = 0;
            return e;
        }
    }
    *newPtr = 1;
    size_t size = entry_header_size() + (n > sizeof(void *) ? n : sizeof(void *));
    CU_HashEntry *e = (CU_HashEntry *)malloc(size);
    if (e == NULL)
        return NULL;
    memcpy(e->key.string, key, n);
    return link_new_entry(table, slot, e);
}

CU_HashEntry *CU_BogusFind(CU_HashTable *, const void *) { return NULL; }

CU_HashEntry *CU_BogusCreate(CU_HashTable *, const void *, int *) { return NULL; }

void CU_InitHashTable(CU_HashTable *table, int keyType)
{
    table->buckets = table->staticBuckets;
    for (int i = 0; i < CU_SMALL_HASH_TABLE; i++)
        table->staticBuckets[i] = NULL;
    table->numBuckets = CU_SMALL_HASH_TABLE;
    table->numEntries = 0;
    table->rebuildSize = CU_SMALL_HASH_TABLE * 3;
    table->downShift = kInitialDownShift;
    table->mask = CU_SMALL_HASH_TABLE - 1;
    table->keyType = keyType;
    if (keyType == 0) {
        table->findProc = CU_StringFind;
        table->createProc = CU_StringCreate;
    } else {
        table->findProc = CU_ArrayFind;
        table->createProc = CU_ArrayCreate;
    }
}

static void delete_table(CU_HashTable *table, bool freeValues)
{
    for (int32_t i = 0; i < table->numBuckets; i++) {
        CU_HashEntry *e = table->buckets[i];
        while (e != NULL) {
            CU_HashEntry *next = e->next;
            if (freeValues && e->value != NULL)
                free(e->value);
            free(e);
            e = next;
        }
        table->buckets[i] = NULL;
    }
    if (table->buckets != table->staticBuckets)
        free(table->buckets);
    /* The bucket count must describe the array that is left, the empty
     * static one: a walk or a second delete of a deleted table would
     * otherwise run past it. The entry count is left as it was. */
    table->buckets = table->staticBuckets;
    for (int i = 0; i < CU_SMALL_HASH_TABLE; i++)
        table->staticBuckets[i] = NULL; /* stale since the first growth */
    table->numBuckets = CU_SMALL_HASH_TABLE;
    table->mask = CU_SMALL_HASH_TABLE - 1;
    table->findProc = CU_BogusFind;
    table->createProc = CU_BogusCreate;
}

void CU_DeleteHashTable(CU_HashTable *table) { delete_table(table, false); }

void CU_DeallocHashTable(CU_HashTable *table) { delete_table(table, true); }

void CU_MoveHashTable(CU_HashTable *to, CU_HashTable *from)
{
    *to = *from;
    /* Small tables keep their buckets inside the record. */
    if (from->buckets == from->staticBuckets)
        to->buckets = to->staticBuckets;
    for (int32_t i = 0; i < to->numBuckets; i++) {
        for (CU_HashEntry *e = to->buckets[i]; e != NULL; e = e->next) {
            e->table = to;
            e->bucket = &to->buckets[i];
        }
    }
    if (from->findProc != NULL)
        CU_InitHashTable(from, from->keyType);
}

void CU_DeleteHashEntry(CU_HashEntry *entry)
{
    if (*entry->bucket == entry) {
        *entry->bucket = entry->next;
    } else {
        CU_HashEntry *prev = *entry->bucket;
        while (prev->next != entry)
            prev = prev->next;
        prev->next = entry->next;
    }
    entry->table->numEntries--;
    free(entry);
}

CU_HashEntry *CU_FirstHashEntry(CU_HashTable *table, CU_HashSearch *search)
{
    search->table = table;
    search->nextIndex = 0;
    search->nextEntry = NULL;
    return CU_NextHashEntry(search);
}

/* The successor is taken before the entry is handed out, so the caller may
 * delete the entry it was just given. */
CU_HashEntry *CU_NextHashEntry(CU_HashSearch *search)
{
    while (search->nextEntry == NULL) {
        if (search->nextIndex >= search->table->numBuckets)
            return NULL;
        search->nextEntry = search->table->buckets[search->nextIndex];
        search->nextIndex++;
    }
    CU_HashEntry *e = search->nextEntry;
    search->nextEntry = e->next;
    return e;
}

