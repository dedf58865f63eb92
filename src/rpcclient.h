// The command-line RPC client of the headless program: the words after the options
// become a method name and JSON parameters (RPCConvertValues with the conversion table),
// one request goes to a running node over HTTP or TLS (CallRPC), and the answer is
// printed with an exit status scripts can test (CommandLineRPC). The desktop program's
// debug console converts its words with RPCConvertValues too.
//
// Everything runs on the caller's thread and keeps nothing between calls. The options
// (-rpcuser, -rpcpassword, -rpcconnect, -rpcport, -rpcssl, -rpcwait) are read from
// mapArgs, and the network must be selected, before CallRPC.
#ifndef QUARNEL_RPCCLIENT_H
#define QUARNEL_RPCCLIENT_H

#include "json.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// What a converted parameter must be once read; null passes as every kind (the
// command decides what it makes of it).
enum class RPCParamKind { ANY, INT, NUMBER, BOOL, ARRAY, OBJECT };

// A parameter given on the command line as JSON text rather than as a string.
struct CRPCConvertParam {
    const char* methodName; // exact, letter case counts
    int paramIdx;           // zero-based position
    RPCParamKind kind;      // what the command reads there
};
extern const CRPCConvertParam vRPCConvertParams[];
extern const size_t nRPCConvertParams;

// The (method, position) pairs of vRPCConvertParams with their kinds.
class CRPCConvertTable
{
public:
    CRPCConvertTable();
    bool convert(const std::string& method, int idx, RPCParamKind* pkind = nullptr) const
    {
        const auto it = members.find({method, idx});
        if (it == members.end())
            return false;
        if (pkind)
            *pkind = it->second;
        return true;
    }

private:
    std::map<std::pair<std::string, int>, RPCParamKind> members;
};
extern const CRPCConvertTable rpcCvtTable;

// One JSON value per word: at a position the table lists, the word read as JSON text,
// which must be one value and nothing else (white space around it aside) of the kind
// the table names, or null; else the word as a string. Throws std::runtime_error
// "Error parsing JSON:<word>" for a listed word that is not one JSON value, and the
// same followed by " (parameter <n> of <method> must be <kind>)" for one of another
// kind; n counts from 1.
json::Array RPCConvertValues(const std::string& strMethod, const std::vector<std::string>& strParams);

// Sends one request (id 1) and returns the reply object. Throws std::runtime_error with
// the client's failure texts: no credentials set, "couldn't connect to server", HTTP 401
// and other statuses above 400 but 404 and 500, "no response from server", a reply that
// is no JSON object or an empty one; "resolve: ..." and "handshake: ..." come as
// boost::system::system_error. With -rpcwait it retries connecting every second,
// without limit.
json::Object CallRPC(const std::string& strMethod, const json::Array& params);

// The client's whole run: skips the leading options in argv[1..], takes the next word
// as the method and the rest as parameters, prints the result (a string bare, null as
// nothing, anything else as indented JSON) on standard output, or "error: ..." on
// standard error, and returns 0, the absolute value of the server's error code, or 87
// for a failure of the client itself. An exception that is no std::exception is
// reported (PrintException) and passed on.
int CommandLineRPC(int argc, char* argv[]);

#endif // QUARNEL_RPCCLIENT_H
