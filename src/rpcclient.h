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

#include <set>
#include <string>
#include <utility>
#include <vector>

// A parameter given on the command line as JSON text rather than as a string.
struct CRPCConvertParam {
    const char* methodName; // exact, letter case counts
    int paramIdx;           // zero-based position
};
extern const CRPCConvertParam vRPCConvertParams[];
extern const size_t nRPCConvertParams;

// The set of (method, position) pairs of vRPCConvertParams.
class CRPCConvertTable
{
public:
    CRPCConvertTable();
    bool convert(const std::string& method, int idx) const { return members.count({method, idx}) > 0; }

private:
    std::set<std::pair<std::string, int>> members;
};
extern const CRPCConvertTable rpcCvtTable;

// One JSON value per word: the JSON text read (white space before it skipped, text
// after a complete value ignored) at a position the table lists, else the word as a
// string. Throws std::runtime_error "Error parsing JSON:<word>" for a listed word that
// is no JSON.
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
