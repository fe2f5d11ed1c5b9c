// The chained hash table: growth, collisions, iteration with deletion,
// deleted tables, and the statistics report.
#include "common/hashtable.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

namespace {

// Exercises the table through its C interface and, for layout, by reading bucket counts and entry
// fields directly. Keys are given by address: key type 0 takes a C string, while 4 and sizeof(void
// *) take the address of a value of that many bytes. Lookup, creation and iteration hand back
// entry pointers, and an entry is deleted without naming its table. Table pairs init with delete
// for one scope; the tests of deleted tables call the two by hand, because there the order of the
// calls is what is checked.
struct Table {
    explicit Table(int keyType) { CU_InitHashTable(&t, keyType); }
    ~Table() { CU_DeleteHashTable(&t); }
    CU_HashTable t;
};

CU_HashEntry *create_int(CU_HashTable *t, int32_t key, int *isNew)
{
    return CU_CreateHashEntry(t, &key, isNew);
}

TEST(HashTable, CreatingAnExistingKeyReturnsTheSameEntry)
{
    Table tab(0);
    int isNew = -1;
    CU_HashEntry *a = CU_CreateHashEntry(&tab.t, "alpha", &isNew);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(CU_GetHashValue(a), nullptr);
    CU_SetHashValue(a, (void *)&tab);
    CU_HashEntry *b = CU_CreateHashEntry(&tab.t, "alpha", &isNew);
    EXPECT_EQ(b, a);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(CU_GetHashValue(b), (void *)&tab);
    EXPECT_EQ(tab.t.numEntries, 1);
    EXPECT_STREQ(CU_GetHashKey(a), "alpha");
}

// The table grows when the entry count reaches three times the bucket count: 4 buckets become 16
// at 12 entries, and 16 become 64 at 48. The mask is the bucket count less one.
TEST(HashTable, GrowsByFourAtTheTwelfthEntry)
{
    Table tab(4);
    int isNew;
    for (int32_t k = 0; k < 11; k++)
        ASSERT_NE(create_int(&tab.t, k * 7, &isNew), nullptr);
    EXPECT_EQ(tab.t.numBuckets, 4);
    // Until the first growth the buckets are the array inside the record itself, so a bytewise
    // copy of the record would still point into the old one.
    EXPECT_EQ(tab.t.buckets, tab.t.staticBuckets);
    create_int(&tab.t, 11 * 7, &isNew);
    EXPECT_EQ(tab.t.numBuckets, 16);
    EXPECT_EQ(tab.t.rebuildSize, 48);
    EXPECT_EQ(tab.t.downShift, 26);
    EXPECT_EQ(tab.t.mask, 15);
    for (int32_t k = 12; k < 48; k++)
        create_int(&tab.t, k * 7, &isNew);
    EXPECT_EQ(tab.t.numBuckets, 64);
    for (int32_t k = 0; k < 48; k++) {
        int32_t key = k * 7;
        CU_HashEntry *e = CU_FindHashEntry(&tab.t, &key);
        ASSERT_NE(e, nullptr) << key;
        EXPECT_EQ(memcmp(CU_GetHashKey(e), &key, 4), 0);
        EXPECT_EQ(e->bucket, &tab.t.buckets[e->bucket - tab.t.buckets]);
    }
}

// On a little-endian machine 1 is stored as bytes 01 00 00 00 and 256 as 00 01 00 00. Both add up
// to 1, so only comparing the keys themselves separates them.
TEST(HashTable, KeysWithEqualByteSumsShareABucketAndAreToldApart)
{
    Table tab(4);
    int isNew;
    CU_HashEntry *one = create_int(&tab.t, 1, &isNew);
    CU_HashEntry *big = create_int(&tab.t, 256, &isNew);
    EXPECT_EQ(one->bucket, big->bucket);
    int32_t k1 = 1, k256 = 256, k2 = 2;
    EXPECT_EQ(CU_FindHashEntry(&tab.t, &k1), one);
    EXPECT_EQ(CU_FindHashEntry(&tab.t, &k256), big);
    EXPECT_EQ(CU_FindHashEntry(&tab.t, &k2), nullptr);
}

TEST(HashTable, StringKeysInOneBucketAreToldApart)
{
    Table tab(0);
    // With 4 buckets, keys whose hashes agree in the low two bits collide.
    std::string a = "a", b;
    // A one-letter string hashes to its character code: "a" gives 97, whose low two bits are 1,
    // and the search stops at "e", which is 101.
    for (char c = 'b'; c <= 'z'; c++) {
        std::string s(1, c);
        if ((CU_HashString(s.c_str()) & 3) == (CU_HashString("a") & 3)) {
            b = s;
            break;
        }
    }
    ASSERT_FALSE(b.empty());
    int isNew;
    CU_HashEntry *ea = CU_CreateHashEntry(&tab.t, a.c_str(), &isNew);
    CU_HashEntry *eb = CU_CreateHashEntry(&tab.t, b.c_str(), &isNew);
    EXPECT_EQ(ea->bucket, eb->bucket);
    EXPECT_EQ(CU_FindHashEntry(&tab.t, a.c_str()), ea);
    EXPECT_EQ(CU_FindHashEntry(&tab.t, b.c_str()), eb);
}

// Starting from h = 0, each character c makes h * 9 + c, so "ab" goes 0, 97, 971.
TEST(HashTable, StringHashIsNineHPlusSignedChar)
{
    EXPECT_EQ(CU_HashString(""), 0u);
    EXPECT_EQ(CU_HashString("a"), 97u);
    EXPECT_EQ(CU_HashString("ab"), 97u * 9 + 98);
    // Bytes above 127 count as negative chars.
    EXPECT_EQ(CU_HashString("\xff"), (uint32_t)-1);
}

TEST(HashTable, DeletingEachEntryRightAfterItIsReturnedVisitsAll)
{
    Table tab(sizeof(void *));
    int isNew;
    std::set<long> expected;
    // Multiples of 4096 have twelve zero low bits, as page-aligned addresses do, and 200 of them
    // take the table past the growth steps at 12 and 48.
    for (long k = 1; k <= 200; k++) {
        void *key = (void *)(k * 4096);
        CU_CreateHashEntry(&tab.t, &key, &isNew);
        expected.insert(k * 4096);
    }
    std::set<long> seen;
    CU_HashSearch search;
    // The search must have fetched the successor before handing out an entry, because the loop
    // deletes that entry before asking for the next.
    for (CU_HashEntry *e = CU_FirstHashEntry(&tab.t, &search); e != nullptr; e = CU_NextHashEntry(&search)) {
        void *key;
        memcpy(&key, CU_GetHashKey(e), sizeof key);
        EXPECT_TRUE(seen.insert((long)key).second);
        CU_DeleteHashEntry(e);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(tab.t.numEntries, 0);
    EXPECT_EQ(CU_FirstHashEntry(&tab.t, &search), nullptr);
}

TEST(HashTable, DeleteFromTheMiddleOfAChain)
{
    Table tab(4);
    int isNew;
    // 1, 256 and 65536 have the same byte sum: one chain of three.
    CU_HashEntry *a = create_int(&tab.t, 1, &isNew);
    // Added second of the three, 256 has a neighbour on both sides whichever end of the chain new
    // entries join.
    create_int(&tab.t, 256, &isNew);
    create_int(&tab.t, 65536, &isNew);
    int32_t k = 256;
    CU_DeleteHashEntry(CU_FindHashEntry(&tab.t, &k));
    EXPECT_EQ(CU_FindHashEntry(&tab.t, &k), nullptr);
    k = 1;
    EXPECT_EQ(CU_FindHashEntry(&tab.t, &k), a);
    k = 65536;
    EXPECT_NE(CU_FindHashEntry(&tab.t, &k), nullptr);
    EXPECT_EQ(tab.t.numEntries, 2);
}

TEST(HashTable, MoveLeavesTheSourceEmptyAndTheTargetWhole)
{
    // A small table keeps its buckets in the record, a grown one does not.
    for (int32_t n : {3, 100}) {
        Table from(4);
        int isNew;
        // The value is k + 1 so that key 0 carries a non-null pointer, distinct from the null a
        // new entry starts with.
        for (int32_t k = 0; k < n; k++)
            CU_SetHashValue(create_int(&from.t, k, &isNew), (void *)(intptr_t)(k + 1));
        CU_HashTable to;
        CU_MoveHashTable(&to, &from.t);
        EXPECT_EQ(from.t.numEntries, 0);
        CU_HashSearch search;
        EXPECT_EQ(CU_FirstHashEntry(&from.t, &search), nullptr);
        EXPECT_NE(create_int(&from.t, 1000, &isNew), nullptr); // usable again
        EXPECT_EQ(to.numEntries, n);
        for (int32_t k = 0; k < n; k++) {
            CU_HashEntry *e = CU_FindHashEntry(&to, &k);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(CU_GetHashValue(e), (void *)(intptr_t)(k + 1));
            // Each entry knows the slot and table it moved to.
            CU_DeleteHashEntry(e);
        }
        EXPECT_EQ(to.numEntries, 0);
        EXPECT_EQ(CU_FirstHashEntry(&to, &search), nullptr);
        CU_DeleteHashTable(&to);
    }
}

TEST(HashTable, DeletedTableAnswersNullUntilInitialisedAgain)
{
    CU_HashTable t;
    CU_InitHashTable(&t, 0);
    int isNew = 7;
    for (int i = 0; i < 20; i++)
        CU_CreateHashEntry(&t, std::to_string(i).c_str(), &isNew);
    CU_DeleteHashTable(&t);
    // Creation writes 0 or 1, so a 7 found afterwards shows that a failed create leaves isNew
    // alone.
    isNew = 7;
    EXPECT_EQ(CU_FindHashEntry(&t, "1"), nullptr);
    EXPECT_EQ(CU_CreateHashEntry(&t, "1", &isNew), nullptr);
    EXPECT_EQ(isNew, 7);
    CU_InitHashTable(&t, 0);
    EXPECT_NE(CU_CreateHashEntry(&t, "1", &isNew), nullptr);
    EXPECT_NE(CU_FindHashEntry(&t, "1"), nullptr);
    CU_DeleteHashTable(&t);
}

TEST(HashTable, DeletedGrownTableCanBeWalkedAndDeletedAgain)
{
    CU_HashTable t;
    CU_InitHashTable(&t, 4);
    int isNew;
    for (int32_t k = 0; k < 100; k++)
        create_int(&t, k, &isNew);
    ASSERT_EQ(t.numBuckets, 64);
    CU_DeleteHashTable(&t);
    EXPECT_EQ(t.numEntries, 100); // the count is left as it was
    CU_HashSearch search;
    // The walk must end at once even though numEntries still reads 100, so the count says nothing
    // about a deleted table.
    EXPECT_EQ(CU_FirstHashEntry(&t, &search), nullptr);
    CU_DeleteHashTable(&t); // the sanitizer build reports an overrun here
    CU_InitHashTable(&t, 4);
    EXPECT_NE(create_int(&t, 5, &isNew), nullptr);
    EXPECT_EQ(t.numEntries, 1);
    CU_DeleteHashTable(&t);
}

TEST(HashTable, ZeroFilledTableAnswersLikeADeletedOne)
{
    // Static storage is zeroed by the language; a local record would hold indeterminate bytes.
    static CU_HashTable t; // as a field of a static record before its init
    int isNew = 7;
    int32_t key = 1;
    EXPECT_EQ(CU_FindHashEntry(&t, &key), nullptr);
    EXPECT_EQ(CU_CreateHashEntry(&t, &key, &isNew), nullptr);
    EXPECT_EQ(isNew, 7);
    CU_HashSearch search;
    EXPECT_EQ(CU_FirstHashEntry(&t, &search), nullptr);
    CU_DeleteHashTable(&t);
    CU_InitHashTable(&t, 4);
    EXPECT_NE(CU_CreateHashEntry(&t, &key, &isNew), nullptr);
    CU_DeleteHashTable(&t);
}

}  // namespace
