// Coverage-guided fuzz targets of the node's parsers of outside input.
//
// Every target is one function over a byte string, registered by name with
// FUZZ_TARGET. One program holds all of them: built with libFuzzer (-DQUARNEL_FUZZ=ON,
// clang) it runs the target named by the environment variable FUZZ; built without it
// (the normal test build) a small driver runs the named target over corpus files, so
// that CTest replays every stored input. A target may have an initialiser, run once
// before its first input, for state that is expensive to build (a chain, a wallet).
//
// A target must not write to the user's home, open sockets that leave the machine, or
// keep state from one input to the next that changes what a later input does.
#ifndef QUARNEL_TEST_FUZZ_FUZZ_H
#define QUARNEL_TEST_FUZZ_FUZZ_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fuzz {

typedef std::function<void(const uint8_t* data, size_t size)> TargetFn;
typedef std::function<void()> InitFn;

struct Target {
    TargetFn test;
    InitFn init;
};

// Name -> target, filled before main by the targets' FUZZ_TARGET registrations.
std::map<std::string, Target>& Targets();

struct Registration {
    Registration(const char* pszName, TargetFn test, InitFn init = nullptr)
    {
        Targets()[pszName] = Target{std::move(test), std::move(init)};
    }
};

// Process-wide set-up shared by every target: a temporary HOME (removed at exit, so no
// data directory or log ever lands in the user's), the log off unless QUARNEL_FUZZ_LOG
// is set, the main network selected.
void SetUpProcess();

// SetUpProcess, then the target's initialiser; an unknown name ends the program.
// Called once.
void Initialize(const std::string& strTarget);

// Runs the target on one input.
void RunOne(const std::string& strTarget, const uint8_t* data, size_t size);

// Stops the process with a report when a property the target checks does not hold, so
// that libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* pszFile, int nLine, const std::string& strWhat);

// Reads typed values off the front of a fuzz input; past its end every read gives
// zero, an empty string or an empty vector, so a target never has to check the size.
class Input
{
public:
    Input(const uint8_t* dataIn, size_t sizeIn) : data(dataIn), size(sizeIn) {}

    size_t Remaining() const { return size - pos; }
    bool Empty() const { return pos >= size; }

    uint8_t Byte()
    {
        return pos < size ? data[pos++] : 0;
    }
    bool Bool() { return Byte() & 1; }
    template <typename T>
    T Integral()
    {
        T value = 0;
        for (size_t i = 0; i < sizeof(T); i++)
            value = (T)((value << 8) | (T)Byte());
        return value;
    }
    // A value in [0, nRange) (0 when nRange is 0).
    uint32_t Range(uint32_t nRange)
    {
        return nRange ? Integral<uint32_t>() % nRange : 0;
    }
    // Up to nMax bytes: a length byte pair first, then that many bytes.
    std::vector<unsigned char> Bytes(size_t nMax)
    {
        size_t n = Integral<uint16_t>() % (nMax + 1);
        n = std::min(n, Remaining());
        std::vector<unsigned char> vch(data + pos, data + pos + n);
        pos += n;
        return vch;
    }
    std::string String(size_t nMax)
    {
        const std::vector<unsigned char> vch = Bytes(nMax);
        return std::string(vch.begin(), vch.end());
    }
    std::vector<unsigned char> Rest()
    {
        std::vector<unsigned char> vch(data + pos, data + size);
        pos = size;
        return vch;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

} // namespace fuzz

#define FUZZ_CHECK(cond)                                                   \
    do {                                                                   \
        if (!(cond))                                                       \
            ::fuzz::Fail(__FILE__, __LINE__, "check failed: " #cond);      \
    } while (0)

#define FUZZ_JOIN2(a, b) a##b
#define FUZZ_JOIN(a, b) FUZZ_JOIN2(a, b)

// FUZZ_TARGET(name) { ...body over data, size... }
// FUZZ_TARGET_INIT(name, init) where init is a function run once before the first input.
#define FUZZ_TARGET_INIT(name, init)                                                        \
    static void FUZZ_JOIN(fuzz_target_, name)(const uint8_t* data, size_t size);             \
    static const ::fuzz::Registration FUZZ_JOIN(fuzz_registration_, name)(#name, FUZZ_JOIN(fuzz_target_, name), init); \
    static void FUZZ_JOIN(fuzz_target_, name)(const uint8_t* data, size_t size)
#define FUZZ_TARGET(name) FUZZ_TARGET_INIT(name, nullptr)

#endif // QUARNEL_TEST_FUZZ_FUZZ_H
