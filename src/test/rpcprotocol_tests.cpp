// The RPC message texts byte for byte (client request, replies for every status, the
// login page, JSON-RPC request, reply and error objects), the readers of request
// lines, status lines, headers and bodies with their bounds, and the HTTP status of
// each error code.
#include "rpcprotocol.h"

#include "utiltime.h"

#include "test/locale_test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>

using namespace json;

namespace {

// 11 March 2014, 19:58:10 UTC, a Tuesday.
const int64_t nFixedTime = 1394567890;
const char* const pszDate = "Tue, 11 Mar 2014 19:58:10 +0000";

// Holds the clock still for one test, so that the Date header can be compared as text. The
// destructor sets the mock time back to 0 even when a failed ASSERT leaves the test early.
class MockTime
{
public:
    MockTime() { SetMockTime(nFixedTime); }
    ~MockTime() { SetMockTime(0); }
};

// The length of this page, 296 bytes with its line ends, is also written into the expected
// Content-Length of the LoginPage test; the two must change together.
const std::string strLoginPage =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
    "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
    "<HTML>\r\n"
    "<HEAD>\r\n"
    "<TITLE>Error</TITLE>\r\n"
    "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>\r\n"
    "</HEAD>\r\n"
    "<BODY><H1>401 Unauthorized.</H1></BODY>\r\n"
    "</HTML>\r\n";

TEST(RPCProtocolTest, ClientRequest)
{
    // The map sorts by name, so Authorization is sent before X-Extra although it is listed second
    // here. Both follow the fixed headers.
    const std::map<std::string, std::string> mapHeaders = {
        {"X-Extra", "1"},
        {"Authorization", "Basic dXNlcjpwYXNz"},
    };
    // The closing line feed belongs to the body and is counted: 39 characters of JSON and one line
    // feed make the Content-Length of 40.
    const std::string strBody = JSONRPCRequest("getinfo", Array(), Value(1));
    EXPECT_EQ(strBody, "{\"method\":\"getinfo\",\"params\":[],\"id\":1}\n");
    EXPECT_EQ(strBody.size(), 40u);
    EXPECT_EQ(HTTPPost(strBody, mapHeaders),
              "POST / HTTP/1.1\r\n"
              "User-Agent: quarnel-json-rpc/v0.16.1.0-gQuarnel-org\r\n"
              "Host: 127.0.0.1\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 40\r\n"
              "Connection: close\r\n"
              "Accept: application/json\r\n"
              "Authorization: Basic dXNlcjpwYXNz\r\n"
              "X-Extra: 1\r\n"
              "\r\n"
              "{\"method\":\"getinfo\",\"params\":[],\"id\":1}\n");
    // An empty body still announces its length, as 0, and an empty map adds no lines before the
    // blank one.
    EXPECT_EQ(HTTPPost("", {}),
              "POST / HTTP/1.1\r\n"
              "User-Agent: quarnel-json-rpc/v0.16.1.0-gQuarnel-org\r\n"
              "Host: 127.0.0.1\r\n"
              "Content-Type: application/json\r\n"
              "Content-Length: 0\r\n"
              "Connection: close\r\n"
              "Accept: application/json\r\n"
              "\r\n");
    // Parameters of every kind, in order.
    EXPECT_EQ(JSONRPCRequest("sendtoaddress", Array{Value("Qaddr"), Value(1.5), Value(true), Value()}, Value("x")),
              "{\"method\":\"sendtoaddress\",\"params\":[\"Qaddr\",1.50000000,true,null],\"id\":\"x\"}\n");
}

TEST(RPCProtocolTest, ReplyForEveryStatus)
{
    MockTime mock;
    struct Case {
        int nStatus;
        const char* pszStatusLine;
    };
    const Case cases[] = {
        {200, "HTTP/1.1 200 OK"},
        {400, "HTTP/1.1 400 Bad Request"},
        {403, "HTTP/1.1 403 Forbidden"},
        {404, "HTTP/1.1 404 Not Found"},
        {500, "HTTP/1.1 500 Internal Server Error"},
        // A status outside the table has an empty phrase after its space.
        {302, "HTTP/1.1 302 "},
    };
    // Each status is tried with both connection modes, which may change the Connection line and
    // nothing else. The length 8 is seven characters of JSON and the line feed.
    for (const Case& c : cases) {
        for (bool fKeepAlive : {false, true}) {
            EXPECT_EQ(HTTPReply(c.nStatus, "{\"a\":1}\n", fKeepAlive),
                      std::string(c.pszStatusLine) + "\r\n" +
                          "Date: " + pszDate + "\r\n" +
                          "Connection: " + (fKeepAlive ? "keep-alive" : "close") + "\r\n" +
                          "Content-Length: 8\r\n"
                          "Content-Type: application/json\r\n"
                          "Server: quarnel-json-rpc/v0.16.1.0-gQuarnel-org\r\n"
                          "\r\n"
                          "{\"a\":1}\n");
        }
    }
    EXPECT_EQ(HTTPReply(403, "", false),
              std::string("HTTP/1.1 403 Forbidden\r\nDate: ") + pszDate +
                  "\r\nConnection: close\r\nContent-Length: 0\r\nContent-Type: application/json\r\n"
                  "Server: quarnel-json-rpc/v0.16.1.0-gQuarnel-org\r\n\r\n");
}

TEST(RPCProtocolTest, LoginPage)
{
    MockTime mock;
    EXPECT_EQ(strLoginPage.size(), 296u);
    // This reply differs from the other statuses: it says HTTP/1.0, sends HTML, asks for Basic
    // authentication and has no Connection header, so there is nothing for the keep-alive flag to
    // change.
    const std::string strExpected = std::string("HTTP/1.0 401 Authorization Required\r\n"
                                                "Date: ") +
                                    pszDate + "\r\n"
                                              "Server: quarnel-json-rpc/v0.16.1.0-gQuarnel-org\r\n"
                                              "WWW-Authenticate: Basic realm=\"jsonrpc\"\r\n"
                                              "Content-Type: text/html\r\n"
                                              "Content-Length: 296\r\n"
                                              "\r\n" +
                                    strLoginPage;
    // The body and the keep-alive flag are ignored.
    EXPECT_EQ(HTTPReply(401, "", false), strExpected);
    EXPECT_EQ(HTTPReply(401, "{\"ignored\":true}", true), strExpected);
    const std::string strReply = HTTPReply(401, "", false);
    // Everything after the blank line is the body: the total size less the position of the blank
    // line and its four characters must equal the announced 296.
    EXPECT_EQ(strReply.size() - strReply.find("\r\n\r\n") - 4, 296u);
}

TEST(RPCProtocolTest, ReplyAndErrorObjects)
{
    MockTime mock;
    // A successful stop with id 1.
    const std::string strStop = JSONRPCReply(Value("Quarnel server stopping"), Value(), Value(1));
    EXPECT_EQ(strStop, "{\"result\":\"Quarnel server stopping\",\"error\":null,\"id\":1}\n");
    EXPECT_EQ(strStop.size(), 57u);
    // The line ends on both sides make this match the whole header line, so that a length such as
    // 570 could not pass.
    EXPECT_NE(HTTPReply(200, strStop, false).find("\r\nContent-Length: 57\r\n"), std::string::npos);

    // An unknown method with id 1: the result is null whatever was passed.
    EXPECT_EQ(JSONRPCReply(Value(5), JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found"), Value(1)),
              "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":1}\n");
    // Ids of any type, a null id, real results.
    EXPECT_EQ(JSONRPCReply(Value(-0.00000001), Value(), Value("abc")), "{\"result\":-0.00000001,\"error\":null,\"id\":\"abc\"}\n");
    EXPECT_EQ(JSONRPCReply(Value(), JSONRPCError(RPC_PARSE_ERROR, "Parse error"), Value()),
              "{\"result\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"},\"id\":null}\n");

    // The order of the members is part of the contract, because the object is written out in the
    // order of its pairs and clients are compared byte for byte.
    const Object reply = JSONRPCReplyObj(Value(Array{Value(1)}), Value(), Value(Object()));
    ASSERT_EQ(reply.size(), 3u);
    EXPECT_EQ(reply[0].name_, "result");
    EXPECT_EQ(reply[1].name_, "error");
    EXPECT_EQ(reply[2].name_, "id");

    const Object error = JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter");
    EXPECT_EQ(write_string(Value(error)), "{\"code\":-8,\"message\":\"Invalid parameter\"}");

    // A batch reply: an array of reply objects and one line feed.
    Array batch;
    // The batch is put together from reply objects and not from JSONRPCReply texts, which would
    // each bring a line feed. One failed call leaves the result of the other as it is.
    batch.push_back(Value(JSONRPCReplyObj(Value(10), Value(), Value(1))));
    batch.push_back(Value(JSONRPCReplyObj(Value(), JSONRPCError(RPC_METHOD_NOT_FOUND, "Method not found"), Value(2))));
    EXPECT_EQ(write_string(Value(batch)) + "\n",
              "[{\"result\":10,\"error\":null,\"id\":1},"
              "{\"result\":null,\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":2}]\n");
}

TEST(RPCProtocolTest, HTTPStatusOfErrorCodes)
{
    // An invalid request and an unknown method have statuses of their own; the other codes tried,
    // 0 among them, fall back to 500.
    const std::pair<int, int> cases[] = {
        {RPC_INVALID_REQUEST, 400}, {RPC_METHOD_NOT_FOUND, 404}, {RPC_PARSE_ERROR, 500},
        {RPC_MISC_ERROR, 500}, {RPC_TYPE_ERROR, 500}, {RPC_WALLET_UNLOCK_NEEDED, 500},
        {RPC_CLIENT_NODE_NOT_ADDED, 500}, {0, 500},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTTPStatusFromRPCError(c.first), c.second) << c.first;
}

TEST(RPCProtocolTest, RequestLine)
{
    // The last three fields are compared only for accepted lines; for refused ones they are
    // placeholders.
    struct Case {
        const char* pszLine;
        bool fOk;
        int nProto;
        const char* pszMethod;
        const char* pszURI;
    };
    // nProto is the number after "HTTP/1.", wherever in the rest of the line that text is found:
    // "xHTTP/1.7 extra" gives 7. Without it, as in a missing version or HTTP/2.0, the result is 0.
    // The number is read with its sign and saturates, so very long digits give INT_MAX. Methods
    // are matched in capitals, and only one carriage return is taken off the end, so "/\r\r\n"
    // keeps the other in the URI.
    const Case cases[] = {
        {"POST / HTTP/1.1\r\n", true, 1, "POST", "/"},
        {"GET / HTTP/1.0\r\n", true, 0, "GET", "/"},
        {"PUT / HTTP/1.1\r\n", false, -1, "", ""},
        {"post / HTTP/1.1\r\n", false, -1, "", ""},
        // Two spaces give an empty URI.
        {"POST  / HTTP/1.1\r\n", false, -1, "", ""},
        // The reader accepts any URI beginning with "/"; the server refuses it later.
        {"POST /wallet HTTP/1.1\r\n", true, 1, "POST", "/wallet"},
        {"POST x HTTP/1.1\r\n", false, -1, "", ""},
        // The line's carriage return is no part of the URI.
        {"POST /\r\n", true, 0, "POST", "/"},
        {"POST /\r\r\n", true, 0, "POST", "/\r"},
        {"POST /\n", true, 0, "POST", "/"},
        {"POST", false, -1, "", ""},
        {"", false, -1, "", ""},
        {"POST / HTTP/2.0\r\n", true, 0, "POST", "/"},
        {"POST / xHTTP/1.7 extra\r\n", true, 7, "POST", "/"},
        {"POST / HTTP/1.99999999999999999999\r\n", true, INT_MAX, "POST", "/"},
        {"POST / HTTP/1.-3\r\n", true, -3, "POST", "/"},
    };
    for (const Case& c : cases) {
        std::istringstream stream(c.pszLine);
        // No accepted row expects -1, so a reader that forgot to set the version would be noticed.
        int nProto = -1;
        std::string strMethod, strURI;
        EXPECT_EQ(ReadHTTPRequestLine(stream, nProto, strMethod, strURI), c.fOk) << c.pszLine;
        if (c.fOk) {
            EXPECT_EQ(nProto, c.nProto) << c.pszLine;
            EXPECT_EQ(strMethod, c.pszMethod) << c.pszLine;
            EXPECT_EQ(strURI, c.pszURI) << c.pszLine;
        }
    }
    // Only the first line is read.
    std::istringstream stream("POST / HTTP/1.1\r\nHost: x\r\n");
    int nProto;
    std::string strMethod, strURI, strRest;
    ASSERT_TRUE(ReadHTTPRequestLine(stream, nProto, strMethod, strURI));
    // std::getline cuts at the line feed alone, which is why the rest still ends in a carriage
    // return.
    std::getline(stream, strRest);
    EXPECT_EQ(strRest, "Host: x\r");
}

TEST(RPCProtocolTest, StatusLine)
{
    struct Case {
        const char* pszLine;
        int nStatus;
        int nProto;
    };
    // A line with no status word gives 500 and leaves nProto at -1. A word that is no number gives
    // 0 instead, and one too large for an int gives INT_MAX. The protocol name is not checked:
    // "ICY 200 OK" yields its status, with version 0 for want of "HTTP/1.".
    const Case cases[] = {
        {"HTTP/1.1 401 Authorization Required\r\n", 401, 1},
        {"HTTP/1.0 200 OK\r\n", 200, 0},
        {"HTTP/1.1 404\r\n", 404, 1},
        {"HTTP/1.1\r\n", 500, -1},
        {"", 500, -1},
        {"HTTP/1.1 abc\r\n", 0, 1},
        {"ICY 200 OK\r\n", 200, 0},
        {"HTTP/1.1 99999999999999 OK\r\n", INT_MAX, 1},
    };
    for (const Case& c : cases) {
        std::istringstream stream(c.pszLine);
        int nProto = -1;
        EXPECT_EQ(ReadHTTPStatus(stream, nProto), c.nStatus) << c.pszLine;
        EXPECT_EQ(nProto, c.nProto) << c.pszLine;
    }
}

TEST(RPCProtocolTest, Headers)
{
    // Names are trimmed and put in lower case; values are trimmed but keep their case, as in
    // "Close". The line without a colon is skipped. The two spellings of X-Name fall on the same
    // key, where the later value replaces the earlier.
    std::istringstream stream(
        "Content-Length:  12 \r\n"
        "no colon here\r\n"
        "  X-Name\t:\t Value With Case \r\n"
        "Connection: Close\r\n"
        "x-name: second\r\n"
        "Empty:\r\n"
        "\r\n"
        "body");
    std::map<std::string, std::string> mapHeaders;
    EXPECT_EQ(ReadHTTPHeaders(stream, mapHeaders), 12);
    const std::map<std::string, std::string> mapExpected = {
        {"content-length", "12"},
        {"x-name", "second"},
        {"connection", "Close"},
        {"empty", ""},
    };
    EXPECT_EQ(mapHeaders, mapExpected);
    std::string strRest;
    // The blank line has been consumed with the headers, so the next read starts at the body.
    std::getline(stream, strRest);
    EXPECT_EQ(strRest, "body");

    struct Case {
        const char* pszHeaders;
        int nLen;
    };
    // The headers may end with the stream instead of a blank line. With a repeated length the last
    // one counts, and reading stops at the first character that is no digit, so "+5x" is 5. A
    // negative length is returned as it stands; ReadHTTPMessage is the one to refuse it.
    // 4294967297 is 2^32 + 1 and would wrap to a harmless-looking 1 if it did not saturate.
    const Case cases[] = {
        {"", 0},
        {"\n", 0},
        {"Content-Length: 5\nContent-Length: 7\n\n", 7},
        {"Content-Length: -5\n\n", -5},
        {"Content-Length: +5x\n\n", 5},
        {"Content-Length: abc\n\n", 0},
        {"content-LENGTH:3", 3},
        // Digits beyond an int saturate instead of wrapping.
        {"Content-Length: 4294967297\r\n\r\n", INT_MAX},
        {"Content-Length: 99999999999999999999999999\r\n\r\n", INT_MAX},
        {"Content-Length: -99999999999999999999999999\r\n\r\n", INT_MIN},
        {"Content-Length: 2147483647\r\n\r\n", INT_MAX},
        {"Content-Length: -2147483648\r\n\r\n", INT_MIN},
    };
    for (const Case& c : cases) {
        std::istringstream s(c.pszHeaders);
        std::map<std::string, std::string> mapH;
        EXPECT_EQ(ReadHTTPHeaders(s, mapH), c.nLen) << c.pszHeaders;
    }
}

TEST(RPCProtocolTest, Message)
{
    struct Case {
        const char* pszHeaders;
        int nProto;
        int nStatus;
        const char* pszConnection;
    };
    // The reader always leaves "close" or "keep-alive" in the "connection" entry. Without a known
    // option the version decides: 1 keeps the connection, 0 closes it. Options are compared whole,
    // between commas: "closed" is not "close", so its two rows follow the version, and "upgrade"
    // is overwritten by the default.
    const Case cases[] = {
        {"Content-Length: 4\r\n\r\n", 1, 200, "keep-alive"},
        {"Content-Length: 4\r\n\r\n", 0, 200, "close"},
        {"Connection: close\r\nContent-Length: 4\r\n\r\n", 1, 200, "close"},
        {"Connection: keep-alive\r\nContent-Length: 4\r\n\r\n", 0, 200, "keep-alive"},
        // The options are matched whatever their letter case; "close" wins.
        {"Connection: Close\r\nContent-Length: 4\r\n\r\n", 1, 200, "close"},
        {"Connection: CLOSE\r\nContent-Length: 4\r\n\r\n", 1, 200, "close"},
        {"Connection: Keep-Alive\r\nContent-Length: 4\r\n\r\n", 0, 200, "keep-alive"},
        {"Connection: close, te\r\nContent-Length: 4\r\n\r\n", 0, 200, "close"},
        {"Connection: TE, Close\r\nContent-Length: 4\r\n\r\n", 1, 200, "close"},
        {"Connection: Keep-Alive, Upgrade\r\nContent-Length: 4\r\n\r\n", 0, 200, "keep-alive"},
        {"Connection: keep-alive, close\r\nContent-Length: 4\r\n\r\n", 1, 200, "close"},
        {"Connection: upgrade\r\nContent-Length: 4\r\n\r\n", 1, 200, "keep-alive"},
        {"Connection: closed\r\nContent-Length: 4\r\n\r\n", 0, 200, "close"},
        {"Connection: closed\r\nContent-Length: 4\r\n\r\n", 1, 200, "keep-alive"},
    };
    for (const Case& c : cases) {
        // The four announced bytes are "abcd"; NEXT stands for whatever follows on the connection
        // and must not enter the body.
        std::istringstream stream(std::string(c.pszHeaders) + "abcdNEXT");
        // Both outputs start with old content, to prove that the reader empties them before
        // filling them.
        std::map<std::string, std::string> mapHeaders = {{"stale", "x"}};
        std::string strBody = "stale";
        EXPECT_EQ(ReadHTTPMessage(stream, mapHeaders, strBody, c.nProto), c.nStatus);
        EXPECT_EQ(strBody, "abcd");
        EXPECT_EQ(mapHeaders["connection"], c.pszConnection) << c.pszHeaders << c.nProto;
        EXPECT_EQ(mapHeaders.count("stale"), 0u);
    }

    // A body cut short is filled up with zero bytes; none announced, none read.
    {
        std::istringstream stream("Content-Length: 6\r\n\r\nabc");
        std::map<std::string, std::string> mapHeaders;
        std::string strBody;
        EXPECT_EQ(ReadHTTPMessage(stream, mapHeaders, strBody, 1), 200);
        // Three of six bytes arrive, so three zeros follow. The explicit length 6 is needed, as a
        // plain literal would end at its first zero.
        EXPECT_EQ(strBody, std::string("abc\0\0\0", 6));
    }
    {
        std::istringstream stream("\r\nabc");
        std::map<std::string, std::string> mapHeaders;
        std::string strBody = "x";
        EXPECT_EQ(ReadHTTPMessage(stream, mapHeaders, strBody, 1), 200);
        EXPECT_EQ(strBody, "");
    }
}

TEST(RPCProtocolTest, MessageLengthLimit)
{
    // Too large (negative and overflowing lengths included): 500 before the body.
    for (const char* pszLength : {"33554433", "-1", "-2147483648", "4294967297", "99999999999999999999"}) {
        // The limit is 33554432 bytes, 32 times 1024 times 1024, and the first length is one more.
        // Without saturation 4294967297 would wrap to 1 and be read as a short body.
        std::istringstream stream(std::string("Content-Length: ") + pszLength + "\r\n\r\nabc");
        std::map<std::string, std::string> mapHeaders;
        std::string strBody;
        EXPECT_EQ(ReadHTTPMessage(stream, mapHeaders, strBody, 1), 500) << pszLength;
        EXPECT_EQ(strBody, "");
        std::string strRest;
        std::getline(stream, strRest);
        EXPECT_EQ(strRest, "abc") << "the body was left unread";
    }
    // The limit itself is read.
    std::istringstream stream("Content-Length: 33554432\r\n\r\n{}");
    std::map<std::string, std::string> mapHeaders;
    std::string strBody;
    EXPECT_EQ(ReadHTTPMessage(stream, mapHeaders, strBody, 1), 200);
    // Two bytes are present and the rest is filled with zeros, so the size equals the announced
    // limit. The third byte compared below is the first of that filling.
    ASSERT_EQ(strBody.size(), 33554432u);
    EXPECT_EQ(strBody.substr(0, 3), std::string("{}\0", 3));
}

TEST(RPCProtocolTest, LineAndHeaderBounds)
{
    // A request line at the bound is read; one byte more fails the stream.
    {
        // "POST /" has 6 characters, so the line is exactly as long as the bound; the line feed
        // does not count. The URI is the slash and the letters, MAX_HTTP_LINE_LENGTH - 5 in all.
        const std::string strLine = "POST /" + std::string(MAX_HTTP_LINE_LENGTH - 6, 'a');
        std::istringstream stream(strLine + "\n");
        int nProto;
        std::string strMethod, strURI;
        EXPECT_TRUE(ReadHTTPRequestLine(stream, nProto, strMethod, strURI));
        EXPECT_EQ(strURI.size(), MAX_HTTP_LINE_LENGTH - 5);
    }
    {
        std::istringstream stream("POST /" + std::string(MAX_HTTP_LINE_LENGTH, 'a') + " HTTP/1.1\r\n");
        int nProto;
        std::string strMethod, strURI;
        EXPECT_FALSE(ReadHTTPRequestLine(stream, nProto, strMethod, strURI));
        // The failed state matters beyond the return value: it stops later reads from taking the
        // rest of the long line as something new.
        EXPECT_TRUE(stream.fail());
    }
    // An overlong header line, or too many header lines, ends the headers with the
    // stream failed; the body is then not taken from it.
    {
        // Content-Length was stored before the long line was met, so the body still gets its size
        // of 2. Nothing can be read from the failed stream, and both bytes stay zero instead of
        // becoming "ab".
        std::istringstream stream("Content-Length: 2\r\nX: " + std::string(MAX_HTTP_LINE_LENGTH, 'v') + "\r\n\r\nab");
        std::map<std::string, std::string> mapHeaders;
        std::string strBody;
        ReadHTTPMessage(stream, mapHeaders, strBody, 1);
        EXPECT_TRUE(stream.fail());
        EXPECT_EQ(mapHeaders.count("x"), 0u);
        EXPECT_EQ(strBody, std::string(2, '\0'));
    }
    {
        std::string strHeaders;
        // Each line needs its own name, because repeated names would share an entry and the size
        // of the map would no longer tell how many lines were taken.
        for (int i = 0; i < MAX_HTTP_HEADER_LINES; i++)
            strHeaders += "H" + std::to_string(i) + ": v\r\n";
        std::istringstream stream(strHeaders + "\r\n");
        std::map<std::string, std::string> mapHeaders;
        ReadHTTPHeaders(stream, mapHeaders);
        EXPECT_FALSE(stream.fail());
        EXPECT_EQ(mapHeaders.size(), size_t(MAX_HTTP_HEADER_LINES));

        // One line more than allowed fails the stream, and that line is not stored, so the map has
        // the same size as before.
        std::istringstream streamMore(strHeaders + "H: v\r\n\r\n");
        mapHeaders.clear();
        ReadHTTPHeaders(streamMore, mapHeaders);
        EXPECT_TRUE(streamMore.fail());
        EXPECT_EQ(mapHeaders.size(), size_t(MAX_HTTP_HEADER_LINES));
    }
}

// Whether a request is to be answered, from the stream's state: the end of the stream
// inside the body is answered (the body filled up), a bound passed or a broken stream
// is not; an answered request leaves the stream ready for the reply.
TEST(RPCProtocolTest, RequestToAnswer)
{
    struct Case {
        const char* pszName;
        std::string strText;
        bool fBreak; // the stream breaks (throws) once the text is read
        bool fAnswer;
        std::string strBody;
    };
    // An end of the stream after the request line is tolerated, even inside the headers: the
    // announced 2 bytes are then two zeros. A break at the same place as an end, in the last row,
    // is not answered.
    const Case cases[] = {
        {"whole request", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", false, true, "{}"},
        {"body cut by the end", "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n{}", false, true, std::string("{}\0\0", 4)},
        {"end inside the headers", "POST / HTTP/1.1\r\nContent-Length: 2\r\n", false, true, std::string(2, '\0')},
        {"no request line", "", false, false, ""},
        {"header line beyond the bound", "POST / HTTP/1.1\r\nX: " + std::string(MAX_HTTP_LINE_LENGTH, 'v') + "\r\n\r\n", false, false, ""},
        {"broken inside the body", "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n{}", true, false, ""},
    };
    // A stream buffer over the text that throws, as the socket device does, or ends.
    class Buffer : public std::stringbuf
    {
    public:
        Buffer(const std::string& str, bool fBreakIn) : std::stringbuf(str), fBreak(fBreakIn) {}

    protected:
        // Called when the text is used up. Input functions of the standard stream catch what it
        // throws and set badbit, whereas a plain end sets eofbit; that difference lets the reader
        // tell a broken connection from a finished one.
        int_type underflow() override
        {
            const int_type ch = std::stringbuf::underflow();
            if (ch == traits_type::eof() && fBreak)
                throw std::runtime_error("read_some: Connection timed out");
            return ch;
        }

    private:
        bool fBreak;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The stream only points to the buffer, so the buffer is declared first and outlives it.
        Buffer buffer(c.strText, c.fBreak);
        std::iostream stream(&buffer);
        int nProto = 0;
        std::string strMethod, strURI, strBody;
        std::map<std::string, std::string> mapHeaders;
        EXPECT_EQ(ReadHTTPRequest(stream, nProto, strMethod, strURI, mapHeaders, strBody), c.fAnswer);
        if (c.fAnswer) {
            EXPECT_EQ(strBody, c.strBody);
            // A body cut short leaves the stream at its end with a failed read. That state must be
            // cleared for an answered request, or the reply could not be written to the same
            // stream.
            EXPECT_TRUE(stream.good());
        }
    }
    EXPECT_EQ(TrimWhiteSpace(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
    EXPECT_EQ(TrimWhiteSpace(" \t"), "");
}

TEST(RPCProtocolTest, SameBytesUnderADecimalCommaLocale)
{
    MockTime mock;
    // Both numbers are chosen by size and form: 1234.5 would show a decimal comma, and the 1200
    // spaces raise the length to 45 + 1200 = 1245, where a thousands separator could appear.
    const std::string strBody = JSONRPCReply(Value(1234.5), Value(), Value(1)) + std::string(1200, ' ');
    const std::string strReply = HTTPReply(200, strBody, true);
    const std::string strPost = HTTPPost(strBody, {});
    // The texts above were made before the locale changed and serve as the reference; each is made
    // again below while the locale is in force.
    locale_test::ScopedCommaLocale locale;
    EXPECT_EQ(JSONRPCReply(Value(1234.5), Value(), Value(1)) + std::string(1200, ' '), strBody);
    EXPECT_EQ(HTTPReply(200, strBody, true), strReply);
    EXPECT_EQ(HTTPPost(strBody, {}), strPost);
    EXPECT_NE(strReply.find("Content-Length: 1245\r\n"), std::string::npos);
    EXPECT_NE(strReply.find(pszDate), std::string::npos);
}

} // namespace
