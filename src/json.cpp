#include "json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace json {

const char* type_name(Value_type type)
{
    switch (type) {
    case obj_type: return "obj";
    case array_type: return "array";
    case str_type: return "str";
    case bool_type: return "bool";
    case int_type: return "int";
    case real_type: return "real";
    case null_type: return "null";
    }
    return "unknown";
}

const Value Value::null;

Value::Value(const Value& other) : type_(null_type), fUnsigned_(false)
{
    copy_from(other);
}

// Through a temporary: the source may live inside this value (v = v.get_array()[0]),
// and freeing this value first would free the source too.
Value& Value::operator=(const Value& other)
{
    if (this != &other) {
        Value tmp(other);
        destroy();
        move_from(tmp);
    }
    return *this;
}

void Value::destroy() noexcept
{
    switch (type_) {
    case str_type: str_.~basic_string(); break;
    case obj_type: obj_.~Object(); break;
    case array_type: array_.~Array(); break;
    default: break;
    }
    type_ = null_type;
    fUnsigned_ = false;
}

// Called on a null value only.
void Value::copy_from(const Value& other)
{
    switch (other.type_) {
    case str_type: new (&str_) std::string(other.str_); break;
    case obj_type: new (&obj_) Object(other.obj_); break;
    case array_type: new (&array_) Array(other.array_); break;
    default: copy_plain(other); break;
    }
    type_ = other.type_;
    fUnsigned_ = other.fUnsigned_;
}

void Value::check_type(Value_type wanted) const
{
    if (type_ != wanted)
        throw std::runtime_error(std::string("value is type ") + type_name(type_) + ", expected " + type_name(wanted));
}

const std::string& Value::get_str() const
{
    check_type(str_type);
    return str_;
}

std::string& Value::get_str()
{
    check_type(str_type);
    return str_;
}

const Object& Value::get_obj() const
{
    check_type(obj_type);
    return obj_;
}

Object& Value::get_obj()
{
    check_type(obj_type);
    return obj_;
}

const Array& Value::get_array() const
{
    check_type(array_type);
    return array_;
}

Array& Value::get_array()
{
    check_type(array_type);
    return array_;
}

bool Value::get_bool() const
{
    check_type(bool_type);
    return bool_;
}

void Value::throw_range(const char* pszWanted) const
{
    throw range_error("value " + (fUnsigned_ ? std::to_string(uint_) : std::to_string(int_)) + " is out of range for " + pszWanted);
}

int Value::get_int() const
{
    check_type(int_type);
    if (fUnsigned_ ? uint_ > static_cast<uint64_t>(std::numeric_limits<int>::max())
                   : (int_ < std::numeric_limits<int>::min() || int_ > std::numeric_limits<int>::max()))
        throw_range("a 32-bit integer");
    return static_cast<int>(fUnsigned_ ? static_cast<int64_t>(uint_) : int_);
}

int64_t Value::get_int64() const
{
    check_type(int_type);
    if (fUnsigned_ && uint_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw_range("a 64-bit integer");
    return fUnsigned_ ? static_cast<int64_t>(uint_) : int_;
}

uint64_t Value::get_uint64() const
{
    check_type(int_type);
    if (!fUnsigned_ && int_ < 0)
        throw_range("an unsigned 64-bit integer");
    return fUnsigned_ ? uint_ : static_cast<uint64_t>(int_);
}

double Value::get_real() const
{
    if (type_ == int_type)
        return fUnsigned_ ? static_cast<double>(uint_) : static_cast<double>(int_);
    check_type(real_type);
    return real_;
}

bool Value::operator==(const Value& other) const
{
    if (type_ != other.type_)
        return false;
    switch (type_) {
    case str_type: return str_ == other.str_;
    case obj_type: return obj_ == other.obj_;
    case array_type: return array_ == other.array_;
    case bool_type: return bool_ == other.bool_;
    case int_type:
        if (fUnsigned_ == other.fUnsigned_)
            return fUnsigned_ ? uint_ == other.uint_ : int_ == other.int_;
        // One signed, one unsigned: equal only as the same non-negative number.
        if (fUnsigned_)
            return other.int_ >= 0 && uint_ == static_cast<uint64_t>(other.int_);
        return int_ >= 0 && static_cast<uint64_t>(int_) == other.uint_;
    case real_type: return real_ == other.real_;
    case null_type: return true;
    }
    return false;
}

const Value& find_value(const Object& obj, const std::string& name)
{
    for (const Pair& pair : obj)
        if (pair.name_ == name)
            return pair.value_;
    return Value::null;
}

//
// Writing
//

namespace {

// For each byte: 0 when it is written as it is, the letter of its short escape, or 'u'
// for \u00XX. Constant-initialized, so that text written while the statics of other
// files are built, before main, is escaped as well.
struct EscapeTable {
    char chEscape[256];
    constexpr EscapeTable() : chEscape{}
    {
        for (int i = 0; i < 256; i++)
            chEscape[i] = (i < 0x20 || i == 0x7f) ? 'u' : 0;
        chEscape[static_cast<unsigned char>('"')] = '"';
        chEscape[static_cast<unsigned char>('\\')] = '\\';
        chEscape[static_cast<unsigned char>('\b')] = 'b';
        chEscape[static_cast<unsigned char>('\f')] = 'f';
        chEscape[static_cast<unsigned char>('\n')] = 'n';
        chEscape[static_cast<unsigned char>('\r')] = 'r';
        chEscape[static_cast<unsigned char>('\t')] = 't';
    }
};
constexpr EscapeTable escapes;

// Whether any of the eight bytes at p needs an escape: below 0x20, '"', '\\' or 0x7f.
// Tested a word at a time, since most strings (hex above all) need none.
inline bool NeedsEscape8(const char* p)
{
    const uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    uint64_t w;
    memcpy(&w, p, sizeof(w));
    const auto HasZeroByte = [&](uint64_t x) { return (x - ones) & ~x & highs; };
    return (((w - 0x20 * ones) & ~w & highs) | HasZeroByte(w ^ ('"' * ones)) | HasZeroByte(w ^ ('\\' * ones)) |
            HasZeroByte(w ^ (0x7f * ones))) != 0;
}

void WriteString(const std::string& str, std::string& out)
{
    static const char hexdigits[] = "0123456789ABCDEF";
    out.push_back('"');
    const char* p = str.data();
    const char* const end = p + str.size();
    while (p < end) {
        const char* run = p;
        while (end - p >= 8 && !NeedsEscape8(p))
            p += 8;
        while (p < end && escapes.chEscape[static_cast<unsigned char>(*p)] == 0)
            p++;
        out.append(run, p);
        if (p == end)
            break;
        const unsigned char ch = static_cast<unsigned char>(*p++);
        const char chEscape = escapes.chEscape[ch];
        if (chEscape == 'u') {
            const char buf[6] = {'\\', 'u', '0', '0', hexdigits[ch >> 4], hexdigits[ch & 0xf]};
            out.append(buf, 6);
        } else {
            out.push_back('\\');
            out.push_back(chEscape);
        }
    }
    out.push_back('"');
}

template <typename T>
void WriteInteger(T n, std::string& out)
{
    char buf[24];
    const std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf), n);
    out.append(buf, res.ptr);
}

// Fixed notation with eight decimals. The largest double has 309 integer digits.
void WriteReal(double d, std::string& out)
{
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    char buf[400];
    const std::to_chars_result res = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed, 8);
    out.append(buf, res.ptr);
}

// Everything but objects and arrays.
void WriteScalar(const Value& value, std::string& out)
{
    switch (value.type()) {
    case str_type: WriteString(value.get_str(), out); break;
    case bool_type: out.append(value.get_bool() ? "true" : "false"); break;
    case int_type:
        if (value.is_uint64())
            WriteInteger(value.get_uint64(), out);
        else
            WriteInteger(value.get_int64(), out);
        break;
    case real_type: WriteReal(value.get_real(), out); break;
    default: out.append("null"); break;
    }
}

void WriteCompact(const Value& value, std::string& out)
{
    switch (value.type()) {
    case obj_type: {
        out.push_back('{');
        bool fFirst = true;
        for (const Pair& pair : value.get_obj()) {
            if (!fFirst)
                out.push_back(',');
            fFirst = false;
            WriteString(pair.name_, out);
            out.push_back(':');
            WriteCompact(pair.value_, out);
        }
        out.push_back('}');
        break;
    }
    case array_type: {
        out.push_back('[');
        bool fFirst = true;
        for (const Value& element : value.get_array()) {
            if (!fFirst)
                out.push_back(',');
            fFirst = false;
            WriteCompact(element, out);
        }
        out.push_back(']');
        break;
    }
    default: WriteScalar(value, out); break;
    }
}

void WritePretty(const Value& value, std::string& out, size_t nLevel)
{
    const size_t nIndent = 4;
    switch (value.type()) {
    case obj_type: {
        const Object& obj = value.get_obj();
        out.append("{\n");
        for (size_t i = 0; i < obj.size(); i++) {
            out.append((nLevel + 1) * nIndent, ' ');
            WriteString(obj[i].name_, out);
            out.append(" : ");
            WritePretty(obj[i].value_, out, nLevel + 1);
            if (i + 1 < obj.size())
                out.push_back(',');
            out.push_back('\n');
        }
        out.append(nLevel * nIndent, ' ');
        out.push_back('}');
        break;
    }
    case array_type: {
        const Array& arr = value.get_array();
        out.append("[\n");
        for (size_t i = 0; i < arr.size(); i++) {
            out.append((nLevel + 1) * nIndent, ' ');
            WritePretty(arr[i], out, nLevel + 1);
            if (i + 1 < arr.size())
                out.push_back(',');
            out.push_back('\n');
        }
        out.append(nLevel * nIndent, ' ');
        out.push_back(']');
        break;
    }
    default: WriteScalar(value, out); break;
    }
}

} // namespace

void write(const Value& value, std::string& out)
{
    WriteCompact(value, out);
}

std::string write_string(const Value& value, bool fPretty)
{
    std::string out;
    if (fPretty)
        WritePretty(value, out, 0);
    else
        WriteCompact(value, out);
    return out;
}

//
// Reading
//

namespace {

inline bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

inline int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

void AppendUTF8(uint32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}
// Heap bytes glibc's allocator takes for a block of n bytes on a 64-bit system: an
// 8-byte header, 16-byte alignment, 32 bytes at least. The reader's estimate of what a
// value will hold uses it, so that it errs on the large side.
constexpr size_t HeapBytes(size_t n)
{
    return n == 0 ? 0 : std::max<size_t>(32, (n + 8 + 15) & ~size_t{15});
}

// A string of up to this many characters lives inside its std::string (libstdc++).
constexpr size_t INLINE_STRING_CHARS = 15;

// The heap a string of nLength characters built from nothing takes: libstdc++ gives a
// string that leaves its inline buffer at least twice that buffer's capacity.
constexpr size_t StringHeapBytes(size_t nLength)
{
    return nLength <= INLINE_STRING_CHARS ? 0 : HeapBytes(std::max(nLength, 2 * INLINE_STRING_CHARS) + 1);
}

// A recursive-descent reader over [p, end), run twice over a text. The first run
// (fBuild false) checks the text, counts the elements of every container that has any,
// in the order their opening characters appear, and adds up the heap the values will
// hold; the second (fBuild true) builds them, each container taking its exact size at
// once, so reading never holds more than the finished value. Recursion is bounded by
// MAX_JSON_DEPTH.
template <bool fBuild>
class Reader
{
public:
    Reader(const char* pBegin, const char* pEnd, std::vector<uint32_t>& vCountsIn, size_t nMaxHeapBytesIn)
        : p(pBegin), end(pEnd), vCounts(vCountsIn), nMaxHeapBytes(nMaxHeapBytesIn)
    {
    }

    // Whether only white space is left after the value read.
    bool AtEnd()
    {
        SkipWhiteSpace();
        return p == end;
    }

    // Heap bytes counted so far (the first run), the counts' own storage included.
    size_t HeapBytesCounted() const { return nHeapBytes; }
    // The first run stopped because the value would take more than the bound.
    bool TooLarge() const { return fTooLarge; }

    bool ReadValue(Value& out)
    {
        SkipWhiteSpace();
        if (p == end)
            return false;
        switch (*p) {
        case '{': return ReadObject(out);
        case '[': return ReadArray(out);
        case '"': {
            p++;
            if constexpr (fBuild) {
                std::string str;
                if (!ReadStringBody(&str))
                    return false;
                out = Value(std::move(str));
                return true;
            } else {
                return ReadStringBody(nullptr);
            }
        }
        case 't': return ReadLiteral("true", 4, true, out);
        case 'f': return ReadLiteral("false", 5, false, out);
        case 'n': return ReadLiteral("null", 4, Value(), out);
        default: return ReadNumber(out);
        }
    }

private:
    const char* p;
    const char* const end;
    std::vector<uint32_t>& vCounts;
    size_t nNextCount = 0; // the second run: the next container's entry in vCounts
    const size_t nMaxHeapBytes;
    size_t nHeapBytes = 0;
    bool fTooLarge = false;
    int nDepth = 0;

    // The first run: false once the estimate passes the bound.
    bool Count(size_t nBytes)
    {
        nHeapBytes += nBytes;
        if (nHeapBytes > nMaxHeapBytes) {
            fTooLarge = true;
            return false;
        }
        return true;
    }

    void SkipWhiteSpace()
    {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            p++;
    }

    bool ReadLiteral(const char* psz, size_t nLen, Value&& literal, Value& out)
    {
        if (static_cast<size_t>(end - p) < nLen || memcmp(p, psz, nLen) != 0)
            return false;
        p += nLen;
        if constexpr (fBuild)
            out = std::move(literal);
        return true;
    }

    // A container after its opening character: fnElement reads each element, and the
    // elements are separated by commas, up to chClose. The first run records the count
    // of a container that has elements; the second reserves that many in vec.
    template <typename Vec, typename F>
    bool ReadContainer(char chClose, size_t nElementSize, Vec& vec, F fnElement)
    {
        if (++nDepth > MAX_JSON_DEPTH)
            return false;
        p++; // the opening character
        SkipWhiteSpace();
        if (p < end && *p == chClose) {
            p++;
            nDepth--;
            return true;
        }
        size_t nIndex = 0;
        if constexpr (fBuild) {
            if (nNextCount >= vCounts.size())
                return false;
            vec.reserve(vCounts[nNextCount++]);
        } else {
            nIndex = vCounts.size();
            // The counts' storage grows by doubling: count twice its size.
            if (!Count(2 * sizeof(uint32_t)))
                return false;
            vCounts.push_back(0);
        }
        while (true) {
            if constexpr (!fBuild) {
                if (vCounts[nIndex] == std::numeric_limits<uint32_t>::max())
                    return false;
                vCounts[nIndex]++;
            }
            if (!fnElement())
                return false;
            SkipWhiteSpace();
            if (p == end)
                return false;
            if (*p == chClose) {
                p++;
                break;
            }
            if (*p != ',')
                return false;
            p++;
        }
        if constexpr (!fBuild) {
            if (!Count(HeapBytes(vCounts[nIndex] * nElementSize)))
                return false;
        }
        nDepth--;
        return true;
    }

    bool ReadObject(Value& out)
    {
        Object obj;
        const bool fOk = ReadContainer('}', sizeof(Pair), obj, [&] {
            SkipWhiteSpace();
            if (p == end || *p != '"')
                return false;
            p++;
            if constexpr (fBuild) {
                // Read straight into place: the reservation keeps the members where they are.
                obj.emplace_back(std::string(), Value());
                Pair& pair = obj.back();
                if (!ReadStringBody(&pair.name_))
                    return false;
                SkipWhiteSpace();
                if (p == end || *p != ':')
                    return false;
                p++;
                return ReadValue(pair.value_);
            } else {
                if (!ReadStringBody(nullptr))
                    return false;
                SkipWhiteSpace();
                if (p == end || *p != ':')
                    return false;
                p++;
                return ReadValue(out);
            }
        });
        if (fOk && fBuild)
            out = Value(std::move(obj));
        return fOk;
    }

    bool ReadArray(Value& out)
    {
        Array arr;
        const bool fOk = ReadContainer(']', sizeof(Value), arr, [&] {
            if constexpr (fBuild) {
                arr.emplace_back();
                return ReadValue(arr.back());
            } else {
                return ReadValue(out);
            }
        });
        if (fOk && fBuild)
            out = Value(std::move(arr));
        return fOk;
    }

    bool ReadHex4(uint32_t& n)
    {
        if (end - p < 4)
            return false;
        n = 0;
        for (int i = 0; i < 4; i++) {
            const int nDigit = HexValue(p[i]);
            if (nDigit < 0)
                return false;
            n = (n << 4) | static_cast<uint32_t>(nDigit);
        }
        p += 4;
        return true;
    }

    // After the opening quote; consumes the closing one. The first run (pstr null)
    // only checks the text and counts the heap its string will take: the raw length
    // bounds the decoded one, since no escape is shorter than what it stands for.
    bool ReadStringBody(std::string* pstr)
    {
        const char* const pStart = p;
        // Most strings have no escapes: take them in one piece.
        while (p < end) {
            const unsigned char ch = static_cast<unsigned char>(*p);
            if (ch == '"') {
                if constexpr (fBuild) {
                    pstr->assign(pStart, p);
                } else {
                    if (!Count(StringHeapBytes(static_cast<size_t>(p - pStart))))
                        return false;
                }
                p++;
                return true;
            }
            if (ch == '\\' || ch < 0x20)
                break;
            p++;
        }
        if constexpr (fBuild)
            pstr->assign(pStart, p);
        while (p < end) {
            const unsigned char ch = static_cast<unsigned char>(*p);
            if (ch == '"') {
                p++;
                if constexpr (!fBuild) {
                    if (!Count(StringHeapBytes(static_cast<size_t>(p - 1 - pStart))))
                        return false;
                } else if (pstr->capacity() > static_cast<size_t>(p - 1 - pStart)) {
                    // Grown by doubling beyond what the first run counted.
                    pstr->shrink_to_fit();
                }
                return true;
            }
            if (ch < 0x20)
                return false;
            if (ch != '\\') {
                const char* const run = p;
                while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
                    p++;
                if constexpr (fBuild)
                    pstr->append(run, p);
                continue;
            }
            p++;
            if (p == end)
                return false;
            const char chEscape = *p++;
            char chPlain = 0;
            switch (chEscape) {
            case '"': chPlain = '"'; break;
            case '\\': chPlain = '\\'; break;
            case '/': chPlain = '/'; break;
            case 'b': chPlain = '\b'; break;
            case 'f': chPlain = '\f'; break;
            case 'n': chPlain = '\n'; break;
            case 'r': chPlain = '\r'; break;
            case 't': chPlain = '\t'; break;
            case 'u': {
                uint32_t cp;
                if (!ReadHex4(cp))
                    return false;
                if (cp >= 0xdc00 && cp <= 0xdfff)
                    return false; // a low surrogate without its high half
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    uint32_t cpLow;
                    if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                        return false;
                    p += 2;
                    if (!ReadHex4(cpLow) || cpLow < 0xdc00 || cpLow > 0xdfff)
                        return false;
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (cpLow - 0xdc00);
                }
                if constexpr (fBuild)
                    AppendUTF8(cp, *pstr);
                continue;
            }
            default: return false;
            }
            if constexpr (fBuild)
                pstr->push_back(chPlain);
        }
        return false; // no closing quote
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    // The first run checks the form only; the range is checked where the number is
    // built, so the first run never refuses what the second would take.
    bool ReadNumber(Value& out)
    {
        const char* const pStart = p;
        const bool fNegative = (*p == '-');
        if (fNegative)
            p++;
        const char* const pDigits = p;
        if (p == end || !IsDigit(*p))
            return false;
        if (*p == '0')
            p++;
        else
            while (p < end && IsDigit(*p))
                p++;
        const char* const pIntEnd = p;
        bool fReal = false;
        if (p < end && *p == '.') {
            p++;
            if (p == end || !IsDigit(*p))
                return false;
            while (p < end && IsDigit(*p))
                p++;
            fReal = true;
        }
        const char* pExponent = nullptr;
        if (p < end && (*p == 'e' || *p == 'E')) {
            p++;
            pExponent = p;
            if (p < end && (*p == '+' || *p == '-'))
                p++;
            if (p == end || !IsDigit(*p))
                return false;
            while (p < end && IsDigit(*p))
                p++;
            fReal = true;
        }
        if constexpr (!fBuild)
            return true;

        if (!fReal) {
            uint64_t n = 0;
            for (const char* q = pDigits; q < pIntEnd; q++) {
                const uint64_t nDigit = static_cast<uint64_t>(*q - '0');
                if (n > (std::numeric_limits<uint64_t>::max() - nDigit) / 10)
                    return false;
                n = n * 10 + nDigit;
            }
            const uint64_t nMinMagnitude = uint64_t{1} << 63;
            if (fNegative) {
                if (n > nMinMagnitude)
                    return false;
                out = Value(n == nMinMagnitude ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n));
            } else if (n < nMinMagnitude) {
                out = Value(static_cast<int64_t>(n));
            } else {
                out = Value(n);
            }
            return true;
        }

        double d = 0;
        const std::from_chars_result res = std::from_chars(pStart, p, d, std::chars_format::general);
        if (res.ec == std::errc::result_out_of_range) {
            // Too small for a double reads as zero; too large is an error.
            if (!IsUnderflow(pDigits, pExponent))
                return false;
            d = fNegative ? -0.0 : 0.0;
        } else if (res.ec != std::errc() || res.ptr != p) {
            return false;
        }
        out = Value(d);
        return true;
    }

    // Whether a number the double range cannot hold is below it rather than above:
    // the decimal exponent of its first significant digit is negative.
    bool IsUnderflow(const char* pDigits, const char* pExponent) const
    {
        const char* q = pDigits;
        int64_t nMagnitude = -1;
        while (q < end && *q == '0')
            q++;
        if (q < end && IsDigit(*q)) {
            while (q < end && IsDigit(*q)) {
                q++;
                nMagnitude++;
            }
        } else if (q < end && *q == '.') {
            q++;
            while (q < end && *q == '0') {
                q++;
                nMagnitude--;
            }
        }
        if (pExponent != nullptr) {
            const bool fNegativeExponent = (*pExponent == '-');
            q = pExponent + ((*pExponent == '-' || *pExponent == '+') ? 1 : 0);
            int64_t nExponent = 0;
            while (q < end && IsDigit(*q)) {
                if (nExponent < 1000000000)
                    nExponent = nExponent * 10 + (*q - '0');
                q++;
            }
            nMagnitude += fNegativeExponent ? -nExponent : nExponent;
        }
        return nMagnitude < 0;
    }
};

} // namespace

namespace {

bool ReadText(std::string_view text, Value& value, size_t nMaxHeapBytes, bool fWhole, bool* pfTooLarge)
{
    if (pfTooLarge)
        *pfTooLarge = false;
    std::vector<uint32_t> vCounts;
    {
        Value unused;
        Reader<false> scan(text.data(), text.data() + text.size(), vCounts, nMaxHeapBytes);
        if (!scan.ReadValue(unused) || (fWhole && !scan.AtEnd())) {
            if (pfTooLarge)
                *pfTooLarge = scan.TooLarge();
            value = Value();
            return false;
        }
    }
    Value result;
    Reader<true> build(text.data(), text.data() + text.size(), vCounts, nMaxHeapBytes);
    if (!build.ReadValue(result)) {
        value = Value();
        return false;
    }
    vCounts = std::vector<uint32_t>();
    value = std::move(result);
    return true;
}

} // namespace

bool read_string(std::string_view text, Value& value)
{
    return ReadText(text, value, std::numeric_limits<size_t>::max(), false, nullptr);
}

bool read_string(std::string_view text, Value& value, size_t nMaxHeapBytes, bool* pfTooLarge)
{
    return ReadText(text, value, nMaxHeapBytes, false, pfTooLarge);
}

bool read_whole_string(std::string_view text, Value& value)
{
    return ReadText(text, value, std::numeric_limits<size_t>::max(), true, nullptr);
}

size_t HeapBytesOfText(std::string_view text)
{
    std::vector<uint32_t> vCounts;
    Value unused;
    Reader<false> scan(text.data(), text.data() + text.size(), vCounts, std::numeric_limits<size_t>::max());
    return scan.ReadValue(unused) ? scan.HeapBytesCounted() : 0;
}

} // namespace json
