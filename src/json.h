// JSON values, the currency of the RPC layer, with their compact and indented writers
// and their reader.
//
// A Value is one of seven types. An Object is an ordered list of members that may hold
// a name twice (lookups take the first); an Array an ordered list of values. Integers
// (signed or unsigned 64-bit) and reals (double) stay apart: reading a real also
// accepts an integer, but no other read converts, and a read of the wrong type throws
// std::runtime_error "value is type <actual>, expected <wanted>"; an integer read as a
// type that cannot hold it throws json::range_error, never a wrapped number.
//
// Number text never depends on the process's locale. Values are plain data: one thread
// at a time may change a value; any number may read it.
#ifndef QUARNEL_JSON_H
#define QUARNEL_JSON_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace json {

// In this order; the names error messages use are "obj", "array", "str", "bool",
// "int", "real" and "null".
enum Value_type { obj_type, array_type, str_type, bool_type, int_type, real_type, null_type };
const char* type_name(Value_type type);

// An integer read as a type whose range does not hold it: "value <n> is out of range
// for <type>".
class range_error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Value;
struct Pair;
typedef std::vector<Pair> Object;
typedef std::vector<Value> Array;

class Value
{
public:
    // constexpr, so that Value::null is ready before any dynamic initialisation.
    constexpr Value() noexcept : type_(null_type), fUnsigned_(false), bool_(false) {}
    Value(const char* psz) : Value(std::string(psz)) {}
    Value(std::string_view str) : Value(std::string(str)) {}
    Value(const std::string& str) : type_(str_type), fUnsigned_(false) { new (&str_) std::string(str); }
    Value(std::string&& str) noexcept : type_(str_type), fUnsigned_(false) { new (&str_) std::string(std::move(str)); }
    Value(bool f) noexcept : type_(bool_type), fUnsigned_(false), bool_(f) {}
    // Every integer type but bool: signed ones are held as int64_t, unsigned ones as
    // uint64_t (written unsigned, so 2^64-1 stays 18446744073709551615).
    template <typename T, typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value, int>::type = 0>
    Value(T n) noexcept : type_(int_type), fUnsigned_(std::is_unsigned<T>::value)
    {
        if (std::is_unsigned<T>::value)
            uint_ = static_cast<uint64_t>(n);
        else
            int_ = static_cast<int64_t>(n);
    }
    Value(double d) noexcept : type_(real_type), fUnsigned_(false), real_(d) {}
    Value(const Object& obj);
    Value(Object&& obj) noexcept;
    Value(const Array& arr);
    Value(Array&& arr) noexcept;

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value()
    {
        if (holds_memory())
            destroy();
    }

    Value_type type() const { return type_; }
    bool is_null() const { return type_ == null_type; }
    // An integer held as unsigned 64-bit (built from an unsigned type, or read from text
    // above the signed range).
    bool is_uint64() const { return type_ == int_type && fUnsigned_; }

    const std::string& get_str() const;
    std::string& get_str();
    const Object& get_obj() const;
    Object& get_obj();
    const Array& get_array() const;
    Array& get_array();
    bool get_bool() const;
    // The integer as int, int64_t or uint64_t; json::range_error when it lies outside
    // that type's range (never cut to fit).
    int get_int() const;
    int64_t get_int64() const;
    uint64_t get_uint64() const;
    // A real, or an integer converted to the nearest double.
    double get_real() const;

    // Same type and same contents; integers compare by their mathematical value, reals
    // by ==, objects member by member in order.
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

    // The null value find_value returns for an absent member.
    static const Value null;

private:
    // Strings, objects and arrays own memory; the other types are plain bits.
    bool holds_memory() const { return type_ <= str_type; }
    void destroy() noexcept;
    void copy_from(const Value& other);
    void move_from(Value& other) noexcept;
    // The member of a type that holds no memory.
    void copy_plain(const Value& other) noexcept
    {
        switch (other.type_) {
        case bool_type: bool_ = other.bool_; break;
        case int_type:
            if (other.fUnsigned_)
                uint_ = other.uint_;
            else
                int_ = other.int_;
            break;
        case real_type: real_ = other.real_; break;
        default: break;
        }
    }
    void check_type(Value_type wanted) const;
    [[noreturn]] void throw_range(const char* pszWanted) const;

    Value_type type_;
    bool fUnsigned_; // int_type only: which of int_ and uint_ holds the number
    union {
        bool bool_;
        int64_t int_;
        uint64_t uint_;
        double real_;
        std::string str_;
        Object obj_;
        Array array_;
    };
};

// One member of an object.
struct Pair {
    std::string name_;
    Value value_;

    // Anything a std::string and a Value can be built from.
    template <typename Name, typename Val>
    Pair(Name&& name, Val&& value) : name_(std::forward<Name>(name)), value_(std::forward<Val>(value))
    {
    }
    bool operator==(const Pair& other) const { return name_ == other.name_ && value_ == other.value_; }
    bool operator!=(const Pair& other) const { return !(*this == other); }
};

// Defined here, where Pair is complete.
inline Value::Value(const Object& obj) : type_(obj_type), fUnsigned_(false) { new (&obj_) Object(obj); }
inline Value::Value(Object&& obj) noexcept : type_(obj_type), fUnsigned_(false) { new (&obj_) Object(std::move(obj)); }
inline Value::Value(const Array& arr) : type_(array_type), fUnsigned_(false) { new (&array_) Array(arr); }
inline Value::Value(Array&& arr) noexcept : type_(array_type), fUnsigned_(false) { new (&array_) Array(std::move(arr)); }

// Readers and builders move values around a great deal: these stay inline.
inline Value::Value(Value&& other) noexcept : type_(null_type), fUnsigned_(false)
{
    move_from(other);
}

inline Value& Value::operator=(Value&& other) noexcept
{
    if (this == &other)
        return *this;
    if (holds_memory()) {
        // The source may live inside this value (v = std::move(v.get_array()[0])):
        // take it out before freeing this one.
        Value tmp(std::move(other));
        destroy();
        move_from(tmp);
    } else {
        move_from(other);
    }
    return *this;
}

// Called on a value that holds no memory; leaves other null.
inline void Value::move_from(Value& other) noexcept
{
    switch (other.type_) {
    case str_type: new (&str_) std::string(std::move(other.str_)); break;
    case obj_type: new (&obj_) Object(std::move(other.obj_)); break;
    case array_type: new (&array_) Array(std::move(other.array_)); break;
    default: copy_plain(other); break;
    }
    type_ = other.type_;
    fUnsigned_ = other.fUnsigned_;
    if (other.holds_memory())
        other.destroy();
    else
        other.type_ = null_type;
}

// The value of the first member of that name; Value::null when there is none.
const Value& find_value(const Object& obj, const std::string& name);

// Compact text: no white space; a real always with exactly eight decimals (a
// non-finite one as null); controls other than \b \f \n \r \t, and 0x7f, as \u00XX
// with upper-case hex digits; bytes 0x80-0xff unchanged. write appends to out.
void write(const Value& value, std::string& out);
// Compact text, or with fPretty the indented form for people: one member or element
// per line, four spaces per level, members as name " : " value, an empty object or
// array as its brackets on two lines.
std::string write_string(const Value& value, bool fPretty = false);

// Nesting deeper than this many arrays and objects is a read error, so that no text
// can exhaust the stack in reading, writing or freeing its value.
static const int MAX_JSON_DEPTH = 512;

// Reads the first JSON value of the text after leading white space; anything after
// it is ignored. Integer text (no fraction or exponent) reads as an integer, and is a
// read error outside the 64-bit range (signed below zero, unsigned above); other
// numbers read as reals, a finite real that overflows a double being an error.
// \u escapes, surrogate pairs included, become UTF-8; a lone surrogate, a raw control
// character in a string, and nesting beyond MAX_JSON_DEPTH are errors. Returns false
// on error, with value set to null.
//
// Reading takes two passes over the text: the first checks it and counts every
// container's elements, the second builds the value with each container allocated at
// its exact size. Nothing beyond the finished value (and four to eight bytes per
// container for the counts) is held while reading.
bool read_string(std::string_view text, Value& value);
// The same, but a text whose value would hold more than nMaxHeapBytes of heap (as
// HeapBytesOfText estimates it) is refused before anything is built, with *pfTooLarge
// set: a bound on what a short text of many tiny values can make the reader allocate.
bool read_string(std::string_view text, Value& value, size_t nMaxHeapBytes, bool* pfTooLarge = nullptr);
// The same as read_string, but the whole text must be that one value: anything but
// white space after it is an error.
bool read_whole_string(std::string_view text, Value& value);
// The heap the value of a JSON text would hold, as the reader estimates it (allocator
// overhead included, erring on the large side); 0 for a text that does not read.
size_t HeapBytesOfText(std::string_view text);

} // namespace json

#endif // QUARNEL_JSON_H
