/*
 * Checks the serialization layer by comparing exact bytes, sizes and failure texts for lengths,
 * integers, containers, records, in-memory streams, C file handles and the double SHA-256 writer.
 * Most tests build a CDataStream from literal bytes or write an object into one, then compare the
 * unread bytes or the object read back. Failures are asserted by message, so changing an error
 * text breaks tests even when behaviour stays the same. The allocation tests share one static
 * counter, which has to be reset just before the read being measured. A final loop feeds
 * reproducible random bytes to many readers and tolerates nothing but stream failures.
 */
#include "hash.h"
#include "serialize.h"
#include "version.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Copies from the read position to the end, so bytes already consumed are left out. The stream is
// taken by const reference and is not advanced, which lets a test look at it halfway through a
// sequence of reads.
Bytes StreamBytes(const CDataStream& ss)
{
    return Bytes(ss.begin(), ss.end());
}

CDataStream StreamOf(const Bytes& b)
{
    return CDataStream(b, STREAM_NETWORK, PROTOCOL_VERSION);
}

// Fixes the type and version to network values, so a record whose layout depends on them would
// show just its network form here.
template <typename T>
Bytes Encode(const T& obj)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    ss << obj;
    return StreamBytes(ss);
}

// Runs f and returns the text of the std::ios_base::failure it throws ("" if none).
template <typename F>
std::string FailureText(F f)
{
    // Catches stream failures alone. Another exception type, such as std::bad_alloc, passes
    // through and makes the calling test fail instead of being reported as text.
    try {
        f();
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "";
}

// ----- CompactSize -----

struct CompactCase {
    uint64_t n;
    Bytes bytes;
};

// The cases sit on both sides of each width change. 252 is the last one-byte value because 0xFD,
// 0xFE and 0xFF are markers for a 2, 4 or 8-byte little-endian number. For example, 65536 is
// 0x00010000 and becomes FE 00 00 01 00. The size function is held to the same table so that it
// cannot drift from the writer.
TEST(SerializeCompactSize, WritesShortestForm)
{
    const CompactCase cases[] = {
        {0, {0x00}},
        {252, {0xFC}},
        {253, {0xFD, 0xFD, 0x00}},
        {65535, {0xFD, 0xFF, 0xFF}},
        {65536, {0xFE, 0x00, 0x00, 0x01, 0x00}},
        {4294967295u, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4294967296ull, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const CompactCase& c : cases) {
        CDataStream ss(STREAM_DISK, CLIENT_VERSION);
        WriteCompactSize(ss, c.n);
        EXPECT_EQ(StreamBytes(ss), c.bytes) << c.n;
        EXPECT_EQ(GetSizeOfCompactSize(c.n), c.bytes.size()) << c.n;
    }
}

struct CompactReadCase {
    Bytes bytes;
    uint64_t n;        // value when error is empty
    // Compared with the whole exception text, so it tells a badly formed length from one that is
    // too large or cut short.
    const char* error; // expected failure text, or ""
};

TEST(SerializeCompactSize, ReadsOnlyCanonicalAndBoundedValues)
{
    // A value must use its shortest form and must not exceed 33554432. FD FC 00 decodes to 252,
    // which fits one byte, so it is refused. FE 01 00 00 02 is 33554433, one over the limit. FF
    // followed by 4294967295 breaks both rules and is expected to report the non-canonical text,
    // which pins the form check ahead of the size check.
    const CompactReadCase cases[] = {
        {{0xFC}, 252, ""},
        {{0xFD, 0xFC, 0x00}, 0, "non-canonical ReadCompactSize()"},
        {{0xFD, 0xFD, 0x00}, 253, ""},
        {{0xFD, 0xFF, 0xFF}, 65535, ""},
        {{0xFE, 0xFF, 0xFF, 0x00, 0x00}, 0, "non-canonical ReadCompactSize()"},
        {{0xFE, 0x00, 0x00, 0x01, 0x00}, 65536, ""},
        {{0xFE, 0x00, 0x00, 0x00, 0x02}, 33554432, ""},
        {{0xFE, 0x01, 0x00, 0x00, 0x02}, 0, "ReadCompactSize() : size too large"},
        {{0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, 0, "ReadCompactSize() : size too large"},
        {{0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, "non-canonical ReadCompactSize()"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, 0, "non-canonical ReadCompactSize()"},
        {{0xFF, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 0, "ReadCompactSize() : size too large"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, "ReadCompactSize() : size too large"},
        {{}, 0, "CDataStream::read() : end of data"},
        {{0xFD, 0x01}, 0, "CDataStream::read() : end of data"},
        {{0xFE, 0x00, 0x00, 0x01}, 0, "CDataStream::read() : end of data"},
    };
    for (const CompactReadCase& c : cases) {
        CDataStream ss = StreamOf(c.bytes);
        uint64_t n = 0;
        const std::string err = FailureText([&] { n = ReadCompactSize(ss); });
        EXPECT_EQ(err, c.error) << testing::PrintToString(c.bytes);
        // On success the stream must also be empty, which shows that the reader consumed the
        // marker and the full width of its number and nothing else.
        if (err.empty()) {
            EXPECT_EQ(n, c.n);
            EXPECT_TRUE(ss.empty());
        }
    }
}

TEST(SerializeCompactSize, EveryWrittenValueUpToTheLimitReadsBack)
{
    for (uint64_t n : std::initializer_list<uint64_t>{0ull, 1ull, 252ull, 253ull, 254ull, 0xFFFFull, 0x10000ull, 0x1234567ull, (uint64_t)MAX_SIZE}) {
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        WriteCompactSize(ss, n);
        EXPECT_EQ(ReadCompactSize(ss), n);
    }
    // The 8-byte form never reads back: every value it can hold is refused.
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    // 0x100000000 is the smallest value that needs eight bytes. Anything smaller in that form is
    // non-canonical, and anything from here up is beyond MAX_SIZE, so both ranges end in a
    // failure.
    WriteCompactSize(ss, 0x100000000ull);
    EXPECT_EQ(FailureText([&] { ReadCompactSize(ss); }), "ReadCompactSize() : size too large");
}

// ----- integers -----

TEST(SerializeIntegers, LittleEndianFixedWidths)
{
    // The extra parentheses around Bytes{...} keep the preprocessor from splitting the list at its
    // commas into several macro arguments. Negative numbers appear in two's complement with the
    // lowest byte first: INT32_MIN is 0x80000000, so its 0x80 comes last.
    EXPECT_EQ(Encode((uint8_t)0xAB), (Bytes{0xAB}));
    EXPECT_EQ(Encode((int8_t)-1), (Bytes{0xFF}));
    EXPECT_EQ(Encode((uint16_t)0x1234), (Bytes{0x34, 0x12}));
    EXPECT_EQ(Encode((int16_t)-2), (Bytes{0xFE, 0xFF}));
    EXPECT_EQ(Encode((uint32_t)0x01020304), (Bytes{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(Encode((int32_t)-1), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Encode((int32_t)INT32_MIN), (Bytes{0x00, 0x00, 0x00, 0x80}));
    EXPECT_EQ(Encode((uint64_t)0x0102030405060708ull), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(Encode((int64_t)INT64_MIN), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(Encode(true), (Bytes{1}));
    EXPECT_EQ(Encode(false), (Bytes{0}));
    EXPECT_EQ(Encode('A'), (Bytes{0x41}));

    EXPECT_EQ(GetSerializeSize((int16_t)0, STREAM_NETWORK, 0), 2u);
    EXPECT_EQ(GetSerializeSize((uint32_t)0, STREAM_NETWORK, 0), 4u);
    EXPECT_EQ(GetSerializeSize((int64_t)0, STREAM_NETWORK, 0), 8u);
    EXPECT_EQ(GetSerializeSize(true, STREAM_NETWORK, 0), 1u);
}

TEST(SerializeIntegers, RoundTripExtremes)
{
    CDataStream ss(STREAM_DISK, 160100);
    // The casts matter because the overload chosen by the argument type sets the width written.
    // The reads below must use the same types in the same order, or later values would start at
    // the wrong byte.
    ss << INT64_MIN << INT64_MAX << UINT64_MAX << INT32_MIN << UINT32_MAX << (int16_t)INT16_MIN << (signed char)-128;
    int64_t a, b;
    uint64_t c;
    int32_t d;
    uint32_t e;
    int16_t f;
    signed char g;
    ss >> a >> b >> c >> d >> e >> f >> g;
    EXPECT_EQ(a, INT64_MIN);
    EXPECT_EQ(b, INT64_MAX);
    EXPECT_EQ(c, UINT64_MAX);
    EXPECT_EQ(d, INT32_MIN);
    EXPECT_EQ(e, UINT32_MAX);
    EXPECT_EQ(f, INT16_MIN);
    EXPECT_EQ(g, -128);
    EXPECT_TRUE(ss.empty());
}

TEST(SerializeIntegers, AnyNonZeroByteReadsAsTrue)
{
    // Writing true gives the byte 1, yet reading accepts other non-zero bytes as true. A bool read
    // from 0x7F would therefore be written back as 0x01, not as the byte that came in.
    CDataStream ss = StreamOf({0x00, 0x01, 0x7F, 0xFF});
    bool f[4];
    ss >> f[0] >> f[1] >> f[2] >> f[3];
    EXPECT_FALSE(f[0]);
    EXPECT_TRUE(f[1]);
    EXPECT_TRUE(f[2]);
    EXPECT_TRUE(f[3]);
}

// ----- containers -----

TEST(SerializeContainers, EmptyContainersAreOneZeroByte)
{
    // Bytes{0} is a vector holding one zero byte, since braces pick the initializer-list
    // constructor. Bytes(0) would be an empty vector and the comparison would fail.
    EXPECT_EQ(Encode(std::string()), Bytes{0});
    EXPECT_EQ(Encode(Bytes()), Bytes{0});
    EXPECT_EQ(Encode(std::vector<uint32_t>()), Bytes{0});
    EXPECT_EQ(Encode(std::map<int, int>()), Bytes{0});
    EXPECT_EQ(Encode(std::set<int>()), Bytes{0});
}

TEST(SerializeContainers, LayoutsOfStringVectorPairMapSet)
{
    // Strings, vectors, maps and sets start with a CompactSize count of elements, not of bytes:
    // two uint16_t values give 2, then 01 00 and 03 02. Pairs and tuples have a fixed number of
    // parts, so they are written without a count.
    EXPECT_EQ(Encode(std::string("abc")), (Bytes{3, 'a', 'b', 'c'}));
    EXPECT_EQ(Encode(Bytes{9, 8}), (Bytes{2, 9, 8}));
    EXPECT_EQ(Encode(std::vector<uint16_t>{1, 0x0203}), (Bytes{2, 1, 0, 3, 2}));
    EXPECT_EQ(Encode(std::make_pair((uint8_t)1, std::string("x"))), (Bytes{1, 1, 'x'}));
    EXPECT_EQ(Encode(std::make_tuple((uint8_t)1, (uint8_t)2, (uint16_t)3)), (Bytes{1, 2, 3, 0}));
    // Maps and sets in ascending order whatever the insertion order.
    std::map<uint8_t, uint8_t> m{{5, 50}, {1, 10}};
    EXPECT_EQ(Encode(m), (Bytes{2, 1, 10, 5, 50}));
    std::set<uint8_t> st{7, 3, 5};
    EXPECT_EQ(Encode(st), (Bytes{3, 3, 5, 7}));

    // A 253-byte string takes the 3-byte length form.
    const std::string s253(253, 'z');
    const Bytes enc = Encode(s253);
    // Asserted rather than expected, because the next check takes iterators three bytes into the
    // buffer. The total is 3 length bytes plus 253 characters.
    ASSERT_EQ(enc.size(), 256u);
    EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 3), (Bytes{0xFD, 0xFD, 0x00}));
    EXPECT_EQ(GetSerializeSize(s253, STREAM_NETWORK, 0), 256u);
}

TEST(SerializeContainers, NestedRoundTripAndSizeAgree)
{
    std::vector<std::pair<std::string, std::vector<uint32_t>>> v;
    v.push_back({"one", {1}});
    v.push_back({"", {}});
    // Large enough to bring in the longer length forms inside a nested value: 300 takes a 3-byte
    // length and 70000 a 5-byte one. This element alone is 3 + 300 + 5 + 280000 = 280308 bytes.
    v.push_back({std::string(300, 'q'), std::vector<uint32_t>(70000, 7)});
    std::map<std::string, int64_t> m{{"b", -2}, {"a", 1}};
    std::set<std::string> st{"x", "y"};
    std::tuple<int32_t, std::string, Bytes> t{-5, "t", {1, 2, 3}};

    CDataStream ss(STREAM_DISK, 160100);
    ss << v << m << st << t;
    const unsigned int nExpected = GetSerializeSize(v, STREAM_DISK, 160100) + GetSerializeSize(m, STREAM_DISK, 160100) +
                                   GetSerializeSize(st, STREAM_DISK, 160100) + GetSerializeSize(t, STREAM_DISK, 160100);
    EXPECT_EQ(ss.size(), nExpected);

    // Runs the same insertions through an object that reports a size, so three results must agree:
    // the bytes really written, the sum of the separate size calls, and this total.
    CSizeComputer sc(STREAM_DISK, 160100);
    sc << v << m << st << t;
    EXPECT_EQ(sc.size(), nExpected);

    decltype(v) v2;
    decltype(m) m2;
    decltype(st) st2;
    decltype(t) t2;
    ss >> v2 >> m2 >> st2 >> t2;
    EXPECT_EQ(v2, v);
    EXPECT_EQ(m2, m);
    EXPECT_EQ(st2, st);
    EXPECT_EQ(t2, t);
    EXPECT_TRUE(ss.empty());
}

TEST(SerializeContainers, ReadingReplacesPreviousContents)
{
    Bytes b{9, 9, 9};
    std::vector<uint32_t> v{1, 2, 3};
    std::map<int32_t, int32_t> m{{1, 1}};
    std::set<int32_t> st{4};
    std::string s = "old";
    // Five zero counts, one for each container below. The old contents must go even though there
    // are no elements to read, otherwise a reused object would mix old and new data.
    CDataStream ss = StreamOf({0, 0, 0, 0, 0});
    ss >> b >> v >> m >> st >> s;
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(v.empty());
    EXPECT_TRUE(m.empty());
    EXPECT_TRUE(st.empty());
    EXPECT_TRUE(s.empty());
}

TEST(SerializeContainers, RepeatedMapKeyKeepsFirstValueAndSetCollapses)
{
    // count 3: (1 -> 10), (1 -> 11), (2 -> 20)
    CDataStream ssMap = StreamOf({3, 1, 10, 1, 11, 2, 20});
    std::map<uint8_t, uint8_t> m;
    ssMap >> m;
    EXPECT_EQ(m, (std::map<uint8_t, uint8_t>{{1, 10}, {2, 20}}));

    CDataStream ssSet = StreamOf({4, 7, 7, 3, 7});
    std::set<uint8_t> st;
    ssSet >> st;
    EXPECT_EQ(st, (std::set<uint8_t>{3, 7}));
    EXPECT_TRUE(ssSet.empty());
}

TEST(SerializeContainers, TruncatedStringFailsEndOfData)
{
    // The length says 10 but five characters follow, so the read must fail instead of returning a
    // shortened string.
    CDataStream ss = StreamOf({10, 'a', 'b', 'c', 'd', 'e'});
    std::string s;
    EXPECT_EQ(FailureText([&] { ss >> s; }), "CDataStream::read() : end of data");
    EXPECT_TRUE(ss.fail());
}

TEST(SerializeContainers, SizeTooLargeStopsBeforeAnyAllocation)
{
    // The announced length is 0x02000001, one above MAX_SIZE, so the failure comes from reading
    // the length itself and the three bytes after it are not reached.
    CDataStream ss = StreamOf({0xFE, 0x01, 0x00, 0x00, 0x02, 1, 2, 3});
    Bytes b;
    EXPECT_EQ(FailureText([&] { ss >> b; }), "ReadCompactSize() : size too large");
    EXPECT_TRUE(b.empty());
}

// ----- allocation ahead of the data -----

// Records the largest single allocation made through it.
struct AllocStats {
    // Held outside the allocator template so that all its instantiations share one counter. A
    // static inside TrackingAllocator<T> would be separate for each T. It keeps a maximum, so a
    // test must set it to 0 before measuring.
    static size_t nLargest;
};
size_t AllocStats::nLargest = 0;

template <typename T>
struct TrackingAllocator : std::allocator<T> {
    typedef T value_type;
    // Containers obtain allocators for other types through rebind. A version inherited from
    // std::allocator would name std::allocator<U>, and allocations made through it would go
    // uncounted.
    template <typename U>
    struct rebind {
        typedef TrackingAllocator<U> other;
    };
    TrackingAllocator() = default;
    // Allocators must be convertible between element types. There is nothing to copy, as the
    // counter is static.
    template <typename U>
    TrackingAllocator(const TrackingAllocator<U>&) {}
    T* allocate(size_t n)
    {
        AllocStats::nLargest = std::max(AllocStats::nLargest, n * sizeof(T));
        return std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, size_t n) { std::allocator<T>::deallocate(p, n); }
};

typedef std::vector<unsigned char, TrackingAllocator<unsigned char>> TrackedBytes;
typedef std::basic_string<char, std::char_traits<char>, TrackingAllocator<char>> TrackedString;

// A fixed-size record; its vectors are read in batches of 5000000 / sizeof bytes.
struct Record40 {
    uint64_t a[5] = {};
    // Lists the five 8-byte elements one at a time, so a record takes 40 bytes in the stream, the
    // same as in memory. The size arithmetic in the allocation test relies on that.
    IMPLEMENT_SERIALIZE(READWRITE(a[0]); READWRITE(a[1]); READWRITE(a[2]); READWRITE(a[3]); READWRITE(a[4]);)
    bool operator==(const Record40& o) const { return memcmp(a, o.a, sizeof(a)) == 0; }
};
typedef std::vector<Record40, TrackingAllocator<Record40>> TrackedRecords;

Bytes CompactPrefix(uint64_t n)
{
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    WriteCompactSize(ss, n);
    return StreamBytes(ss);
}

TEST(SerializeAllocation, ForgedByteLengthAllocatesAtMostOneStepAheadOfTheData)
{
    struct Case {
        uint64_t nAnnounced;
        size_t nPresent;
    };
    const Case cases[] = {
        {6000000, 1000},      // the first chunk is reserved, then the data runs out
        {33554432, 7000000},  // several chunks arrive before the lie shows
        {12000000, 12000000}, // honest data: reserved exactly, never doubled
    };
    for (const Case& c : cases) {
        Bytes b = CompactPrefix(c.nAnnounced);
        // Appends filler after the length, so the stream announces nAnnounced bytes but holds
        // nPresent. In the first two cases the two differ and the read must run out of data.
        b.resize(b.size() + c.nPresent, 0x5A);
        CDataStream ss = StreamOf(b);
        TrackedBytes v;
        AllocStats::nLargest = 0;
        const std::string err = FailureText([&] { ss >> v; });
        if (c.nPresent < c.nAnnounced)
            EXPECT_EQ(err, "CDataStream::read() : end of data");
        else
            EXPECT_EQ(v.size(), c.nAnnounced);
        // Memory may run ahead of the received data by one step at most, whatever the length
        // claims. The second bound does the work in the honest case: 12000000 bytes may not lead
        // to a larger block, which growth by doubling could cause.
        EXPECT_LE(AllocStats::nLargest, c.nPresent + MAX_VECTOR_ALLOCATE) << c.nAnnounced;
        EXPECT_LE(AllocStats::nLargest, c.nAnnounced);
    }
}

TEST(SerializeAllocation, ForgedStringLengthIsBoundedLikeBytes)
{
    Bytes b = CompactPrefix(30000000);
    b.resize(b.size() + 100, 'a');
    CDataStream ss = StreamOf(b);
    TrackedString s;
    AllocStats::nLargest = 0;
    EXPECT_EQ(FailureText([&] { ss >> s; }), "CDataStream::read() : end of data");
    EXPECT_LE(AllocStats::nLargest, 100 + MAX_VECTOR_ALLOCATE + 1); // +1: the terminator
}

TEST(SerializeAllocation, ForgedElementCountAllocatesAtMostOneBatchAhead)
{
    // Records are 40 bytes, so this is how many fit in MAX_VECTOR_ALLOCATE. The second case stops
    // 17 records into the third batch, after two full ones.
    const size_t nBatch = MAX_VECTOR_ALLOCATE / sizeof(Record40);
    struct Case {
        uint64_t nAnnounced;
        size_t nPresent; // whole records present
    };
    const Case cases[] = {
        {MAX_SIZE, 3},
        {MAX_SIZE, 2 * nBatch + 17},
        {nBatch * 2 + 5, nBatch * 2 + 5},
    };
    for (const Case& c : cases) {
        CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
        WriteCompactSize(ss, c.nAnnounced);
        Record40 r;
        for (size_t i = 0; i < c.nPresent; i++) {
            // Numbers each record by its position, so the last one of a complete read must hold
            // the count minus 1. A batch lost or read into the wrong place would show there.
            r.a[0] = i;
            ss << r;
        }
        TrackedRecords v;
        AllocStats::nLargest = 0;
        const std::string err = FailureText([&] { ss >> v; });
        if (c.nPresent < c.nAnnounced) {
            EXPECT_EQ(err, "CDataStream::read() : end of data");
        } else {
            ASSERT_EQ(v.size(), c.nAnnounced);
            EXPECT_EQ(v.back().a[0], c.nAnnounced - 1);
        }
        EXPECT_LE(AllocStats::nLargest, c.nPresent * sizeof(Record40) + MAX_VECTOR_ALLOCATE) << c.nAnnounced;
    }
}

// ----- CDataStream -----

TEST(SerializeDataStream, ReadingTheLastByteEmptiesTheStream)
{
    CDataStream ss = StreamOf({1, 2, 3});
    char c;
    ss.read(&c, 1);
    EXPECT_EQ(ss.size(), 2u);
    ss.read(&c, 1);
    ss.read(&c, 1);
    EXPECT_EQ(c, 3);
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(ss.str(), "");
    EXPECT_FALSE(ss.Rewind(1)); // the buffer was given up, the position is 0 again
    EXPECT_EQ(FailureText([&] { ss.read(&c, 1); }), "CDataStream::read() : end of data");
    EXPECT_TRUE(ss.fail());
}

TEST(SerializeDataStream, FailedReadLeavesBufferAndPositionUnchanged)
{
    CDataStream ss = StreamOf({1, 2, 3});
    char c;
    // Moves the position to 1, leaving two bytes. The failing read of four must not take those
    // two, and Rewind(1) can succeed only if the position is still 1.
    ss.read(&c, 1);
    char buf[4];
    EXPECT_EQ(FailureText([&] { ss.read(buf, 4); }), "CDataStream::read() : end of data");
    EXPECT_EQ(StreamBytes(ss), (Bytes{2, 3}));
    EXPECT_TRUE(ss.Rewind(1));
    EXPECT_EQ(StreamBytes(ss), (Bytes{1, 2, 3}));
}

TEST(SerializeDataStream, WithFailUnmaskedShortReadZeroFillsAndEmpties)
{
    CDataStream ss = StreamOf({7, 8});
    // Leaves failbit out of the exception mask, so a short read sets the state without throwing.
    // The caller then has to check fail(), because the buffer has been completed with zeros: 7, 8,
    // 0, 0, 0.
    ss.exceptions(std::ios::badbit);
    char buf[5] = {9, 9, 9, 9, 9};
    ss.read(buf, 5);
    EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{7, 8, 0, 0, 0}));
    EXPECT_TRUE(ss.fail());
    EXPECT_TRUE(ss.empty());
}

TEST(SerializeDataStream, IgnorePastTheEndFailsEndOfData)
{
    CDataStream ss = StreamOf({1, 2, 3});
    ss.ignore(2);
    EXPECT_EQ(StreamBytes(ss), Bytes{3});
    EXPECT_EQ(FailureText([&] { ss.ignore(2); }), "CDataStream::read() : end of data");
}

TEST(SerializeDataStream, InsertAtReadPositionReusesTheReadPrefix)
{
    CDataStream ss = StreamOf({1, 2, 3, 4});
    char c[2];
    ss.read(c, 2);
    const char ins[] = {9, 8};
    // Two bytes have been read and two are inserted, so they fit exactly into the consumed space.
    // The position is then 0, which is why Rewind(1) fails and why the next insertion at the front
    // has no prefix to use.
    ss.insert(ss.begin(), ins, ins + 2);
    EXPECT_EQ(StreamBytes(ss), (Bytes{9, 8, 3, 4}));
    EXPECT_FALSE(ss.Rewind(1)); // the prefix was used up

    // Longer than the prefix: a real insertion.
    const char ins3[] = {5, 6, 7};
    ss.insert(ss.begin(), ins3, ins3 + 3);
    EXPECT_EQ(StreamBytes(ss), (Bytes{5, 6, 7, 9, 8, 3, 4}));

    // Elsewhere: a real insertion too.
    ss.insert(ss.end(), ins, ins + 1);
    EXPECT_EQ(StreamBytes(ss).back(), 9);
}

TEST(SerializeDataStream, EraseCompactAndStreamInStream)
{
    CDataStream ss = StreamOf({1, 2, 3, 4, 5});
    ss.erase(ss.begin(), ss.begin() + 2);
    EXPECT_EQ(StreamBytes(ss), (Bytes{3, 4, 5}));
    // Gives up the consumed bytes for good, so there is nothing left for Rewind to step back over.
    ss.Compact();
    EXPECT_FALSE(ss.Rewind(1));
    ss.erase(ss.begin());
    EXPECT_EQ(StreamBytes(ss), (Bytes{4, 5}));

    // A stream written into another contributes its unread bytes, without a length.
    CDataStream outer(STREAM_NETWORK, PROTOCOL_VERSION);
    // Writing ss does not consume it: its size is still 2 below, and its bytes 4 and 5 appear a
    // second time in the sum.
    outer << (uint8_t)0xAA << ss;
    EXPECT_EQ(StreamBytes(outer), (Bytes{0xAA, 4, 5}));
    EXPECT_EQ(GetSerializeSize(ss, STREAM_NETWORK, 0), 2u);

    CDataStream sum = outer + ss;
    EXPECT_EQ(StreamBytes(sum), (Bytes{0xAA, 4, 5, 4, 5}));
    EXPECT_EQ(sum.str(), std::string("\xAA\x04\x05\x04\x05"));
}

TEST(SerializeDataStream, TypeAndVersionTravelWithTheStream)
{
    CDataStream ss(STREAM_DISK | STREAM_HEADER_ONLY, 160100);
    EXPECT_EQ(ss.GetType(), STREAM_DISK | STREAM_HEADER_ONLY);
    EXPECT_EQ(ss.GetVersion(), 160100);
    ss.SetVersion(7);
    ss.WriteVersion();
    // Clears the version so that the 7 seen afterwards can only have come from the bytes
    // WriteVersion put into the stream.
    ss.SetVersion(0);
    ss.ReadVersion();
    EXPECT_EQ(ss.GetVersion(), 7);
    // The type values are separate bits, so they can be combined with | and tested with &. These
    // checks pin the constants themselves.
    EXPECT_EQ(STREAM_NETWORK, 0x1);
    EXPECT_EQ(STREAM_DISK, 0x2);
    EXPECT_EQ(STREAM_HASH, 0x4);
    EXPECT_EQ(STREAM_HEADER_ONLY, 0x20000);
    EXPECT_EQ(PROTOCOL_VERSION, 20001);
}

// A record whose layout depends on type and version, as blocks and index records do.
struct VersionedRecord {
    int32_t nVersion = 0;
    std::string strBody;
    std::vector<uint32_t> vExtra;
    // One field list serves for sizing, writing and reading, so order matters: the record's
    // version has to be read before it decides whether vExtra follows. Assigning nVersion replaces
    // the stream's version with the record's own for the remaining fields. With STREAM_HASH the
    // version is not transferred, yet the object's current value still decides. When vExtra is
    // absent from the input it is cleared, so a reused object keeps no old elements.
    IMPLEMENT_SERIALIZE(
        if (!(nType & STREAM_HASH))
            READWRITE(this->nVersion);
        nVersion = this->nVersion;
        READWRITE(strBody);
        if (nVersion >= 2 && !(nType & STREAM_HEADER_ONLY))
            READWRITE(vExtra);
        else if (fRead)
            const_cast<VersionedRecord*>(this)->vExtra.clear();)
};

TEST(SerializeRecords, OneFieldListGivesSizeWriteAndRead)
{
    VersionedRecord r;
    r.nVersion = 2;
    r.strBody = "body";
    r.vExtra = {1, 2};
    // The three types give three layouts of the same record: 18 bytes for disk, 14 for hash
    // without the 4-byte version, and 9 for header-only without the 9 bytes of vExtra.
    for (int nType : std::initializer_list<int>{STREAM_DISK, STREAM_HASH, STREAM_NETWORK | STREAM_HEADER_ONLY}) {
        CDataStream ss(nType, 160100);
        ss << r;
        EXPECT_EQ(ss.size(), ::GetSerializeSize(r, nType, 160100)) << nType;
        EXPECT_EQ(ss.size(), r.GetSerializeSize(nType, 160100)) << nType;
    }
    CDataStream ss(STREAM_DISK, 160100);
    ss << r;
    EXPECT_EQ(StreamBytes(ss), (Bytes{2, 0, 0, 0, 4, 'b', 'o', 'd', 'y', 2, 1, 0, 0, 0, 2, 0, 0, 0}));
    VersionedRecord back;
    back.vExtra = {9};
    ss >> back;
    EXPECT_EQ(back.nVersion, 2);
    EXPECT_EQ(back.strBody, "body");
    EXPECT_EQ(back.vExtra, (std::vector<uint32_t>{1, 2}));

    CDataStream ssHeader(STREAM_DISK | STREAM_HEADER_ONLY, 160100);
    ssHeader << r;
    // back still holds {1, 2} from the previous read, so the check below passes only if reading a
    // header-only record clears vExtra.
    ssHeader >> back;
    EXPECT_TRUE(back.vExtra.empty());
}

TEST(SerializeRecords, FlatDataIsRawBytes)
{
    unsigned char pch[4] = {0xF9, 0xBE, 0xB4, 0xD9};
    CDataStream ss(STREAM_NETWORK, PROTOCOL_VERSION);
    // FLATDATA writes the array's bytes with no count in front, so the reader must already know
    // the size, here from the type of back.
    ss << FLATDATA(pch);
    EXPECT_EQ(StreamBytes(ss), (Bytes{0xF9, 0xBE, 0xB4, 0xD9}));
    unsigned char back[4] = {};
    ss >> FLATDATA(back);
    EXPECT_EQ(memcmp(back, pch, 4), 0);
}

// ----- CAutoFile -----

TEST(SerializeAutoFile, WriteThenReadBack)
{
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    CAutoFile file(f, STREAM_DISK, 160100);
    const std::map<std::string, Bytes> m{{"k", {1, 2, 3}}};
    file << (uint32_t)0xD9B4BEF9 << m;
    // C requires a repositioning call between writing and reading on the same FILE. It also takes
    // the position back to the first byte written.
    rewind(file.Get());
    uint32_t magic = 0;
    std::map<std::string, Bytes> back;
    file >> magic >> back;
    EXPECT_EQ(magic, 0xD9B4BEF9);
    EXPECT_EQ(back, m);
    // One byte for the map count, two for the key "k" with its length, and four for the three-byte
    // value with its length.
    EXPECT_EQ(file.GetSerializeSize(m), 1u + 2 + 4);
}

TEST(SerializeAutoFile, ShortReadAtTheEndFailsEndOfFile)
{
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    CAutoFile file(f, STREAM_DISK, 160100);
    // Stores two bytes while the read below asks for four, so it reaches the end of the file
    // partway through a value.
    file << (uint16_t)1;
    rewind(file.Get());
    uint32_t n;
    EXPECT_EQ(FailureText([&] { file >> n; }), "CAutoFile::read : end of file");
    EXPECT_TRUE(file.fail());
}

TEST(SerializeAutoFile, ReadOrWriteInTheWrongModeFails)
{
    FILE* fw = tmpfile();
    ASSERT_NE(fw, nullptr);
    // The duplicate descriptor lets a second, write-only FILE be opened over the same temporary
    // file and closed independently of fw. Reading from it is a stream error rather than end of
    // file, so the expected text differs from the one for a short read.
    const int fd = dup(fileno(fw));
    CAutoFile writeOnly(fdopen(fd, "w"), STREAM_DISK, 160100);
    ASSERT_FALSE(writeOnly.IsNull());
    char c;
    EXPECT_EQ(FailureText([&] { writeOnly.read(&c, 1); }), "CAutoFile::read : fread failed");
    fclose(fw);

    CAutoFile readOnly(fopen("/dev/null", "r"), STREAM_DISK, 160100);
    ASSERT_FALSE(readOnly.IsNull());
    EXPECT_EQ(FailureText([&] { readOnly << (uint32_t)1; }), "CAutoFile::write : write failed");
}

TEST(SerializeAutoFile, NullHandleThrowsWhateverTheMask)
{
    CAutoFile file(nullptr, STREAM_DISK, 160100);
    // Even with an empty exception mask a null handle must throw. The operators report it under
    // their own names, so they check the handle before calling read or write.
    file.exceptions(0);
    char c = 0;
    uint32_t n = 0;
    EXPECT_EQ(FailureText([&] { file.read(&c, 1); }), "CAutoFile::read : file handle is NULL");
    EXPECT_EQ(FailureText([&] { file.write(&c, 1); }), "CAutoFile::write : file handle is NULL");
    EXPECT_EQ(FailureText([&] { file >> n; }), "CAutoFile::operator>> : file handle is NULL");
    EXPECT_EQ(FailureText([&] { file << n; }), "CAutoFile::operator<< : file handle is NULL");
}

TEST(SerializeAutoFile, StandardStreamsAreNeverClosed)
{
    for (FILE* f : {stdin, stdout, stderr}) {
        // Records whether the descriptor is open instead of assuming it, since a test run may be
        // started with a standard stream closed. The wrapper must leave that state as it was.
        const bool fOpenBefore = fcntl(fileno(f), F_GETFL) != -1;
        {
            CAutoFile file(f, STREAM_DISK, 160100);
            file.fclose();
            EXPECT_TRUE(file.IsNull());
        }
        EXPECT_EQ(fcntl(fileno(f), F_GETFL) != -1, fOpenBefore);
        EXPECT_NE(fileno(f), -1); // the FILE itself was not closed
    }
}

TEST(SerializeAutoFile, ReleaseHandsOverTheHandle)
{
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    FILE* released;
    {
        CAutoFile file(f, STREAM_DISK, 160100);
        // After release the wrapper holds no handle and its destructor leaves the FILE open, so
        // closing it becomes the caller's duty.
        released = file.release();
        EXPECT_TRUE(!file);
    }
    EXPECT_EQ(fputc('x', released), 'x'); // not closed by the destructor
    fclose(released);
}

// ----- the hash writer -----

// Double SHA-256 computed straight with the library, as the reference.
Bytes Sha256d(const Bytes& b)
{
    unsigned char h1[32], h2[32];
    SHA256(b.data(), b.size(), h1);
    // The second round hashes the 32 raw bytes of the first digest, not a text form of it.
    SHA256(h1, 32, h2);
    return Bytes(h2, h2 + 32);
}

Bytes HashBytes(const uint256& h)
{
    return Bytes(h.begin(), h.end());
}

TEST(SerializeHashWriter, DigestIsDoubleSha256OfTheSerialization)
{
    EXPECT_EQ(HashBytes(CHashWriter(STREAM_HASH, 0).GetHash()), Sha256d(Bytes()));

    VersionedRecord r;
    r.nVersion = 3;
    // 70000 is 0x11170, so the length is written as FE 70 11 01 00 and the writer must hash the
    // marker and the number alike. The hash form totals 5 + 70000 + 1 + 12 = 70018 bytes, and the
    // disk form has 4 more for the version.
    r.strBody = std::string(70000, 'h'); // a CompactSize with a separate marker byte
    r.vExtra = {1, 2, 3};
    CDataStream ss(STREAM_HASH, PROTOCOL_VERSION);
    ss << r;
    const Bytes ser = StreamBytes(ss);
    EXPECT_EQ(HashBytes(SerializeHash(r)), Sha256d(ser));
    EXPECT_EQ(HashBytes(SerializeHash(r, STREAM_HASH, PROTOCOL_VERSION)), Sha256d(ser));

    // The type reaches the record: without the hash bit its version field is written.
    CDataStream ssDisk(STREAM_DISK, PROTOCOL_VERSION);
    ssDisk << r;
    EXPECT_EQ(HashBytes(SerializeHash(r, STREAM_DISK, PROTOCOL_VERSION)), Sha256d(StreamBytes(ssDisk)));
    EXPECT_NE(ssDisk.size(), ser.size());

    // Raw writes, piece by piece, give the same digest; GetHash leaves the writer usable.
    CHashWriter hw(STREAM_HASH, 0);
    hw.write((const char*)ser.data(), 10);
    // Taken in the middle on purpose. If GetHash finished or reset the running state, the digest
    // after the remaining bytes would no longer match that of the whole input.
    const uint256 hPartial = hw.GetHash();
    hw.write((const char*)ser.data() + 10, ser.size() - 10);
    EXPECT_EQ(HashBytes(hw.GetHash()), Sha256d(ser));
    EXPECT_EQ(HashBytes(hPartial), Sha256d(Bytes(ser.begin(), ser.begin() + 10)));
    EXPECT_EQ(hw.GetType(), STREAM_HASH);
    EXPECT_EQ(hw.GetVersion(), 0);
}

TEST(SerializeHashWriter, CompactSizeIntoTheWriter)
{
    for (uint64_t n : std::initializer_list<uint64_t>{0, 252, 253, 0xFFFF, 0x10000, 0xFFFFFFFFull, 0x100000000ull}) {
        CHashWriter hw(STREAM_HASH, 0);
        // Hashing the length directly must match hashing the bytes a data stream produces for it,
        // for the first and last values of several widths.
        WriteCompactSize(hw, n);
        CDataStream ss(STREAM_HASH, 0);
        WriteCompactSize(ss, n);
        EXPECT_EQ(HashBytes(hw.GetHash()), Sha256d(StreamBytes(ss))) << n;
    }
}

// ----- random input -----

template <typename T>
void FeedOne(const Bytes& b)
{
    // The result is ignored: the read may succeed or throw a stream failure. Other exceptions,
    // such as one from an excessive allocation, are not caught and fail the test.
    CDataStream ss = StreamOf(b);
    T obj;
    try {
        ss >> obj;
    } catch (const std::ios_base::failure&) {
    }
}

TEST(SerializeRandomInput, EveryReaderFailsCleanly)
{
    // The seed is fixed and the output of std::mt19937 is set by the standard, so a failing input
    // comes back on each run. Inputs are 0 to 63 bytes long, and every fourth non-empty one starts
    // with 0xFB to 0xFF, which covers the largest one-byte counts and the three length markers.
    std::mt19937 rng(20240601);
    for (int i = 0; i < 1500; i++) {
        Bytes b(rng() % 64);
        for (auto& x : b)
            x = (unsigned char)rng();
        // Bias toward interesting length markers.
        if (!b.empty() && i % 4 == 0)
            b[0] = (unsigned char)(0xFB + rng() % 5);
        FeedOne<Bytes>(b);
        FeedOne<std::string>(b);
        FeedOne<std::vector<uint32_t>>(b);
        FeedOne<std::vector<std::pair<std::string, std::string>>>(b);
        FeedOne<std::vector<Bytes>>(b);
        FeedOne<std::map<std::string, uint64_t>>(b);
        FeedOne<std::set<int16_t>>(b);
        FeedOne<std::tuple<uint8_t, std::string, int64_t>>(b);
        FeedOne<VersionedRecord>(b);
        FeedOne<bool>(b);
        CDataStream ss = StreamOf(b);
        try {
            ReadCompactSize(ss);
        } catch (const std::ios_base::failure&) {
        }
    }
}

} // namespace
