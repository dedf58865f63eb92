// A JSON-RPC request over HTTP as the RPC server reads it from a connection: request
// line, headers, body, the Basic credentials, the JSON body, single requests and batches
// decoded and dispatched, up to several requests on one kept-alive connection. The steps
// are the server's own functions in the server's order; only commands that read the
// node's state are dispatched (on the small chain of chain_fixture.h), so no input can
// stop the node, reach the network or write a file.
#include "test/fuzz/fuzz.h"

#include "json.h"
#include "rpchttpserver.h"
#include "rpcprotocol.h"
#include "rpcserver.h"
#include "test/fuzz/chain_fixture.h"
#include "test/reset_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

using namespace json;

namespace {

const char* const READ_ONLY_COMMANDS[] = {
    "help", "getbestblockhash", "getblockcount", "getconnectioncount", "getpeerinfo", "getdifficulty",
    "getinfo", "getnetworkinfo", "getrawmempool", "getblock", "getblockbynumber", "getblockhash",
    "getrawtransaction", "createrawtransaction", "decoderawtransaction", "decodescript", "getcheckpoint",
    "validateaddress", "validatepubkey", "verifymessage", "getmininginfo", "getstakinginfo", "getsubsidy",
    "getstakesubsidy", "getnettotals"};

const CRPCTable& ReadOnlyTable()
{
    static const std::vector<CRPCCommand> vCommands = [] {
        std::vector<CRPCCommand> v;
        for (const char* pszName : READ_ONLY_COMMANDS) {
            const CRPCCommand* pcmd = tableRPC[pszName];
            if (!pcmd)
                fuzz::Fail(__FILE__, __LINE__, std::string("no command ") + pszName);
            v.push_back(*pcmd);
        }
        return v;
    }();
    static const CRPCTable table(vCommands.data(), vCommands.size());
    return table;
}

void Init()
{
    // The seeds' requests carry these (make_corpus.cpp), so that they pass the check.
    SetRPCCredentialsForTests("fuzz:fuzz");
    fuzz::StartChain();
    (void)ReadOnlyTable();
}

Object ExecOne(const Value& req)
{
    JSONRequest jreq;
    try {
        jreq.parse(req);
        const Value result = ReadOnlyTable().execute(jreq.strMethod, jreq.params);
        return JSONRPCReplyObj(result, Value::null, jreq.id);
    } catch (const Object& objError) {
        return JSONRPCReplyObj(Value::null, objError, jreq.id);
    } catch (const std::exception& e) {
        return JSONRPCReplyObj(Value::null, JSONRPCError(RPC_PARSE_ERROR, e.what()), jreq.id);
    }
}

} // namespace

FUZZ_TARGET_INIT(rpc, Init)
{
    fuzz::RestoreChain();
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    for (int nRequest = 0; nRequest < 8; nRequest++) {
        int nProto = 0;
        std::map<std::string, std::string> mapHeaders;
        std::string strRequest, strMethod, strURI;
        if (!ReadHTTPRequest(stream, nProto, strMethod, strURI, mapHeaders, strRequest))
            break;
        FUZZ_CHECK(strMethod == "GET" || strMethod == "POST");
        FUZZ_CHECK(strRequest.size() <= MAX_HTTP_BODY_SIZE);
        if (strURI != "/") {
            out << HTTPReply(HTTP_NOT_FOUND, "", false);
            break;
        }
        if (mapHeaders.count("authorization") == 0 || !HTTPAuthorized(mapHeaders)) {
            out << HTTPReply(HTTP_UNAUTHORIZED, "", false);
            break;
        }
        const bool fKeepAlive = mapHeaders["connection"] != "close";

        JSONRequest jreq;
        try {
            Value valRequest;
            if (!read_string(strRequest, valRequest))
                throw JSONRPCError(RPC_PARSE_ERROR, "Parse error");
            std::string strReply;
            if (valRequest.type() == obj_type) {
                jreq.parse(valRequest);
                const Value result = ReadOnlyTable().execute(jreq.strMethod, jreq.params);
                strReply = JSONRPCReply(result, Value::null, jreq.id);
            } else if (valRequest.type() == array_type) {
                Array ret;
                for (const Value& req : valRequest.get_array())
                    ret.push_back(ExecOne(req));
                strReply = write_string(Value(std::move(ret))) + "\n";
            } else {
                throw JSONRPCError(RPC_PARSE_ERROR, "Top-level object parse error");
            }
            Value valReply;
            FUZZ_CHECK(read_string(strReply, valReply));
            out << HTTPReplyHead(HTTP_OK, strReply.size(), fKeepAlive) << strReply;
        } catch (const Object& objError) {
            ErrorReply(out, objError, jreq.id);
            break;
        } catch (const std::exception& e) {
            ErrorReply(out, JSONRPCError(RPC_PARSE_ERROR, e.what()), jreq.id);
            break;
        }
        if (!fKeepAlive)
            break;
    }
    if (getenv("QUARNEL_FUZZ_LOG"))
        fprintf(stderr, "%s\n", out.str().c_str());
}
