// Test support for RPC command handlers called through the command table in process: the
// result or the error a command raised, and the key order of a JSON object (a name may
// stand twice, so the order is compared as a list).
#ifndef QUARNEL_TEST_RPC_COMMAND_UTIL_H
#define QUARNEL_TEST_RPC_COMMAND_UTIL_H

#include "json.h"
#include "rpcserver.h"

#include <string>
#include <vector>

namespace rpc_test {

inline std::vector<std::string> Keys(const json::Object& obj)
{
    std::vector<std::string> v;
    for (const json::Pair& p : obj)
        v.push_back(p.name_);
    return v;
}

inline bool HasKey(const json::Object& obj, const std::string& strKey)
{
    for (const json::Pair& p : obj)
        if (p.name_ == strKey)
            return true;
    return false;
}

// The command's result, or the error object it raised as {"code", "message"}.
struct Reply {
    json::Value result;
    int nCode = 0;
    std::string strMessage;
};

inline Reply Call(const std::string& strMethod, const json::Array& params = json::Array())
{
    Reply reply;
    try {
        reply.result = tableRPC.execute(strMethod, params);
    } catch (const json::Object& err) {
        reply.nCode = json::find_value(err, "code").get_int();
        reply.strMessage = json::find_value(err, "message").get_str();
    }
    return reply;
}

} // namespace rpc_test

#endif // QUARNEL_TEST_RPC_COMMAND_UTIL_H
