#ifndef QUARNEL_SERIALIZE_H
#define QUARNEL_SERIALIZE_H

// The one byte encoding of the node: network messages, block files, index and wallet
// records and the preimages of hashes all go through these templates and streams.
//
// Every encoding takes a serialization type (a set of STREAM_* bits) and a version and
// hands both on unchanged to every nested element. Integers are little-endian whatever
// the host; lengths and counts are CompactSize. Reading fails only by throwing
// std::ios_base::failure with one of the fixed texts below; the message handler tells
// a truncated message from other failures by the words "end of data" and "size too
// large", so those texts must not change.
//
// A record type makes itself serializable with IMPLEMENT_SERIALIZE(...) listing its
// fields with READWRITE(...); the one field list gives its size, writing and reading.
// Types outside std:: provide member functions (GetSerializeSize, Serialize,
// Unserialize), which is what the macro writes.

#include "allocators.h" // zero_after_free_allocator

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Serialization type bits, carried with a version by every stream.
enum {
    STREAM_NETWORK = (1 << 0),     // bytes for the peer-to-peer network
    STREAM_DISK = (1 << 1),        // bytes for files and databases
    STREAM_HASH = (1 << 2),        // bytes fed to a hash; some records drop their version field
    STREAM_HEADER_ONLY = (1 << 17), // a block is written or read as its header alone
};

// The protocol version this node speaks: the version of network streams and of the
// hash writer behind transaction ids.
static const int PROTOCOL_VERSION = 20001;

// Largest length or count a reader accepts.
static const unsigned int MAX_SIZE = 0x02000000;
// How far a reader may allocate ahead of the bytes that actually arrived.
static const unsigned int MAX_VECTOR_ALLOCATE = 5000000;

// The exception every stream throws. It is a std::ios_base::failure (callers catch that
// type) whose what() is exactly the text given, without the library's suffix.
class stream_failure : public std::ios_base::failure
{
public:
    explicit stream_failure(const char* psz) : std::ios_base::failure(psz), strWhat(psz) {}
    const char* what() const noexcept override { return strWhat.c_str(); }

private:
    std::string strWhat;
};

//
// Templates for serializing to anything that looks like a stream: write(const char*,
// size_t), read(char*, size_t), GetType() and GetVersion().
//

// The low nBytes bytes of v, least significant first.
template <unsigned int nBytes, typename Stream>
inline void ser_writedata(Stream& s, uint64_t v)
{
    char buf[nBytes];
    for (unsigned int i = 0; i < nBytes; i++)
        buf[i] = (char)(unsigned char)(v >> (8 * i));
    s.write(buf, nBytes);
}

template <unsigned int nBytes, typename Stream>
inline uint64_t ser_readdata(Stream& s)
{
    unsigned char buf[nBytes];
    s.read((char*)buf, nBytes);
    uint64_t v = 0;
    for (unsigned int i = 0; i < nBytes; i++)
        v |= (uint64_t)buf[i] << (8 * i);
    return v;
}

// Integers of every width, signed as two's complement.
template <typename T>
using ser_enable_integer = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>;

template <typename T>
inline std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, unsigned int> GetSerializeSize(T, int, int)
{
    return sizeof(T);
}
template <typename Stream, typename T>
inline ser_enable_integer<T> Serialize(Stream& s, T a, int, int) { ser_writedata<sizeof(T)>(s, (uint64_t)a); }
template <typename Stream, typename T>
inline ser_enable_integer<T> Unserialize(Stream& s, T& a, int, int)
{
    // Through the unsigned type, so a negative value never passes a signed shift.
    a = (T)(std::make_unsigned_t<T>)ser_readdata<sizeof(T)>(s);
}

inline unsigned int GetSerializeSize(bool, int, int) { return 1; }
template <typename Stream>
inline void Serialize(Stream& s, bool a, int, int)
{
    char f = a ? 1 : 0;
    s.write(&f, 1);
}
template <typename Stream>
inline void Unserialize(Stream& s, bool& a, int, int)
{
    char f;
    s.read(&f, 1);
    a = (f != 0);
}

//
// CompactSize: lengths and counts.
//   n < 253            one byte n
//   n <= 0xFFFF        0xFD, then 2 bytes
//   n <= 0xFFFFFFFF    0xFE, then 4 bytes
//   else               0xFF, then 8 bytes
// A reader accepts only the shortest form and only values up to MAX_SIZE.
//
inline unsigned int GetSizeOfCompactSize(uint64_t nSize)
{
    if (nSize < 253)
        return 1;
    if (nSize <= 0xFFFFu)
        return 3;
    if (nSize <= 0xFFFFFFFFu)
        return 5;
    return 9;
}

template <typename Stream>
void WriteCompactSize(Stream& os, uint64_t nSize)
{
    // Marker and value are written separately; a hash writer sees the same bytes.
    if (nSize < 253) {
        ser_writedata<1>(os, nSize);
    } else if (nSize <= 0xFFFFu) {
        ser_writedata<1>(os, 253);
        ser_writedata<2>(os, nSize);
    } else if (nSize <= 0xFFFFFFFFu) {
        ser_writedata<1>(os, 254);
        ser_writedata<4>(os, nSize);
    } else {
        ser_writedata<1>(os, 255);
        ser_writedata<8>(os, nSize);
    }
}

template <typename Stream>
uint64_t ReadCompactSize(Stream& is)
{
    const uint64_t chSize = ser_readdata<1>(is);
    if (chSize < 253)
        return chSize;
    uint64_t nSize;
    if (chSize == 253) {
        nSize = ser_readdata<2>(is);
        if (nSize < 253)
            throw stream_failure("non-canonical ReadCompactSize()");
        return nSize;
    }
    if (chSize == 254) {
        nSize = ser_readdata<4>(is);
        if (nSize <= 0xFFFFu)
            throw stream_failure("non-canonical ReadCompactSize()");
    } else {
        nSize = ser_readdata<8>(is);
        if (nSize <= 0xFFFFFFFFu)
            throw stream_failure("non-canonical ReadCompactSize()");
    }
    if (nSize > MAX_SIZE)
        throw stream_failure("ReadCompactSize() : size too large");
    return nSize;
}

// Raw bytes of a fixed-size object (arrays of bytes), written and read as they stand.
// Use FLATDATA(obj) inside READWRITE; only for types whose memory is their encoding.
#define FLATDATA(obj) CFlatData((char*)&(obj), (char*)&(obj) + sizeof(obj))

class CFlatData
{
public:
    CFlatData(void* pbeginIn, void* pendIn) : pbegin((char*)pbeginIn), pend((char*)pendIn) {}
    char* begin() { return pbegin; }
    const char* begin() const { return pbegin; }
    char* end() { return pend; }
    const char* end() const { return pend; }

    unsigned int GetSerializeSize(int, int = 0) const { return (unsigned int)(pend - pbegin); }
    template <typename Stream>
    void Serialize(Stream& s, int, int = 0) const { s.write(pbegin, pend - pbegin); }
    template <typename Stream>
    void Unserialize(Stream& s, int, int = 0) { s.read(pbegin, pend - pbegin); }

private:
    char* pbegin;
    char* pend;
};

//
// Forward declarations, so every container template sees every other one.
//

// The element types whose vectors are read and written as one block of bytes.
template <typename T>
struct is_byte_element
    : std::integral_constant<bool, std::is_same_v<T, char> || std::is_same_v<T, signed char> ||
                                       std::is_same_v<T, unsigned char>> {
};

// string
template <typename C, typename Tr, typename A>
unsigned int GetSerializeSize(const std::basic_string<C, Tr, A>& str, int, int = 0);
template <typename Stream, typename C, typename Tr, typename A>
void Serialize(Stream& os, const std::basic_string<C, Tr, A>& str, int, int = 0);
template <typename Stream, typename C, typename Tr, typename A>
void Unserialize(Stream& is, std::basic_string<C, Tr, A>& str, int, int = 0);

// vector
template <typename T, typename A>
unsigned int GetSerializeSize_impl(const std::vector<T, A>& v, int nType, int nVersion, const std::true_type&);
template <typename T, typename A>
unsigned int GetSerializeSize_impl(const std::vector<T, A>& v, int nType, int nVersion, const std::false_type&);
template <typename T, typename A>
unsigned int GetSerializeSize(const std::vector<T, A>& v, int nType, int nVersion);
template <typename Stream, typename T, typename A>
void Serialize_impl(Stream& os, const std::vector<T, A>& v, int nType, int nVersion, const std::true_type&);
template <typename Stream, typename T, typename A>
void Serialize_impl(Stream& os, const std::vector<T, A>& v, int nType, int nVersion, const std::false_type&);
template <typename Stream, typename T, typename A>
void Serialize(Stream& os, const std::vector<T, A>& v, int nType, int nVersion);
template <typename Stream, typename T, typename A>
void Unserialize_impl(Stream& is, std::vector<T, A>& v, int nType, int nVersion, const std::true_type&);
template <typename Stream, typename T, typename A>
void Unserialize_impl(Stream& is, std::vector<T, A>& v, int nType, int nVersion, const std::false_type&);
template <typename Stream, typename T, typename A>
void Unserialize(Stream& is, std::vector<T, A>& v, int nType, int nVersion);

// pair
template <typename K, typename T>
unsigned int GetSerializeSize(const std::pair<K, T>& item, int nType, int nVersion);
template <typename Stream, typename K, typename T>
void Serialize(Stream& os, const std::pair<K, T>& item, int nType, int nVersion);
template <typename Stream, typename K, typename T>
void Unserialize(Stream& is, std::pair<K, T>& item, int nType, int nVersion);

// tuple
template <typename... Ts>
unsigned int GetSerializeSize(const std::tuple<Ts...>& item, int nType, int nVersion);
template <typename Stream, typename... Ts>
void Serialize(Stream& os, const std::tuple<Ts...>& item, int nType, int nVersion);
template <typename Stream, typename... Ts>
void Unserialize(Stream& is, std::tuple<Ts...>& item, int nType, int nVersion);

// map
template <typename K, typename T, typename Pred, typename A>
unsigned int GetSerializeSize(const std::map<K, T, Pred, A>& m, int nType, int nVersion);
template <typename Stream, typename K, typename T, typename Pred, typename A>
void Serialize(Stream& os, const std::map<K, T, Pred, A>& m, int nType, int nVersion);
template <typename Stream, typename K, typename T, typename Pred, typename A>
void Unserialize(Stream& is, std::map<K, T, Pred, A>& m, int nType, int nVersion);

// set
template <typename K, typename Pred, typename A>
unsigned int GetSerializeSize(const std::set<K, Pred, A>& m, int nType, int nVersion);
template <typename Stream, typename K, typename Pred, typename A>
void Serialize(Stream& os, const std::set<K, Pred, A>& m, int nType, int nVersion);
template <typename Stream, typename K, typename Pred, typename A>
void Unserialize(Stream& is, std::set<K, Pred, A>& m, int nType, int nVersion);

//
// Any class type: its own member functions.
//
template <typename T>
using ser_enable_class = std::enable_if_t<std::is_class_v<T>>;

template <typename T>
inline std::enable_if_t<std::is_class_v<T>, unsigned int> GetSerializeSize(const T& a, int nType, int nVersion)
{
    return a.GetSerializeSize(nType, nVersion);
}
template <typename Stream, typename T>
inline ser_enable_class<T> Serialize(Stream& os, const T& a, int nType, int nVersion)
{
    a.Serialize(os, nType, nVersion);
}
template <typename Stream, typename T>
inline ser_enable_class<T> Unserialize(Stream& is, T& a, int nType, int nVersion)
{
    a.Unserialize(is, nType, nVersion);
}

// Reads n bytes into a contiguous container in steps of at most MAX_VECTOR_ALLOCATE, so
// a length that lies about the data fails at the first missing byte with at most one
// step allocated beyond what arrived. Capacity is reserved exactly, never doubled.
template <typename Stream, typename Container>
void ser_read_bytes_bounded(Stream& is, Container& v, uint64_t nSize)
{
    uint64_t nDone = 0;
    while (nDone < nSize) {
        const size_t nChunk = (size_t)std::min<uint64_t>(nSize - nDone, MAX_VECTOR_ALLOCATE);
        v.reserve(nDone + nChunk);
        v.resize(nDone + nChunk);
        is.read((char*)&v[nDone], nChunk);
        nDone += nChunk;
    }
}

//
// string
//
template <typename C, typename Tr, typename A>
unsigned int GetSerializeSize(const std::basic_string<C, Tr, A>& str, int, int)
{
    static_assert(sizeof(C) == 1, "only strings of bytes are serialized");
    return GetSizeOfCompactSize(str.size()) + str.size();
}

template <typename Stream, typename C, typename Tr, typename A>
void Serialize(Stream& os, const std::basic_string<C, Tr, A>& str, int, int)
{
    static_assert(sizeof(C) == 1, "only strings of bytes are serialized");
    WriteCompactSize(os, str.size());
    if (!str.empty())
        os.write((const char*)str.data(), str.size());
}

template <typename Stream, typename C, typename Tr, typename A>
void Unserialize(Stream& is, std::basic_string<C, Tr, A>& str, int, int)
{
    static_assert(sizeof(C) == 1, "only strings of bytes are serialized");
    // Same bound as byte vectors: a forged length costs at most one step of memory.
    str.clear();
    ser_read_bytes_bounded(is, str, ReadCompactSize(is));
}

//
// vector
//
template <typename T, typename A>
unsigned int GetSerializeSize_impl(const std::vector<T, A>& v, int, int, const std::true_type&)
{
    return GetSizeOfCompactSize(v.size()) + v.size() * sizeof(T);
}

template <typename T, typename A>
unsigned int GetSerializeSize_impl(const std::vector<T, A>& v, int nType, int nVersion, const std::false_type&)
{
    unsigned int nSize = GetSizeOfCompactSize(v.size());
    for (const T& item : v)
        nSize += GetSerializeSize(item, nType, nVersion);
    return nSize;
}

template <typename T, typename A>
inline unsigned int GetSerializeSize(const std::vector<T, A>& v, int nType, int nVersion)
{
    return GetSerializeSize_impl(v, nType, nVersion, is_byte_element<T>());
}

template <typename Stream, typename T, typename A>
void Serialize_impl(Stream& os, const std::vector<T, A>& v, int, int, const std::true_type&)
{
    WriteCompactSize(os, v.size());
    if (!v.empty())
        os.write((const char*)v.data(), v.size() * sizeof(T));
}

template <typename Stream, typename T, typename A>
void Serialize_impl(Stream& os, const std::vector<T, A>& v, int nType, int nVersion, const std::false_type&)
{
    WriteCompactSize(os, v.size());
    for (const T& item : v)
        Serialize(os, item, nType, nVersion);
}

template <typename Stream, typename T, typename A>
inline void Serialize(Stream& os, const std::vector<T, A>& v, int nType, int nVersion)
{
    Serialize_impl(os, v, nType, nVersion, is_byte_element<T>());
}

template <typename Stream, typename T, typename A>
void Unserialize_impl(Stream& is, std::vector<T, A>& v, int, int, const std::true_type&)
{
    v.clear();
    ser_read_bytes_bounded(is, v, ReadCompactSize(is));
}

template <typename Stream, typename T, typename A>
void Unserialize_impl(Stream& is, std::vector<T, A>& v, int nType, int nVersion, const std::false_type&)
{
    // Grow in batches of about MAX_VECTOR_ALLOCATE bytes of elements, reading each
    // element in place, so a forged count allocates at most one batch ahead.
    v.clear();
    const uint64_t nSize = ReadCompactSize(is);
    const size_t nBatch = std::max<size_t>(1, MAX_VECTOR_ALLOCATE / sizeof(T));
    size_t i = 0;
    while (i < nSize) {
        const size_t nMid = (size_t)std::min<uint64_t>(nSize, i + nBatch);
        v.reserve(nMid);
        v.resize(nMid);
        for (; i < nMid; i++)
            Unserialize(is, v[i], nType, nVersion);
    }
}

template <typename Stream, typename T, typename A>
inline void Unserialize(Stream& is, std::vector<T, A>& v, int nType, int nVersion)
{
    Unserialize_impl(is, v, nType, nVersion, is_byte_element<T>());
}

//
// pair
//
template <typename K, typename T>
unsigned int GetSerializeSize(const std::pair<K, T>& item, int nType, int nVersion)
{
    return GetSerializeSize(item.first, nType, nVersion) + GetSerializeSize(item.second, nType, nVersion);
}

template <typename Stream, typename K, typename T>
void Serialize(Stream& os, const std::pair<K, T>& item, int nType, int nVersion)
{
    Serialize(os, item.first, nType, nVersion);
    Serialize(os, item.second, nType, nVersion);
}

template <typename Stream, typename K, typename T>
void Unserialize(Stream& is, std::pair<K, T>& item, int nType, int nVersion)
{
    Unserialize(is, item.first, nType, nVersion);
    Unserialize(is, item.second, nType, nVersion);
}

//
// tuple: the elements in order
//
template <typename... Ts>
unsigned int GetSerializeSize(const std::tuple<Ts...>& item, int nType, int nVersion)
{
    return std::apply([&](const Ts&... e) { return (0u + ... + GetSerializeSize(e, nType, nVersion)); }, item);
}

template <typename Stream, typename... Ts>
void Serialize(Stream& os, const std::tuple<Ts...>& item, int nType, int nVersion)
{
    std::apply([&](const Ts&... e) { (Serialize(os, e, nType, nVersion), ...); }, item);
}

template <typename Stream, typename... Ts>
void Unserialize(Stream& is, std::tuple<Ts...>& item, int nType, int nVersion)
{
    std::apply([&](Ts&... e) { (Unserialize(is, e, nType, nVersion), ...); }, item);
}

//
// map: ascending key order; on reading, a repeated key keeps its first value
//
template <typename K, typename T, typename Pred, typename A>
unsigned int GetSerializeSize(const std::map<K, T, Pred, A>& m, int nType, int nVersion)
{
    unsigned int nSize = GetSizeOfCompactSize(m.size());
    for (const auto& item : m)
        nSize += GetSerializeSize(item, nType, nVersion);
    return nSize;
}

template <typename Stream, typename K, typename T, typename Pred, typename A>
void Serialize(Stream& os, const std::map<K, T, Pred, A>& m, int nType, int nVersion)
{
    WriteCompactSize(os, m.size());
    for (const auto& item : m)
        Serialize(os, item, nType, nVersion);
}

template <typename Stream, typename K, typename T, typename Pred, typename A>
void Unserialize(Stream& is, std::map<K, T, Pred, A>& m, int nType, int nVersion)
{
    m.clear();
    const uint64_t nSize = ReadCompactSize(is);
    auto mi = m.begin();
    for (uint64_t i = 0; i < nSize; i++) {
        std::pair<K, T> item;
        Unserialize(is, item, nType, nVersion);
        mi = m.insert(mi, std::move(item));
    }
}

//
// set: ascending order; on reading, repeated elements collapse into one
//
template <typename K, typename Pred, typename A>
unsigned int GetSerializeSize(const std::set<K, Pred, A>& m, int nType, int nVersion)
{
    unsigned int nSize = GetSizeOfCompactSize(m.size());
    for (const K& item : m)
        nSize += GetSerializeSize(item, nType, nVersion);
    return nSize;
}

template <typename Stream, typename K, typename Pred, typename A>
void Serialize(Stream& os, const std::set<K, Pred, A>& m, int nType, int nVersion)
{
    WriteCompactSize(os, m.size());
    for (const K& item : m)
        Serialize(os, item, nType, nVersion);
}

template <typename Stream, typename K, typename Pred, typename A>
void Unserialize(Stream& is, std::set<K, Pred, A>& m, int nType, int nVersion)
{
    m.clear();
    const uint64_t nSize = ReadCompactSize(is);
    auto it = m.begin();
    for (uint64_t i = 0; i < nSize; i++) {
        K key;
        Unserialize(is, key, nType, nVersion);
        it = m.insert(it, std::move(key));
    }
}

//
// Entry points for the streams' operators. Unqualified calls, so a Serialize overload
// declared after this header for a type of the global namespace is found too.
//
template <typename Stream, typename T>
inline void SerializeInto(Stream& os, const T& obj, int nType, int nVersion)
{
    Serialize(os, obj, nType, nVersion);
}
template <typename Stream, typename T>
inline void UnserializeFrom(Stream& is, T& obj, int nType, int nVersion)
{
    Unserialize(is, obj, nType, nVersion);
}
template <typename T>
inline unsigned int GetSerializeSizeOf(const T& obj, int nType, int nVersion)
{
    return GetSerializeSize(obj, nType, nVersion);
}

//
// The field list of a record. Inside IMPLEMENT_SERIALIZE the statements see the stream
// `s`, `nType`, `nVersion` (which they may change for the fields that follow) and the
// flags fGetSize, fWrite and fRead; READWRITE(field) serializes or reads one field.
//
struct CSerActionGetSerializeSize {
};
struct CSerActionSerialize {
};
struct CSerActionUnserialize {
};

template <typename Stream, typename T>
inline void SerReadWrite(Stream& s, const T& obj, int nType, int nVersion, CSerActionGetSerializeSize)
{
    SerializeInto(s, obj, nType, nVersion);
}
template <typename Stream, typename T>
inline void SerReadWrite(Stream& s, const T& obj, int nType, int nVersion, CSerActionSerialize)
{
    SerializeInto(s, obj, nType, nVersion);
}
// Takes a const reference so that temporaries such as FLATDATA(...) can be read into.
template <typename Stream, typename T>
inline void SerReadWrite(Stream& s, const T& obj, int nType, int nVersion, CSerActionUnserialize)
{
    UnserializeFrom(s, const_cast<T&>(obj), nType, nVersion);
}

#define READWRITE(obj) (::SerReadWrite(s, (obj), nType, nVersion, ser_action))

#define IMPLEMENT_SERIALIZE(...)                                                  \
    unsigned int GetSerializeSize(int nType, int nVersion) const                         \
    {                                                                                    \
        CSizeComputer s(nType, nVersion);                                                \
        [[maybe_unused]] CSerActionGetSerializeSize ser_action;                          \
        [[maybe_unused]] const bool fGetSize = true;                                     \
        [[maybe_unused]] const bool fWrite = false;                                      \
        [[maybe_unused]] const bool fRead = false;                                       \
        {                                                                                \
            __VA_ARGS__                                                                  \
        }                                                                                \
        return s.size();                                                                 \
    }                                                                                    \
    template <typename Stream>                                                           \
    void Serialize(Stream& s, [[maybe_unused]] int nType, [[maybe_unused]] int nVersion) const \
    {                                                                                    \
        [[maybe_unused]] CSerActionSerialize ser_action;                                 \
        [[maybe_unused]] const bool fGetSize = false;                                    \
        [[maybe_unused]] const bool fWrite = true;                                       \
        [[maybe_unused]] const bool fRead = false;                                       \
        {                                                                                \
            __VA_ARGS__                                                                  \
        }                                                                                \
    }                                                                                    \
    template <typename Stream>                                                           \
    void Unserialize(Stream& s, [[maybe_unused]] int nType, [[maybe_unused]] int nVersion) \
    {                                                                                    \
        [[maybe_unused]] CSerActionUnserialize ser_action;                               \
        [[maybe_unused]] const bool fGetSize = false;                                    \
        [[maybe_unused]] const bool fWrite = false;                                      \
        [[maybe_unused]] const bool fRead = true;                                        \
        {                                                                                \
            __VA_ARGS__                                                                  \
        }                                                                                \
    }

//
// CSizeComputer: a stream that only counts what would be written; GetSerializeSize of
// records runs their field list into one.
//
class CSizeComputer
{
public:
    CSizeComputer(int nTypeIn, int nVersionIn) : nSize(0), nType(nTypeIn), nVersion(nVersionIn) {}

    void write(const char*, size_t nBytes) { nSize += nBytes; }

    template <typename T>
    CSizeComputer& operator<<(const T& obj)
    {
        SerializeInto(*this, obj, nType, nVersion);
        return *this;
    }

    unsigned int size() const { return (unsigned int)nSize; }
    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

private:
    size_t nSize;
    const int nType;
    const int nVersion;
};

// The buffer of a memory stream: wiped on release, since it carries keys and wallet
// records among other things.
typedef std::vector<char, zero_after_free_allocator<char>> CSerializeData;

//
// CDataStream: a serialization stream over a byte buffer in memory. Writes append at the
// end; reads consume from a read position; size() and the iterators cover the unread
// bytes only. Belongs to one thread at a time.
//
class CDataStream
{
public:
    typedef CSerializeData vector_type;
    typedef vector_type::allocator_type allocator_type;
    typedef vector_type::size_type size_type;
    typedef vector_type::difference_type difference_type;
    typedef vector_type::reference reference;
    typedef vector_type::const_reference const_reference;
    typedef vector_type::value_type value_type;
    typedef vector_type::iterator iterator;
    typedef vector_type::const_iterator const_iterator;
    typedef vector_type::reverse_iterator reverse_iterator;

    explicit CDataStream(int nTypeIn, int nVersionIn) { Init(nTypeIn, nVersionIn); }

    CDataStream(const_iterator pbegin, const_iterator pend, int nTypeIn, int nVersionIn)
        : vch(pbegin, pend)
    {
        Init(nTypeIn, nVersionIn);
    }

    CDataStream(const char* pbegin, const char* pend, int nTypeIn, int nVersionIn)
        : vch(pbegin, pend)
    {
        Init(nTypeIn, nVersionIn);
    }

    CDataStream(const vector_type& vchIn, int nTypeIn, int nVersionIn)
        : vch(vchIn.begin(), vchIn.end())
    {
        Init(nTypeIn, nVersionIn);
    }

    CDataStream(const std::vector<char>& vchIn, int nTypeIn, int nVersionIn)
        : vch(vchIn.begin(), vchIn.end())
    {
        Init(nTypeIn, nVersionIn);
    }

    CDataStream(const std::vector<unsigned char>& vchIn, int nTypeIn, int nVersionIn)
        : vch(vchIn.begin(), vchIn.end())
    {
        Init(nTypeIn, nVersionIn);
    }

    void Init(int nTypeIn, int nVersionIn)
    {
        nReadPos = 0;
        nType = nTypeIn;
        nVersion = nVersionIn;
        state = 0;
        exceptmask = std::ios::badbit | std::ios::failbit;
    }

    // Appends the unread bytes of another stream.
    CDataStream& operator+=(const CDataStream& b)
    {
        vch.insert(vch.end(), b.begin(), b.end());
        return *this;
    }

    friend CDataStream operator+(const CDataStream& a, const CDataStream& b)
    {
        CDataStream ret = a;
        ret += b;
        return ret;
    }

    // The unread bytes.
    std::string str() const { return std::string(begin(), end()); }

    //
    // Vector subset over the unread bytes
    //
    const_iterator begin() const { return vch.begin() + nReadPos; }
    iterator begin() { return vch.begin() + nReadPos; }
    const_iterator end() const { return vch.end(); }
    iterator end() { return vch.end(); }
    size_type size() const { return vch.size() - nReadPos; }
    bool empty() const { return vch.size() == nReadPos; }
    void resize(size_type n, value_type c = 0) { vch.resize(n + nReadPos, c); }
    void reserve(size_type n) { vch.reserve(n + nReadPos); }
    const_reference operator[](size_type pos) const { return vch[pos + nReadPos]; }
    reference operator[](size_type pos) { return vch[pos + nReadPos]; }
    void clear()
    {
        vch.clear();
        nReadPos = 0;
    }
    iterator insert(iterator it, const char& x = char()) { return vch.insert(it, x); }
    void insert(iterator it, size_type n, const char& x) { vch.insert(it, n, x); }

    // Inserting at the read position a range no longer than the bytes already read
    // reuses that prefix instead of moving the unread bytes.
    void insert(iterator it, const_iterator first, const_iterator last)
    {
        assert(last - first >= 0);
        if (it == vch.begin() + nReadPos && (unsigned int)(last - first) <= nReadPos) {
            nReadPos -= (unsigned int)(last - first);
            std::copy(first, last, vch.begin() + nReadPos);
        } else {
            vch.insert(it, first, last);
        }
    }

    void insert(iterator it, const char* first, const char* last)
    {
        assert(last - first >= 0);
        if (it == vch.begin() + nReadPos && (unsigned int)(last - first) <= nReadPos) {
            nReadPos -= (unsigned int)(last - first);
            if (last != first)
                memcpy(&vch[nReadPos], first, last - first);
        } else {
            vch.insert(it, first, last);
        }
    }

    iterator erase(iterator it)
    {
        if (it == vch.begin() + nReadPos) {
            // Erasing the first unread byte only advances the read position.
            if (++nReadPos >= vch.size()) {
                nReadPos = 0;
                return vch.erase(vch.begin(), vch.end());
            }
            return vch.begin() + nReadPos;
        }
        return vch.erase(it);
    }

    iterator erase(iterator first, iterator last)
    {
        if (first == vch.begin() + nReadPos) {
            if (last == vch.end()) {
                nReadPos = 0;
                return vch.erase(vch.begin(), vch.end());
            }
            nReadPos = (unsigned int)(last - vch.begin());
            return last;
        }
        return vch.erase(first, last);
    }

    // Drops the bytes already read.
    void Compact()
    {
        vch.erase(vch.begin(), vch.begin() + nReadPos);
        nReadPos = 0;
    }

    // Moves the read position back by n bytes; false when fewer than n were read.
    bool Rewind(size_type n)
    {
        if (n > nReadPos)
            return false;
        nReadPos -= (unsigned int)n;
        return true;
    }

    //
    // Stream subset
    //
    void setstate(short bits, const char* psz)
    {
        state |= bits;
        if (state & exceptmask)
            throw stream_failure(psz);
    }

    bool eof() const { return size() == 0; }
    bool fail() const { return state & (std::ios::badbit | std::ios::failbit); }
    bool good() const { return !eof() && (state == 0); }
    void clear(short n) { state = n; } // sets the state bits, as ios::clear does
    short rdstate() const { return state; }
    short exceptions() const { return exceptmask; }
    // Sets the exception mask and returns the previous one.
    short exceptions(short mask)
    {
        short prev = exceptmask;
        exceptmask = mask;
        return prev;
    }
    CDataStream* rdbuf() { return this; }
    int in_avail() const { return (int)size(); }

    void SetType(int n) { nType = n; }
    int GetType() const { return nType; }
    void SetVersion(int n) { nVersion = n; }
    int GetVersion() const { return nVersion; }
    void ReadVersion() { *this >> nVersion; }
    void WriteVersion() { *this << nVersion; }

    // Copies n unread bytes to pch. Past the end it throws "CDataStream::read() : end of
    // data" (under the default mask) with buffer and position unchanged; with failbit
    // unmasked it zero-fills pch, copies what is left and empties the stream.
    CDataStream& read(char* pch, size_t nSize)
    {
        const size_t nAvail = vch.size() - nReadPos;
        if (nSize >= nAvail) {
            if (nSize > nAvail) {
                setstate(std::ios::failbit, "CDataStream::read() : end of data");
                memset(pch, 0, nSize);
                nSize = nAvail;
            }
            if (nSize)
                memcpy(pch, &vch[nReadPos], nSize);
            // A fully read stream gives up its bytes.
            nReadPos = 0;
            vch.clear();
            return *this;
        }
        memcpy(pch, &vch[nReadPos], nSize);
        nReadPos += (unsigned int)nSize;
        return *this;
    }

    // Skips n unread bytes; past the end it fails like read().
    CDataStream& ignore(size_t nSize)
    {
        const size_t nAvail = vch.size() - nReadPos;
        if (nSize >= nAvail) {
            if (nSize > nAvail)
                setstate(std::ios::failbit, "CDataStream::read() : end of data");
            nReadPos = 0;
            vch.clear();
            return *this;
        }
        nReadPos += (unsigned int)nSize;
        return *this;
    }

    CDataStream& write(const char* pch, size_t nSize)
    {
        // Large writes (a payload into a message) grow the buffer and copy in bulk: a
        // range inserted through the wiping allocator is copied byte by byte.
        if (nSize >= 256) {
            const size_t nOld = vch.size();
            vch.resize(nOld + nSize);
            memcpy(&vch[nOld], pch, nSize);
        } else {
            vch.insert(vch.end(), pch, pch + nSize);
        }
        return *this;
    }

    // Serializing a stream into another writes its unread bytes, without a length.
    template <typename Stream>
    void Serialize(Stream& s, int, int = 0) const
    {
        if (!vch.empty())
            s.write(&vch[0] + nReadPos, size());
    }
    unsigned int GetSerializeSize(int, int) const { return (unsigned int)size(); }

    template <typename T>
    CDataStream& operator<<(const T& obj)
    {
        SerializeInto(*this, obj, nType, nVersion);
        return *this;
    }

    template <typename T>
    CDataStream& operator>>(T& obj)
    {
        UnserializeFrom(*this, obj, nType, nVersion);
        return *this;
    }
    // Reading into raw bytes named by FLATDATA(...).
    CDataStream& operator>>(CFlatData&& obj) { return *this >> obj; }

    // Moves all bytes, read or not, into d and leaves this stream empty.
    void GetAndClear(CSerializeData& d)
    {
        // Into an empty buffer the bytes move without a copy (a large message's whole
        // payload, on every send).
        if (d.empty() && nReadPos == 0)
            d.swap(vch);
        else
            d.insert(d.end(), begin(), end());
        clear();
    }

private:
    vector_type vch;
    unsigned int nReadPos;
    short state;
    short exceptmask;
    int nType;
    int nVersion;
};

//
// CAutoFile: a serialization stream over a C FILE, which it owns and closes when it
// ends. Reading or writing without a handle always throws, whatever the mask.
//
class CAutoFile
{
public:
    CAutoFile(FILE* filenew, int nTypeIn, int nVersionIn)
        : file(filenew), state(0), exceptmask(std::ios::badbit | std::ios::failbit),
          nType(nTypeIn), nVersion(nVersionIn)
    {
    }
    ~CAutoFile() { fclose(); }

    CAutoFile(const CAutoFile&) = delete;
    CAutoFile& operator=(const CAutoFile&) = delete;

    // Closes the handle unless it is null or a standard stream; the handle becomes null.
    void fclose()
    {
        if (file != nullptr && file != stdin && file != stdout && file != stderr)
            ::fclose(file);
        file = nullptr;
    }

    // Hands the handle to the caller, who must close it; this object holds null after.
    FILE* release()
    {
        FILE* ret = file;
        file = nullptr;
        return ret;
    }

    // The handle for fseek/ftell and the like; still owned by this object.
    FILE* Get() const { return file; }
    bool IsNull() const { return file == nullptr; }
    bool operator!() const { return file == nullptr; }

    //
    // Stream subset
    //
    void setstate(short bits, const char* psz)
    {
        state |= bits;
        if (state & exceptmask)
            throw stream_failure(psz);
    }

    bool fail() const { return state & (std::ios::badbit | std::ios::failbit); }
    bool good() const { return state == 0; }
    void clear(short n = 0) { state = n; }
    short rdstate() const { return state; }
    short exceptions() const { return exceptmask; }
    short exceptions(short mask)
    {
        short prev = exceptmask;
        exceptmask = mask;
        return prev;
    }

    void SetType(int n) { nType = n; }
    int GetType() const { return nType; }
    void SetVersion(int n) { nVersion = n; }
    int GetVersion() const { return nVersion; }
    void ReadVersion() { *this >> nVersion; }
    void WriteVersion() { *this << nVersion; }

    CAutoFile& read(char* pch, size_t nSize)
    {
        if (!file)
            throw stream_failure("CAutoFile::read : file handle is NULL");
        if (fread(pch, 1, nSize, file) != nSize)
            setstate(std::ios::failbit, feof(file) ? "CAutoFile::read : end of file" : "CAutoFile::read : fread failed");
        return *this;
    }

    CAutoFile& write(const char* pch, size_t nSize)
    {
        if (!file)
            throw stream_failure("CAutoFile::write : file handle is NULL");
        if (fwrite(pch, 1, nSize, file) != nSize)
            setstate(std::ios::failbit, "CAutoFile::write : write failed");
        return *this;
    }

    template <typename T>
    unsigned int GetSerializeSize(const T& obj) const
    {
        return GetSerializeSizeOf(obj, nType, nVersion);
    }

    template <typename T>
    CAutoFile& operator<<(const T& obj)
    {
        if (!file)
            throw stream_failure("CAutoFile::operator<< : file handle is NULL");
        SerializeInto(*this, obj, nType, nVersion);
        return *this;
    }

    template <typename T>
    CAutoFile& operator>>(T& obj)
    {
        if (!file)
            throw stream_failure("CAutoFile::operator>> : file handle is NULL");
        UnserializeFrom(*this, obj, nType, nVersion);
        return *this;
    }
    CAutoFile& operator>>(CFlatData&& obj) { return *this >> obj; }

private:
    FILE* file;
    short state;
    short exceptmask;
    int nType;
    int nVersion;
};

#endif // QUARNEL_SERIALIZE_H
