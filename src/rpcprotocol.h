// What travels over an RPC connection, byte for byte: the command-line client's HTTP
// request, the server's HTTP replies (the fixed 401 page among them), the readers of
// request lines, status lines, headers and bodies, the JSON-RPC request, reply and
// error objects, and the complete list of RPC error codes. Nothing here keeps state;
// every function may be called from any thread. The readers take any std::istream, so
// the socket and TLS code stays out of this header.
#ifndef QUARNEL_RPCPROTOCOL_H
#define QUARNEL_RPCPROTOCOL_H

#include "json.h"

#include <cstdint>
#include <istream>
#include <map>
#include <string>

// The HTTP statuses the server sends.
enum HTTPStatusCode {
    HTTP_OK = 200,
    HTTP_BAD_REQUEST = 400,
    HTTP_UNAUTHORIZED = 401,
    HTTP_FORBIDDEN = 403,
    HTTP_NOT_FOUND = 404,
    HTTP_INTERNAL_SERVER_ERROR = 500,
};

// Every error code of the RPC layer; no other code occurs.
enum RPCErrorCode {
    // Standard JSON-RPC 2.0 errors
    RPC_INVALID_REQUEST = -32600, // not a valid request object
    RPC_METHOD_NOT_FOUND = -32601, // no such command, or a wallet command without a wallet
    RPC_PARSE_ERROR = -32700, // body not JSON, top level neither object nor array

    // General application errors
    RPC_MISC_ERROR = -1, // any standard exception a command raises
    RPC_FORBIDDEN_BY_SAFE_MODE = -2, // the command may not run in safe mode
    RPC_TYPE_ERROR = -3, // a value of the wrong type, or an invalid amount
    RPC_INVALID_ADDRESS_OR_KEY = -5, // invalid address or key, or nothing known of it
    RPC_OUT_OF_MEMORY = -7, // memory ran out while building work for miners
    RPC_INVALID_PARAMETER = -8, // a parameter is invalid
    RPC_SERVER_NOT_STARTED = -18, // the command needs the RPC server, which is not running
    RPC_DATABASE_ERROR = -20, // the wallet database failed
    RPC_DESERIALIZATION_ERROR = -22, // a transaction or block failed to decode, or was rejected

    // Peer-to-peer client errors
    RPC_CLIENT_NOT_CONNECTED = -9, // the node has no peer
    RPC_CLIENT_IN_INITIAL_DOWNLOAD = -10, // the node is still downloading the chain
    RPC_CLIENT_NODE_ALREADY_ADDED = -23, // already in the added-node list
    RPC_CLIENT_NODE_NOT_ADDED = -24, // not in the added-node list

    // Wallet errors
    RPC_WALLET_ERROR = -4, // the wallet failed to do what was asked
    RPC_WALLET_INSUFFICIENT_FUNDS = -6, // not enough funds
    RPC_WALLET_INVALID_ACCOUNT_NAME = -11, // an account name is invalid
    RPC_WALLET_KEYPOOL_RAN_OUT = -12, // the key pool is empty
    RPC_WALLET_UNLOCK_NEEDED = -13, // unlock first, or unlocked for staking only
    RPC_WALLET_PASSPHRASE_INCORRECT = -14, // wrong wallet passphrase
    RPC_WALLET_WRONG_ENC_STATE = -15, // the command does not fit the encryption state
    RPC_WALLET_ENCRYPTION_FAILED = -16, // encrypting the wallet failed
};

// The HTTP status of a reply whose single request failed with this code: 400 for
// -32600, 404 for -32601, 500 for every other code.
int HTTPStatusFromRPCError(int nCode);

// A request body may announce at most this many bytes.
static const unsigned int MAX_HTTP_BODY_SIZE = 0x02000000;
// The readers stop at a line longer than this (the newline not counted) and after this
// many header lines, and mark the stream failed, as if it had ended. Both are read
// before the caller is authenticated, so they bound what a stranger can make the
// server hold.
static const size_t MAX_HTTP_LINE_LENGTH = 16384;
static const int MAX_HTTP_HEADER_LINES = 256;

// The client's request: "POST / HTTP/1.1", its fixed headers, the extra headers in
// name order, an empty line and the body.
std::string HTTPPost(const std::string& strMsg, const std::map<std::string, std::string>& mapRequestHeaders);
// The server's reply with the current time (GetTime) as its Date. Status 401 gives the
// fixed login page, whatever the body and the flag.
std::string HTTPReply(int nStatus, const std::string& strMsg, bool fKeepAlive);
// The head of that reply for a body of nContentLength bytes (not 401), up to and with
// the empty line: the server writes a long body after it, without copying it.
std::string HTTPReplyHead(int nStatus, size_t nContentLength, bool fKeepAlive);

// Reads and checks a request line: method GET or POST, a URI beginning with "/". The
// protocol is the minor version after "HTTP/1." in the third word, else 0.
bool ReadHTTPRequestLine(std::istream& stream, int& nProto, std::string& strMethod, std::string& strURI);
// The same check on a line already read (without its line feed; a carriage return at
// its end is not part of the last word).
bool ParseHTTPRequestLine(std::string strLine, int& nProto, std::string& strMethod, std::string& strURI);
// Reads a status line and returns its status (500 for a line of fewer than two words).
int ReadHTTPStatus(std::istream& stream, int& nProto);
// Reads header lines up to an empty one into the map (names trimmed and lower-cased,
// values trimmed, a later line replacing an earlier one of the same name) and returns
// the last Content-Length read, 0 when none. A length whose digits overflow an int
// reads as INT_MAX or INT_MIN, which the message reader refuses as too large.
int ReadHTTPHeaders(std::istream& stream, std::map<std::string, std::string>& mapHeadersRet);
// One header line into the map as ReadHTTPHeaders takes it (a line without ":" is
// skipped); a Content-Length sets nContentLength.
void ParseHTTPHeaderLine(const std::string& strLine, std::map<std::string, std::string>& mapHeaders, int& nContentLength);
// Sets "connection" to "close" when its options name close, else to "keep-alive" when
// they name keep-alive (letter case aside), else by the protocol: "keep-alive" from
// HTTP/1.1 on, "close" before.
void NormaliseConnectionHeader(std::map<std::string, std::string>& mapHeaders, int nProto);
// Reads the headers and the body; 500 without reading the body when the announced
// length, taken as unsigned 32-bit, is above MAX_HTTP_BODY_SIZE, else 200. A body cut
// short by the end of the stream is filled up with zero bytes. Normalises
// "connection" (NormaliseConnectionHeader).
int ReadHTTPMessage(std::istream& stream, std::map<std::string, std::string>& mapHeadersRet,
                    std::string& strMessageRet, int nProto);

// Reads one request to answer: its line, headers and body. False when there is none:
// the request line is not acceptable or the stream has ended, a line or the header
// count passed its bound (the stream failed without reaching its end), or the stream
// broke or timed out (bad). A body cut short by the end of the stream is filled up
// and answered; the stream's state is cleared for the reply, and the next read meets
// the end again.
bool ReadHTTPRequest(std::istream& stream, int& nProto, std::string& strMethod, std::string& strURI,
                     std::map<std::string, std::string>& mapHeadersRet, std::string& strMessageRet);

// White space (space, tab, line feed, vertical tab, form feed, carriage return) cut
// from both ends, whatever the locale.
std::string TrimWhiteSpace(const std::string& str);

// {"method":...,"params":...,"id":...} and a line feed.
std::string JSONRPCRequest(const std::string& strMethod, const json::Array& params, const json::Value& id);
// {"result":...,"error":...,"id":...}; the result is null unless the error is null.
json::Object JSONRPCReplyObj(const json::Value& result, const json::Value& error, const json::Value& id);
// The reply object as text and a line feed.
std::string JSONRPCReply(const json::Value& result, const json::Value& error, const json::Value& id);
// {"code":...,"message":...}. A command reports a failure by throwing this object; the
// dispatcher passes it on unchanged.
json::Object JSONRPCError(int code, const std::string& message);

#endif // QUARNEL_RPCPROTOCOL_H
