// The RPC server inside the test process, spoken to over raw sockets and with curl:
// every row of the connection loop with byte-exact replies, credentials and the wait
// after a wrong one, keep-alive, batches and their cap, the bounds on what a stranger
// can send, the deadlines and the stop that ends idle connections, connections that
// hold no worker while they wait, the connection cap, requests of clients that have
// gone, a randomized junk sender, TLS, the address filter (in a network namespace of
// the test's own), listening and its fallback, the password advice, and the named
// timers.
#include "rpchttpserver.h"

#include "chain.h"
#include "rpcserver.h"
#include "ui_interface.h"

#include "test/log_capture.h"
#include "test/rpc_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include <boost/asio/ip/address.hpp>

using namespace json;
using namespace rpc_test;

namespace {

const std::string strHelpStop = "{\"method\":\"help\",\"params\":[\"stop\"],\"id\":1}";
const std::string strHelpStopReply = JSONRPCReply("stop\nStop Quarnel server.", Value::null, 1);

std::string ErrorBody(int nCode, const std::string& strMessage, const Value& id)
{
    return JSONRPCReply(Value::null, JSONRPCError(nCode, strMessage), id);
}

// The message boxes shown while it lives.
class MessageBoxes
{
public:
    MessageBoxes()
    {
        connection = uiInterface.ThreadSafeMessageBox.connect(
            [this](const std::string& message, const std::string& caption, unsigned int style) {
                vMessages.push_back(message);
                vCaptions.push_back(caption);
                vStyles.push_back(style);
            });
    }
    ~MessageBoxes() { connection.disconnect(); }

    std::vector<std::string> vMessages, vCaptions;
    std::vector<unsigned int> vStyles;

private:
    boost::signals2::connection connection;
};

class RPCHTTPServerTest : public RPCServerFixture
{
};

TEST_F(RPCHTTPServerTest, ServesARequestByteExact)
{
    Start();
    const HTTPResult reply = Exchange(Request(strHelpStop));
    ASSERT_TRUE(reply.fComplete) << reply.strRaw;
    EXPECT_EQ(reply.strRaw.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(WithoutDate(reply.strRaw), WithoutDate(HTTPReply(HTTP_OK, strHelpStopReply, true)));
}

TEST_F(RPCHTTPServerTest, ListensOnBothLoopbacks)
{
    Start();
    EXPECT_EQ(Exchange(Request(strHelpStop), "127.0.0.1").strBody, strHelpStopReply);
    if (!HaveIPv6Loopback())
        GTEST_SKIP() << "no ::1 on this machine; IPv4 served alone";
    EXPECT_EQ(Exchange(Request(strHelpStop), "::1").strBody, strHelpStopReply);
}

// Each row on a connection of its own: the reply (status 0: none at all) and whether
// the connection closes after it.
TEST_F(RPCHTTPServerTest, ConnectionLoopRows)
{
    Start();
    const std::string strDeep(100000, '[');
    const std::string strTooDeep = std::string(600, '[') + std::string(600, ']');
    const Value null;
    struct Row {
        const char* pszName;
        std::string strRequest;
        int nStatus;
        std::string strBody; // exact expected body; empty: the fixed page of the status
        bool fCloses;
    };
    const std::vector<Row> rows = {
        {"method neither GET nor POST", Request(strHelpStop, "user:password-of-20-chars", "", "PUT / HTTP/1.1"), 0, "", true},
        {"junk request line", "hello\r\n\r\n", 0, "", true},
        {"URI without slash", Request(strHelpStop, "user:password-of-20-chars", "", "POST x HTTP/1.1"), 0, "", true},
        {"URI other than /", Request(strHelpStop, "user:password-of-20-chars", "", "POST /x HTTP/1.1"), 404, "", true},
        {"no authorization", Request(strHelpStop, nullptr), 401, "", true},
        {"scheme in lower case", Request(strHelpStop, nullptr, "Authorization: basic " + EncodeBase64("user:password-of-20-chars") + "\r\n"), 401, "", true},
        {"wrong password", Request(strHelpStop, "user:password-of-20-charx"), 401, "", true},
        {"password prefix", Request(strHelpStop, "user:password-of-20-char"), 401, "", true},
        {"GET with a body", Request(strHelpStop, "user:password-of-20-chars", "", "GET / HTTP/1.1"), 200, strHelpStopReply, false},
        {"top level a number", Request("5"), 500, ErrorBody(-32700, "Top-level object parse error", null), true},
        {"empty body", Request(""), 500, ErrorBody(-32700, "Parse error", null), true},
        {"broken JSON", Request("{\"method\":"), 500, ErrorBody(-32700, "Parse error", null), true},
        {"unknown method", Request("{\"method\":\"nosuch\",\"id\":7}"), 404, ErrorBody(-32601, "Method not found", 7), true},
        {"no method", Request("{\"id\":3}"), 400, ErrorBody(-32600, "Missing method", 3), true},
        {"params not an array", Request("{\"method\":\"help\",\"params\":{},\"id\":4}"), 400, ErrorBody(-32600, "Params must be an array", 4), true},
        {"command fails", Request("{\"method\":\"help\",\"params\":[1],\"id\":5}"), 500, ErrorBody(-1, "value is type int, expected str", 5), true},
        {"help text after a wrong count", Request("{\"method\":\"stop\",\"params\":[1,2],\"id\":6}"), 500, ErrorBody(-1, "stop\nStop Quarnel server.", 6), true},
        {"batch", Request("[" + strHelpStop + ",{\"method\":\"nosuch\",\"id\":2}]"), 200,
         "[" + write_string(Value(JSONRPCReplyObj("stop\nStop Quarnel server.", null, 1))) + "," +
             write_string(Value(JSONRPCReplyObj(null, JSONRPCError(-32601, "Method not found"), 2))) + "]\n",
         false},
        {"empty batch", Request("[]"), 200, "[]\n", false},
        {"batch of a number", Request("[5]"), 200, "[{\"result\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request object\"},\"id\":null}]\n", false},
        {"length beyond 64 bits", "POST / HTTP/1.1\r\nAuthorization: Basic " + EncodeBase64("user:password-of-20-chars") + "\r\nContent-Length: 99999999999999999999999\r\n\r\n", 500, ErrorBody(-32700, "Parse error", null), true},
        {"negative length", "POST / HTTP/1.1\r\nAuthorization: Basic " + EncodeBase64("user:password-of-20-chars") + "\r\nContent-Length: -5\r\n\r\n", 500, ErrorBody(-32700, "Parse error", null), true},
        {"length one above the bound", "POST / HTTP/1.1\r\nAuthorization: Basic " + EncodeBase64("user:password-of-20-chars") + "\r\nContent-Length: 33554433\r\n\r\n", 500, ErrorBody(-32700, "Parse error", null), true},
        {"nesting without end", Request(strDeep), 500, ErrorBody(-32700, "Parse error", null), true},
        {"nesting beyond the cap", Request(strTooDeep), 500, ErrorBody(-32700, "Parse error", null), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        RawConnection conn("127.0.0.1", nPort);
        ASSERT_TRUE(conn.Send(row.strRequest));
        if (row.nStatus == 0) {
            std::string strRest;
            EXPECT_TRUE(conn.WaitClosed(5000, &strRest));
            EXPECT_EQ(strRest, "");
            continue;
        }
        const HTTPResult reply = conn.ReadReply();
        ASSERT_TRUE(reply.fComplete) << reply.strRaw;
        EXPECT_EQ(reply.nStatus, row.nStatus);
        if (row.strBody.empty())
            EXPECT_EQ(WithoutDate(reply.strRaw), WithoutDate(HTTPReply(row.nStatus, "", false)));
        else
            EXPECT_EQ(WithoutDate(reply.strRaw), WithoutDate(HTTPReply(row.nStatus, row.strBody, !row.fCloses)));
        if (row.fCloses)
            EXPECT_TRUE(conn.WaitClosed(5000));
        else
            EXPECT_TRUE(conn.Quiet(200)) << "closed although keep-alive was asked for";
    }
    // And the server still serves.
    EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
}

TEST_F(RPCHTTPServerTest, WrongCredentialsAreLoggedAndSlowedBelowTwentyCharacters)
{
    const std::string strLogLine = "ThreadRPCServer incorrect password attempt from 127.0.0.1\n";
    Start();
    {
        LogCapture log;
        EXPECT_EQ(Exchange(Request(strHelpStop, nullptr)).nStatus, 401);
        EXPECT_FALSE(log.Contains("incorrect password")) << "a missing header is no wrong login";
    }
    {
        LogCapture log;
        const int64_t nStart = NowMs();
        EXPECT_EQ(Exchange(Request(strHelpStop, "user:wrong")).nStatus, 401);
        EXPECT_LT(NowMs() - nStart, 250) << "a 20-character password needs no wait";
        EXPECT_TRUE(log.Contains(strLogLine)) << log.Text();
    }

    StopRPCThreads();
    mapArgs["-rpcpassword"] = "password-of-19-char";
    Start();
    const int64_t nStart = NowMs();
    EXPECT_EQ(Exchange(Request(strHelpStop, "user:wrong")).nStatus, 401);
    EXPECT_GE(NowMs() - nStart, 250);
    EXPECT_EQ(Exchange(Request(strHelpStop, "user:password-of-19-char")).nStatus, 200);
}

TEST_F(RPCHTTPServerTest, CredentialsCheck)
{
    Start();
    const std::string strGood = EncodeBase64("user:password-of-20-chars");
    struct Case {
        std::string strHeader;
        bool fAuthorized;
    };
    const Case cases[] = {
        {"Basic " + strGood, true},
        {"Basic   " + strGood + " \t", true}, // trimmed at both ends
        {"Basic " + strGood + "!ignored", true}, // decoding stops at the first foreign character
        {"basic " + strGood, false},
        {"Basic" + strGood, false},
        {"Bearer " + strGood, false},
        {"Basic " + EncodeBase64("user:password-of-20-chars!"), false},
        {"Basic " + EncodeBase64("user:password-of-20-chars:password-of-20-chars"), false},
        {"Basic " + EncodeBase64(""), false},
        {"Basic ", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTTPAuthorized({{"authorization", c.strHeader}}), c.fAuthorized) << c.strHeader;
    EXPECT_FALSE(HTTPAuthorized({}));
}

TEST_F(RPCHTTPServerTest, KeepAliveFollowsTheConnectionHeaderWhateverItsCase)
{
    Start();
    struct Case {
        const char* pszName;
        std::string strStart;
        std::string strHeader;
        bool fKeepAlive;
    };
    const Case cases[] = {
        {"HTTP/1.1 without header", "POST / HTTP/1.1", "", true},
        {"HTTP/1.0 without header", "POST / HTTP/1.0", "", false},
        {"HTTP/1.1 close", "POST / HTTP/1.1", "Connection: close\r\n", false},
        {"HTTP/1.1 Close", "POST / HTTP/1.1", "Connection: Close\r\n", false},
        {"HTTP/1.0 keep-alive", "POST / HTTP/1.0", "Connection: keep-alive\r\n", true},
        {"HTTP/1.0 Keep-Alive", "POST / HTTP/1.0", "Connection: Keep-Alive\r\n", true},
        {"HTTP/1.0 without protocol, keep-alive", "POST /", "Connection: KEEP-ALIVE\r\n", true},
        {"HTTP/1.1 other option", "POST / HTTP/1.1", "Connection: Upgrade\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RawConnection conn("127.0.0.1", nPort);
        ASSERT_TRUE(conn.Send(Request(strHelpStop, "user:password-of-20-chars", c.strHeader, c.strStart)));
        HTTPResult reply = conn.ReadReply();
        ASSERT_TRUE(reply.fComplete);
        EXPECT_EQ(reply.mapHeaders["Connection"], c.fKeepAlive ? "keep-alive" : "close");
        if (!c.fKeepAlive) {
            EXPECT_TRUE(conn.WaitClosed(5000));
            continue;
        }
        ASSERT_TRUE(conn.Send(Request(strHelpStop)));
        reply = conn.ReadReply();
        EXPECT_EQ(reply.strBody, strHelpStopReply);
    }

    // Requests sent back to back are answered in order on one connection; an error
    // reply ends it although keep-alive was asked for.
    RawConnection conn("127.0.0.1", nPort);
    ASSERT_TRUE(conn.Send(Request(strHelpStop) + Request("[]") + Request("{\"method\":\"nosuch\",\"id\":1}") + Request(strHelpStop)));
    EXPECT_EQ(conn.ReadReply().strBody, strHelpStopReply);
    EXPECT_EQ(conn.ReadReply().strBody, "[]\n");
    const HTTPResult error = conn.ReadReply();
    EXPECT_EQ(error.nStatus, 404);
    EXPECT_EQ(error.mapHeaders.at("Connection"), "close");
    std::string strRest;
    EXPECT_TRUE(conn.WaitClosed(5000, &strRest));
    EXPECT_EQ(strRest, "") << "the request after the error was served";
}

// A reply larger than the socket takes at once goes out whole while its client is not
// reading, and the requests the client sent behind it are answered after it, in order,
// on the same connection; meanwhile other clients are served.
TEST_F(RPCHTTPServerTest, LargeReplyToAClientNotReadingThenTheRequestsBehindIt)
{
    Start();
    // Each reply carries its request's long id back.
    std::string strBatch = "[";
    for (size_t i = 0; i < MAX_RPC_BATCH_SIZE; i++)
        strBatch += std::string(i > 0 ? "," : "") + "{\"method\":\"help\",\"params\":[\"stop\"],\"id\":\"" +
                    std::to_string(i) + std::string(9000, 'x') + "\"}";
    strBatch += "]";
    const HTTPResult expected = Exchange(Request(strBatch));
    ASSERT_TRUE(expected.fComplete);
    ASSERT_GT(expected.strBody.size(), 8u << 20) << "the reply must outgrow the socket's buffers";

    RawConnection conn("127.0.0.1", nPort);
    ASSERT_TRUE(conn.Send(Request(strBatch) + Request(strHelpStop) + Request("[]")));
    // The server writes what the socket takes and must finish the rest later.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
    const HTTPResult large = conn.ReadReply(60000);
    ASSERT_TRUE(large.fComplete);
    EXPECT_EQ(WithoutDate(large.strRaw), WithoutDate(expected.strRaw));
    EXPECT_EQ(large.mapHeaders.at("Connection"), "keep-alive");
    EXPECT_EQ(conn.ReadReply().strBody, strHelpStopReply);
    EXPECT_EQ(conn.ReadReply().strBody, "[]\n");
    EXPECT_TRUE(conn.Quiet(200)) << "closed although keep-alive was asked for";
}

TEST_F(RPCHTTPServerTest, OverlongLinesAndTooManyHeadersCloseWithoutReply)
{
    Start();
    const std::string strAuth = "Authorization: Basic " + EncodeBase64("user:password-of-20-chars") + "\r\n";
    // Request adds four header lines of its own.
    std::string strHeaders256, strHeaders257;
    for (int i = 0; i < 256 - 4; i++)
        strHeaders256 += "X-Filler-" + std::to_string(i) + ": x\r\n";
    strHeaders257 = strHeaders256 + "X-One-Too-Many: x\r\n";
    // A line's length counts its carriage return, not its line feed.
    struct Row {
        const char* pszName;
        std::string strRequest;
        int nStatus; // 0: closed without reply
    };
    const Row rows[] = {
        {"request line at the bound", "POST /" + std::string(16384 - 16, 'a') + " HTTP/1.1\r\n\r\n", 404},
        {"request line beyond the bound", "POST /" + std::string(16384 - 15, 'a') + " HTTP/1.1\r\n\r\n", 0},
        {"header line at the bound", Request(strHelpStop, "user:password-of-20-chars", "X-Long: " + std::string(16384 - 9, 'b') + "\r\n"), 200},
        {"header line beyond the bound", Request(strHelpStop, "user:password-of-20-chars", "X-Long: " + std::string(16384 - 8, 'b') + "\r\n"), 0},
        {"256 header lines", Request(strHelpStop, "user:password-of-20-chars", strHeaders256), 200},
        {"257 header lines", Request(strHelpStop, "user:password-of-20-chars", strHeaders257), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        RawConnection conn("127.0.0.1", nPort);
        conn.Send(row.strRequest); // the server may close before taking it all
        if (row.nStatus == 0) {
            std::string strRest;
            EXPECT_TRUE(conn.WaitClosed(5000, &strRest));
            EXPECT_EQ(strRest, "");
        } else {
            EXPECT_EQ(conn.ReadReply().nStatus, row.nStatus);
        }
    }
    EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
}

TEST_F(RPCHTTPServerTest, ShortBodiesAndSilentClients)
{
    nRPCIdleTimeoutMs = 300;
    nRPCHeadTimeoutMs = 300;
    nRPCBodyTimeoutMs = 300;
    Start();

    // A body cut short by the end of the stream is filled up and served.
    {
        RawConnection conn("127.0.0.1", nPort);
        std::string strRequest = Request(strHelpStop);
        const std::string strLength = "Content-Length: " + std::to_string(strHelpStop.size());
        strRequest.replace(strRequest.find(strLength), strLength.size(), "Content-Length: 99");
        ASSERT_TRUE(conn.Send(strRequest));
        conn.ShutdownWrite();
        EXPECT_EQ(conn.ReadReply().strBody, strHelpStopReply);
        EXPECT_TRUE(conn.WaitClosed(5000));
    }

    // Silence at any point closes the connection without a reply.
    const std::string strFull = Request(strHelpStop);
    const std::string cases[] = {
        "",                                  // nothing at all
        "POST / HT",                         // in the request line
        strFull.substr(0, strFull.find("Content-Length")), // in the headers
        strFull.substr(0, strFull.size() - 10), // in the body
    };
    for (const std::string& strSent : cases) {
        SCOPED_TRACE(strSent);
        RawConnection conn("127.0.0.1", nPort);
        ASSERT_TRUE(conn.Send(strSent));
        std::string strRest;
        const int64_t nStart = NowMs();
        EXPECT_TRUE(conn.WaitClosed(5000, &strRest));
        EXPECT_GE(NowMs() - nStart, 250);
        EXPECT_EQ(strRest, "");
    }

    // Also between keep-alive requests.
    RawConnection conn("127.0.0.1", nPort);
    ASSERT_TRUE(conn.Send(Request(strHelpStop)));
    EXPECT_EQ(conn.ReadReply().strBody, strHelpStopReply);
    EXPECT_TRUE(conn.WaitClosed(5000));
    EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
}

TEST_F(RPCHTTPServerTest, BodiesAtAndBeyondTheBound)
{
    Start();
    // Text after a complete value is ignored, so the request may be padded to the bound.
    std::string strBody = strHelpStop;
    strBody.resize(MAX_HTTP_BODY_SIZE, ' ');
    {
        RawConnection conn("127.0.0.1", nPort);
        ASSERT_TRUE(conn.Send(Request(strBody)));
        EXPECT_EQ(conn.ReadReply(60000).strBody, strHelpStopReply);
    }
    // One byte more: refused unread, answered with a parse error and closed.
    strBody.push_back(' ');
    {
        RawConnection conn("127.0.0.1", nPort);
        conn.Send(Request(strBody));
        const HTTPResult reply = conn.ReadReply(60000);
        EXPECT_EQ(reply.nStatus, 500);
        EXPECT_EQ(reply.strBody, ErrorBody(-32700, "Parse error", Value()));
    }
    EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
}

// A connection that waits for its client holds no worker: with one worker, clients
// idling between keep-alive requests, or in the middle of a head or a body, do not
// keep another client from being served at once.
TEST_F(RPCHTTPServerTest, WaitingConnectionsHoldNoWorker)
{
    mapArgs["-rpcthreads"] = "1";
    Start();
    std::vector<std::unique_ptr<RawConnection>> vWaiting;
    for (int i = 0; i < 3; i++) {
        vWaiting.push_back(std::make_unique<RawConnection>("127.0.0.1", nPort));
        ASSERT_TRUE(vWaiting.back()->Send(Request(strHelpStop)));
        ASSERT_EQ(vWaiting.back()->ReadReply().strBody, strHelpStopReply);
    }
    const std::string strFull = Request(strHelpStop);
    vWaiting.push_back(std::make_unique<RawConnection>("127.0.0.1", nPort));
    ASSERT_TRUE(vWaiting.back()->Send(strFull.substr(0, 20)));
    vWaiting.push_back(std::make_unique<RawConnection>("127.0.0.1", nPort));
    ASSERT_TRUE(vWaiting.back()->Send(strFull.substr(0, strFull.size() - 5)));

    RawConnection other("127.0.0.1", nPort);
    ASSERT_TRUE(other.Send(Request(strHelpStop)));
    EXPECT_EQ(other.ReadReply(5000).strBody, strHelpStopReply);
    // And the waiting ones are served when they go on.
    ASSERT_TRUE(vWaiting[4]->Send(strFull.substr(strFull.size() - 5)));
    EXPECT_EQ(vWaiting[4]->ReadReply().strBody, strHelpStopReply);
    ASSERT_TRUE(vWaiting[0]->Send(Request(strHelpStop)));
    EXPECT_EQ(vWaiting[0]->ReadReply().strBody, strHelpStopReply);
}

// The time for a head runs from its first byte, and for a body from the end of the
// head; further bytes do not put it off.
TEST_F(RPCHTTPServerTest, DeadlinesAreAbsolute)
{
    nRPCHeadTimeoutMs = 800;
    nRPCBodyTimeoutMs = 800;
    Start();
    const std::string strFull = Request(strHelpStop);
    const size_t nHeadEnd = strFull.find("\r\n\r\n") + 4;
    struct Case {
        const char* pszName;
        std::string strFirst; // sent at once
        std::string strTrickle; // then a byte every 100 ms
    };
    const Case cases[] = {
        {"head", "P", strFull.substr(1, nHeadEnd - 2)},
        {"body", strFull.substr(0, nHeadEnd), strFull.substr(nHeadEnd, strFull.size() - nHeadEnd - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_GT(c.strTrickle.size(), 25u) << "the trickle must outlast the deadline";
        RawConnection conn("127.0.0.1", nPort);
        ASSERT_TRUE(conn.Send(c.strFirst));
        const int64_t nStart = NowMs();
        bool fClosed = false;
        for (char ch : c.strTrickle) {
            if (!conn.Quiet(100) || !conn.Send(std::string(1, ch))) {
                fClosed = true;
                break;
            }
        }
        std::string strRest;
        EXPECT_TRUE(fClosed || conn.WaitClosed(5000, &strRest));
        EXPECT_EQ(strRest, "");
        // Closed once its time was up, although a byte came every 100 ms (generous
        // bounds for a busy machine).
        EXPECT_GE(NowMs() - nStart, 700);
        EXPECT_LT(NowMs() - nStart, 100 * static_cast<int64_t>(c.strTrickle.size()));
    }
    EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
}

// The credentials and the URI are checked from the head: a stranger's body is never
// waited for, nor read.
TEST_F(RPCHTTPServerTest, HeadIsCheckedBeforeTheBody)
{
    nRPCBodyTimeoutMs = 60000;
    Start();
    const std::string strBody(1000, ' ');
    struct Case {
        const char* pszName;
        std::string strRequest;
        int nStatus;
    };
    const Case cases[] = {
        {"no authorization", Request(strBody, nullptr), 401},
        {"wrong password", Request(strBody, "user:wrong-password-of-20"), 401},
        {"URI other than /", Request(strBody, "user:password-of-20-chars", "", "POST /x HTTP/1.1"), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RawConnection conn("127.0.0.1", nPort);
        // The head alone: the reply comes without the body.
        ASSERT_TRUE(conn.Send(c.strRequest.substr(0, c.strRequest.size() - strBody.size())));
        const HTTPResult reply = conn.ReadReply(5000);
        ASSERT_TRUE(reply.fComplete) << reply.strRaw;
        EXPECT_EQ(reply.nStatus, c.nStatus);
        EXPECT_EQ(WithoutDate(reply.strRaw), WithoutDate(HTTPReply(c.nStatus, "", false)));
        EXPECT_TRUE(conn.WaitClosed(5000));
    }
    // A body sent with the head does not keep the reply from its client.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RawConnection conn("127.0.0.1", nPort);
        ASSERT_TRUE(conn.Send(c.strRequest));
        EXPECT_EQ(conn.ReadReply(5000).nStatus, c.nStatus);
    }
}

// The wait after a wrong short password holds no worker.
TEST_F(RPCHTTPServerTest, WaitAfterAWrongPasswordHoldsNoWorker)
{
    mapArgs["-rpcthreads"] = "1";
    mapArgs["-rpcpassword"] = "password-of-19-char";
    Start();
    RawConnection wrong("127.0.0.1", nPort), right("127.0.0.1", nPort);
    ASSERT_TRUE(wrong.Send(Request(strHelpStop, "user:wrong")));
    ASSERT_TRUE(right.Send(Request(strHelpStop, "user:password-of-19-char")));
    // The right one is answered while the wrong one still waits.
    EXPECT_EQ(right.ReadReply().strBody, strHelpStopReply);
    EXPECT_TRUE(wrong.Quiet(0)) << "the wrong password was answered first";
    EXPECT_EQ(wrong.ReadReply().nStatus, 401);
}

// A client that waits for "100 Continue" before it sends its body (curl does, for
// bodies over 1 MB) gets it, after its credentials were checked.
TEST_F(RPCHTTPServerTest, ExpectContinue)
{
    Start();
    const std::string strExpect = "Expect: 100-Continue\r\n";
    {
        RawConnection conn("127.0.0.1", nPort);
        const std::string strRequest = Request(strHelpStop, "user:password-of-20-chars", strExpect);
        ASSERT_TRUE(conn.Send(strRequest.substr(0, strRequest.size() - strHelpStop.size())));
        const HTTPResult interim = conn.ReadReply(5000);
        EXPECT_EQ(interim.nStatus, 100);
        EXPECT_EQ(interim.strRaw, "HTTP/1.1 100 Continue\r\n\r\n");
        ASSERT_TRUE(conn.Send(strHelpStop));
        // The interim reply is no reply of its own: the real one follows.
        EXPECT_EQ(conn.ReadReply().strBody, strHelpStopReply);
    }
    struct Case {
        const char* pszName;
        std::string strRequest;
        int nStatus;
    };
    const Case cases[] = {
        // Refused from the head: no "100 Continue", the refusal at once.
        {"wrong password", Request(strHelpStop, "user:wrong-password-of-20", strExpect), 401},
        // HTTP/1.0 knows no interim replies; a body that came with the head needs none.
        {"HTTP/1.0", Request(strHelpStop, "user:password-of-20-chars", strExpect, "POST / HTTP/1.0"), 200},
        {"body with the head", Request(strHelpStop, "user:password-of-20-chars", strExpect), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        RawConnection conn("127.0.0.1", nPort);
        ASSERT_TRUE(conn.Send(c.strRequest));
        const HTTPResult reply = conn.ReadReply();
        EXPECT_EQ(reply.nStatus, c.nStatus) << reply.strRaw;
    }
}

TEST_F(RPCHTTPServerTest, RequestLineWithoutProtocol)
{
    Start();
    RawConnection conn("127.0.0.1", nPort);
    ASSERT_TRUE(conn.Send(Request(strHelpStop, "user:password-of-20-chars", "", "POST /")));
    const HTTPResult reply = conn.ReadReply();
    EXPECT_EQ(reply.nStatus, 200);
    EXPECT_EQ(reply.strBody, strHelpStopReply);
    // HTTP/1.0: the connection closes after the reply.
    EXPECT_EQ(reply.mapHeaders.at("Connection"), "close");
    EXPECT_TRUE(conn.WaitClosed(5000));
}

TEST_F(RPCHTTPServerTest, BatchCap)
{
    Start();
    const auto Batch = [](size_t nCount, const std::string& strElement) {
        std::string str = "[";
        for (size_t i = 0; i < nCount; i++)
            str += (i ? "," : "") + strElement;
        return str + "]";
    };
    // At the cap: every element runs.
    const HTTPResult atCap = Exchange(Request(Batch(MAX_RPC_BATCH_SIZE, strHelpStop)));
    EXPECT_EQ(atCap.nStatus, 200);
    Value replies;
    ASSERT_TRUE(read_string(atCap.strBody, replies));
    EXPECT_EQ(replies.get_array().size(), MAX_RPC_BATCH_SIZE);

    // One beyond: an error reply, and nothing of it runs ("stop" would ask to shut down).
    const HTTPResult beyond = Exchange(Request(Batch(MAX_RPC_BATCH_SIZE + 1, "{\"method\":\"stop\",\"id\":1}")));
    EXPECT_EQ(beyond.nStatus, 400);
    EXPECT_EQ(beyond.strBody, ErrorBody(-32600, "Batch too large: at most 1000 requests", Value()));
    EXPECT_FALSE(ShutdownRequested());
}

// Many tiny values in a text are refused before they are built.
TEST_F(RPCHTTPServerTest, RequestTooLargeToDecode)
{
    Start();
    std::string strZeros = "[0";
    while (strZeros.size() < (2u << 20))
        strZeros += ",0";
    strZeros += "]";
    const HTTPResult reply = Exchange(Request(strZeros));
    EXPECT_EQ(reply.nStatus, 500);
    EXPECT_EQ(reply.strBody, ErrorBody(-32700, "Request too large to decode", Value()));
    // The same count of values with room in their text reads: here, the batch cap answers.
    std::string strSpaced = "[0";
    while (strSpaced.size() < (2u << 20))
        strSpaced += ",        0";
    strSpaced += "]";
    EXPECT_EQ(Exchange(Request(strSpaced)).strBody, ErrorBody(-32600, "Batch too large: at most 1000 requests", Value()));
}

// Beyond the cap a connection is closed at once, without a reply; a place that frees
// up is taken again.
TEST_F(RPCHTTPServerTest, ConnectionCap)
{
    nRPCMaxConnections = 6;
    Start();
    std::vector<std::unique_ptr<RawConnection>> vOpen;
    for (int i = 0; i < 6; i++) {
        vOpen.push_back(std::make_unique<RawConnection>("127.0.0.1", nPort));
        ASSERT_TRUE(vOpen.back()->Send(Request(strHelpStop)));
        ASSERT_EQ(vOpen.back()->ReadReply().strBody, strHelpStopReply);
    }
    EXPECT_EQ(RPCConnectionCount(), 6u);
    {
        RawConnection beyond("127.0.0.1", nPort);
        ASSERT_TRUE(beyond.Connected()); // the system accepts it; the server closes it
        std::string strRest;
        EXPECT_TRUE(beyond.WaitClosed(5000, &strRest));
        EXPECT_EQ(strRest, "");
    }
    vOpen[0]->Close();
    const int64_t nDeadline = NowMs() + 5000;
    while (RPCConnectionCount() > 5 && NowMs() < nDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
}

// A request whose client has gone before a worker takes it is not run when it would
// change something (a client that gave up waiting and retries a payment must not pay
// twice); one that changes nothing is still answered to a client that only closed its
// sending side.
TEST_F(RPCHTTPServerTest, RequestOfAClientThatHasGoneIsNotRun)
{
    mapArgs["-rpcthreads"] = "1";
    Start();
    const std::string strStop = "{\"method\":\"stop\",\"params\":[],\"id\":1}";
    const std::string strCount = "{\"method\":\"getblockcount\",\"params\":[],\"id\":1}";
    RawConnection busy("127.0.0.1", nPort), gone("127.0.0.1", nPort), goneBatch("127.0.0.1", nPort), halfClosed("127.0.0.1", nPort);
    {
        // The only worker waits for cs_main, held here, while the others queue.
        LOCK(cs_main);
        ASSERT_TRUE(busy.Send(Request(strCount)));
        ASSERT_TRUE(gone.Send(Request(strStop)));
        ASSERT_TRUE(goneBatch.Send(Request("[" + strCount + "," + strStop + "]")));
        ASSERT_TRUE(halfClosed.Send(Request(strCount)));
        halfClosed.ShutdownWrite();
        gone.Close();
        goneBatch.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(busy.ReadReply().nStatus, 200);
    const HTTPResult reply = halfClosed.ReadReply();
    EXPECT_EQ(reply.nStatus, 200) << reply.strRaw;
    EXPECT_FALSE(ShutdownRequested()) << "a request of a client that had gone was run";
    // A client that stays gets its stop.
    RawConnection stays("127.0.0.1", nPort);
    ASSERT_TRUE(stays.Send(Request(strStop)));
    EXPECT_EQ(stays.ReadReply().strBody, JSONRPCReply("Quarnel server stopping", Value::null, 1));
    EXPECT_TRUE(ShutdownRequested());
}

TEST_F(RPCHTTPServerTest, ThreadsBelowOneRunOneWorker)
{
    for (const char* pszThreads : {"0", "-3"}) {
        SCOPED_TRACE(pszThreads);
        mapArgs["-rpcthreads"] = pszThreads;
        Start();
        EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
        StopRPCThreads();
    }
}

TEST_F(RPCHTTPServerTest, StopEndsIdleConnectionsAtOnce)
{
    Start();
    // Keep-alive clients that say nothing more, and one in the middle of its head.
    std::vector<std::unique_ptr<RawConnection>> vConns;
    for (int i = 0; i < 4; i++) {
        vConns.push_back(std::make_unique<RawConnection>("127.0.0.1", nPort));
        ASSERT_TRUE(vConns.back()->Send(Request(strHelpStop)));
        ASSERT_EQ(vConns.back()->ReadReply().strBody, strHelpStopReply);
    }
    vConns.push_back(std::make_unique<RawConnection>("127.0.0.1", nPort));
    ASSERT_TRUE(vConns.back()->Send("POST / HTTP/1.1\r\n"));

    const int64_t nStart = NowMs();
    StopRPCThreads();
    EXPECT_LT(NowMs() - nStart, 5000) << "stop waited for silent clients";
    for (auto& conn : vConns)
        EXPECT_TRUE(conn->WaitClosed(2000));
    // And nothing listens any more.
    EXPECT_FALSE(RawConnection("127.0.0.1", nPort).Connected());
}

TEST_F(RPCHTTPServerTest, StopCommandIsAnsweredAlthoughTheServerStopsAtOnce)
{
    Start();
    RawConnection conn("127.0.0.1", nPort);
    ASSERT_TRUE(conn.Send(Request("{\"method\":\"stop\",\"params\":[],\"id\":1}")));
    // As the program's entry does, only without its 200 ms between polls.
    const int64_t nDeadline = NowMs() + 10000;
    while (!ShutdownRequested() && NowMs() < nDeadline) {}
    ASSERT_TRUE(ShutdownRequested());
    StopRPCThreads();
    EXPECT_EQ(conn.ReadReply().strBody, JSONRPCReply("Quarnel server stopping", Value::null, 1));
}

TEST_F(RPCHTTPServerTest, StartAndStopInAnyOrder)
{
    StopRPCThreads(); // never started: nothing happens
    Start();
    EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
    StopRPCThreads();
    StopRPCThreads(); // already stopped
    EXPECT_FALSE(RawConnection("127.0.0.1", nPort).Connected());
    Start(); // starts again on the same port
    EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
}

TEST_F(RPCHTTPServerTest, RandomizedJunkNeverHangsOrCrashesTheServer)
{
    nRPCIdleTimeoutMs = 500;
    Start();
    std::mt19937 rng(28); // fixed: a failure replays
    const std::string strGood = Request(strHelpStop);
    const std::string strJSONChars = "[]{}\":,0123456789.eE-+truefalsn \\u";
    for (int i = 0; i < 200; i++) {
        std::string str;
        switch (rng() % 4) {
        case 0: // random bytes
            str.resize(rng() % 3000);
            for (char& ch : str)
                ch = static_cast<char>(rng());
            break;
        case 1: // a good request with bytes changed
            str = strGood;
            for (unsigned n = 1 + rng() % 8; n > 0; n--)
                str[rng() % str.size()] = static_cast<char>(rng());
            break;
        case 2: // a good request cut anywhere, maybe twice over
            str = strGood.substr(0, rng() % strGood.size());
            if (rng() % 2)
                str += strGood;
            break;
        case 3: { // authorized JSON-ish bodies
            std::string strBody(rng() % 200, ' ');
            for (char& ch : strBody)
                ch = strJSONChars[rng() % strJSONChars.size()];
            str = Request(strBody);
            break;
        }
        }
        RawConnection conn("127.0.0.1", nPort);
        ASSERT_TRUE(conn.Connected());
        conn.Send(str);
        conn.ShutdownWrite();
        std::string strReply;
        ASSERT_TRUE(conn.WaitClosed(10000, &strReply)) << "case " << i << " hung";
        if (!strReply.empty()) {
            ASSERT_TRUE(strReply.rfind("HTTP/1.1 ", 0) == 0 || strReply.rfind("HTTP/1.0 ", 0) == 0)
                << "case " << i << ": " << strReply.substr(0, 100);
            const int nStatus = atoi(strReply.c_str() + 9);
            EXPECT_TRUE(nStatus == 200 || nStatus == 400 || nStatus == 401 || nStatus == 404 || nStatus == 500)
                << "case " << i << ": " << nStatus;
        }
    }
    EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
}

//
// curl, as another HTTP client would speak to the server
//

class RPCHTTPServerCurlTest : public RPCServerFixture
{
protected:
    void SetUp() override
    {
        if (!HaveCommand("curl"))
            GTEST_SKIP() << "curl is not installed (scripts/deps.sh installs it)";
        RPCServerFixture::SetUp();
        Start();
    }

    std::string Curl(const std::string& strArgs, int* pnStatus = nullptr)
    {
        return RunCommand("curl -s -S --max-time 20 -u user:password-of-20-chars " + strArgs + " 2>&1", pnStatus);
    }
};

TEST_F(RPCHTTPServerCurlTest, RequestsSmallAndLarge)
{
    int nStatus;
    EXPECT_EQ(Curl("-d '" + strHelpStop + "' http://127.0.0.1:" + std::to_string(nPort) + "/", &nStatus), strHelpStopReply);
    EXPECT_EQ(nStatus, 0);

    // A body over 1 KiB: curl would otherwise wait for a "100 Continue" the server never sends.
    const boost::filesystem::path pathBody = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("rpcbody-%%%%%%%%");
    {
        std::string strBody = strHelpStop;
        strBody.resize(4096, ' ');
        FILE* f = fopen(pathBody.string().c_str(), "w");
        ASSERT_TRUE(f);
        fwrite(strBody.data(), 1, strBody.size(), f);
        fclose(f);
    }
    EXPECT_EQ(Curl("-H 'Expect:' --data-binary @" + pathBody.string() + " http://127.0.0.1:" + std::to_string(nPort) + "/"), strHelpStopReply);
    // Over 1 MB curl asks for "100 Continue" before it sends the body, and gets it.
    {
        std::string strBody = strHelpStop;
        strBody.resize(2 << 20, ' ');
        FILE* f = fopen(pathBody.string().c_str(), "w");
        ASSERT_TRUE(f);
        fwrite(strBody.data(), 1, strBody.size(), f);
        fclose(f);
    }
    const std::string strVerbose = Curl("-v --data-binary @" + pathBody.string() + " http://127.0.0.1:" + std::to_string(nPort) + "/");
    EXPECT_NE(strVerbose.find("Expect: 100-continue"), std::string::npos) << strVerbose;
    EXPECT_NE(strVerbose.find("< HTTP/1.1 100 Continue"), std::string::npos) << strVerbose;
    EXPECT_NE(strVerbose.find(strHelpStopReply), std::string::npos) << strVerbose;
    boost::filesystem::remove(pathBody);

    // Wrong password and wrong path: curl sees the status.
    EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' -u user:nope -d '{}' http://127.0.0.1:" + std::to_string(nPort) + "/"), "401");
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' -d '{}' http://127.0.0.1:" + std::to_string(nPort) + "/x"), "404");
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' -d '{\"method\":\"nosuch\",\"id\":1}' http://127.0.0.1:" + std::to_string(nPort) + "/"), "404");
}

TEST_F(RPCHTTPServerCurlTest, KeepAliveConnectionIsReused)
{
    const std::string strURL = "http://127.0.0.1:" + std::to_string(nPort) + "/";
    const std::string strOut = Curl("-v -d '" + strHelpStop + "' " + strURL + " " + strURL);
    EXPECT_NE(strOut.find("Re-using existing connection"), std::string::npos) << strOut;
    size_t nReplies = 0;
    for (size_t nPos = 0; (nPos = strOut.find(strHelpStopReply, nPos)) != std::string::npos; nPos++)
        nReplies++;
    EXPECT_EQ(nReplies, 2u) << strOut;
}

//
// TLS
//

class RPCHTTPServerTLSTest : public RPCServerFixture
{
protected:
    boost::filesystem::path pathDir, pathCert, pathKey;

    void SetUp() override
    {
        RPCServerFixture::SetUp();
        pathDir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("rpctls-%%%%%%%%");
        boost::filesystem::create_directories(pathDir);
        pathCert = pathDir / "server.cert";
        pathKey = pathDir / "server.pem";
        ASSERT_TRUE(WriteSelfSignedCertificate(pathCert, pathKey));
        mapArgs["-rpcssl"] = "1";
        mapArgs["-rpcsslcertificatechainfile"] = pathCert.string();
        mapArgs["-rpcsslprivatekeyfile"] = pathKey.string();
    }
    void TearDown() override
    {
        RPCServerFixture::TearDown();
        boost::system::error_code ec;
        boost::filesystem::remove_all(pathDir, ec);
    }
};

TEST_F(RPCHTTPServerTLSTest, CurlSpeaksTLSAndPlainHTTPGetsNoReply)
{
    Start();
    if (HaveCommand("curl")) {
        int nStatus;
        EXPECT_EQ(RunCommand("curl -s -S -k --max-time 20 -u user:password-of-20-chars -d '" + strHelpStop + "' https://127.0.0.1:" +
                                 std::to_string(nPort) + "/ 2>&1",
                             &nStatus),
                  strHelpStopReply);
        EXPECT_EQ(nStatus, 0);
    }
    RawConnection conn("127.0.0.1", nPort);
    ASSERT_TRUE(conn.Send(Request(strHelpStop)));
    std::string strRest;
    EXPECT_TRUE(conn.WaitClosed(5000, &strRest));
    EXPECT_EQ(strRest, "");
}

TEST_F(RPCHTTPServerTLSTest, RelativeFilesAreTakenFromTheDataDirectory)
{
    // The defaults, in the network's data directory.
    mapArgs.erase("-rpcsslcertificatechainfile");
    mapArgs.erase("-rpcsslprivatekeyfile");
    boost::filesystem::copy_file(pathCert, GetDataDir() / "server.cert", boost::filesystem::copy_options::overwrite_existing);
    boost::filesystem::copy_file(pathKey, GetDataDir() / "server.pem", boost::filesystem::copy_options::overwrite_existing);
    {
        LogCapture log;
        Start();
        EXPECT_FALSE(log.Contains("missing server")) << log.Text();
    }
    if (HaveCommand("curl")) {
        EXPECT_EQ(RunCommand("curl -s -k --max-time 20 -u user:password-of-20-chars -d '" + strHelpStop + "' https://127.0.0.1:" + std::to_string(nPort) + "/"),
                  strHelpStopReply);
    }
    boost::filesystem::remove(GetDataDir() / "server.cert");
    boost::filesystem::remove(GetDataDir() / "server.pem");
}

TEST_F(RPCHTTPServerTLSTest, MissingFilesAreOnlyLogged)
{
    mapArgs["-rpcsslcertificatechainfile"] = (pathDir / "none.cert").string();
    mapArgs["-rpcsslprivatekeyfile"] = (pathDir / "none.pem").string();
    LogCapture log;
    Start();
    const std::string strLog = log.Text();
    EXPECT_NE(strLog.find("ThreadRPCServer ERROR: missing server certificate file " + (pathDir / "none.cert").string() + "\n"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("ThreadRPCServer ERROR: missing server private key file " + (pathDir / "none.pem").string() + "\n"), std::string::npos) << strLog;
    // The server runs; handshakes fail for want of a certificate.
    if (HaveCommand("curl")) {
        int nStatus;
        RunCommand("curl -s -k --max-time 20 -d '{}' https://127.0.0.1:" + std::to_string(nPort) + "/", &nStatus);
        EXPECT_NE(nStatus, 0);
    }
}

TEST_F(RPCHTTPServerTLSTest, UnloadableFilesStopTheStart)
{
    const boost::filesystem::path pathJunk = pathDir / "junk";
    FILE* f = fopen(pathJunk.string().c_str(), "w");
    ASSERT_TRUE(f);
    fputs("not a certificate\n", f);
    fclose(f);
    struct Case {
        const char* pszArg;
        const char* pszStep;
    };
    for (const Case& c : {Case{"-rpcsslcertificatechainfile", "The RPC server's TLS certificate chain file "},
                          Case{"-rpcsslprivatekeyfile", "The RPC server's TLS private key file "}}) {
        SCOPED_TRACE(c.pszArg);
        const std::string strSaved = mapArgs[c.pszArg];
        mapArgs[c.pszArg] = pathJunk.string();
        // A sentence that names the file, as an error box, and a request to shut down.
        MessageBoxes boxes;
        StartRPCThreads();
        ASSERT_EQ(boxes.vMessages.size(), 1u);
        const std::string strStart = std::string(c.pszStep) + pathJunk.string() + " cannot be loaded: ";
        EXPECT_EQ(boxes.vMessages[0].substr(0, strStart.size()), strStart) << boxes.vMessages[0];
        EXPECT_GT(boxes.vMessages[0].size(), strStart.size()) << "no reason given";
        EXPECT_EQ(boxes.vStyles[0], CClientUIInterface::MSGBOX_ERROR);
        EXPECT_TRUE(ShutdownRequested());
        EXPECT_FALSE(RawConnection("127.0.0.1", nPort).Connected()) << "the server started";
        StopRPCThreads(); // removes what the failed start left
        fRequestShutdown = false;
        mapArgs[c.pszArg] = strSaved;
    }
    Start();
}

//
// Listening
//

TEST_F(RPCHTTPServerTest, FallsBackWhenAFamilyIsTaken)
{
    const bool fIPv6 = HaveIPv6Loopback();
    {
        // IPv4 taken: the command-line client could not reach a server on ::1 alone (and
        // would reach whatever holds 127.0.0.1), so start-up fails with the IPv4 message.
        HeldPort held4("127.0.0.1", nPort);
        ASSERT_TRUE(held4.Held());
        MessageBoxes boxes;
        StartRPCThreads();
        ASSERT_EQ(boxes.vMessages.size(), 1u);
        EXPECT_EQ(boxes.vMessages[0].rfind("An error occurred while setting up the RPC port " + std::to_string(nPort) + " for listening on IPv4: ", 0), 0u)
            << boxes.vMessages[0];
        EXPECT_EQ(boxes.vStyles[0], CClientUIInterface::MSGBOX_ERROR);
        EXPECT_TRUE(ShutdownRequested());
        StopRPCThreads();
        fRequestShutdown = false;
    }
    if (fIPv6) {
        // IPv6 taken: IPv4 alone, nothing said.
        HeldPort held6("::1", nPort);
        ASSERT_TRUE(held6.Held());
        MessageBoxes boxes;
        StartRPCThreads();
        EXPECT_TRUE(boxes.vMessages.empty());
        EXPECT_FALSE(ShutdownRequested());
        EXPECT_EQ(Exchange(Request(strHelpStop)).strBody, strHelpStopReply);
        StopRPCThreads();
    }
    {
        // Both taken: the IPv4 message, an error box, a shutdown request.
        HeldPort held4("127.0.0.1", nPort);
        std::unique_ptr<HeldPort> held6(fIPv6 ? new HeldPort("::1", nPort) : nullptr);
        MessageBoxes boxes;
        StartRPCThreads();
        ASSERT_EQ(boxes.vMessages.size(), 1u);
        EXPECT_EQ(boxes.vMessages[0].rfind("An error occurred while setting up the RPC port " + std::to_string(nPort) + " for listening on IPv4: ", 0), 0u)
            << boxes.vMessages[0];
        EXPECT_EQ(boxes.vCaptions[0], "");
        EXPECT_EQ(boxes.vStyles[0], CClientUIInterface::MSGBOX_ERROR);
        EXPECT_TRUE(ShutdownRequested());
        StopRPCThreads();
        fRequestShutdown = false;
    }
}

TEST_F(RPCHTTPServerTest, PasswordAdviceOnNetworksThatRequireOne)
{
    struct Case {
        CChainParams::Network network;
        const char* pszPassword; // null: unset
        const char* pszSwitch;   // an option present at all, or null
        const char* pszLead;
    };
    const Case cases[] = {
        {CChainParams::MAIN_NETWORK, nullptr, nullptr, "To use quarneld"},
        {CChainParams::MAIN_NETWORK, "user", "-server", "To use the \"-server\" option"},
        {CChainParams::TEST_NETWORK, "", "-daemon", "To use the \"-daemon\" option"},
        {CChainParams::TEST_NETWORK, "user", nullptr, "To use quarneld"},
    };
    std::set<std::string> setPasswords;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLead);
        SelectParams(c.network);
        mapArgs.erase("-rpcpassword");
        if (c.pszPassword)
            mapArgs["-rpcpassword"] = c.pszPassword;
        mapArgs.erase("-server");
        mapArgs.erase("-daemon");
        if (c.pszSwitch)
            mapArgs[c.pszSwitch] = "0"; // present, even switched off
        fRequestShutdown = false;

        MessageBoxes boxes;
        StartRPCThreads();
        ASSERT_EQ(boxes.vMessages.size(), 1u);
        EXPECT_EQ(boxes.vCaptions[0], "");
        EXPECT_EQ(boxes.vStyles[0], CClientUIInterface::MSGBOX_ERROR);
        EXPECT_TRUE(ShutdownRequested());
        EXPECT_FALSE(RawConnection("127.0.0.1", nPort).Connected()) << "the server started";

        const std::string& strMessage = boxes.vMessages[0];
        const size_t nStart = strMessage.find("\nrpcpassword=");
        ASSERT_NE(nStart, std::string::npos) << strMessage;
        const std::string strPassword = strMessage.substr(nStart + 13, strMessage.find('\n', nStart + 1) - nStart - 13);
        EXPECT_TRUE(strPassword.size() == 43 || strPassword.size() == 44) << strPassword;
        EXPECT_EQ(strPassword.find_first_not_of("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"), std::string::npos) << strPassword;
        setPasswords.insert(strPassword);
        EXPECT_EQ(boxes.vMessages[0],
                  std::string(c.pszLead) + ", you must set a rpcpassword in the configuration file:\n" + GetConfigFile().string() +
                      "\nIt is recommended you use the following random password:\nrpcuser=quarnelrpc\nrpcpassword=" + strPassword +
                      "\n(you do not need to remember this password)\nThe username and password MUST NOT be the same.\n"
                      "If the file does not exist, create it with owner-readable-only file permissions.\n"
                      "It is also recommended to set alertnotify so you are notified of problems;\n"
                      "for example: alertnotify=echo %s | mail -s \"Quarnel Alert\" admin@example.com\n");
        StopRPCThreads(); // nothing was created: nothing to do
    }
    EXPECT_EQ(setPasswords.size(), 4u) << "the offered password is drawn anew at every start";
}

TEST_F(RPCHTTPServerTest, RegressionTestNetworkNeedsNoPassword)
{
    mapArgs.erase("-rpcpassword");
    MessageBoxes boxes;
    Start();
    EXPECT_TRUE(boxes.vMessages.empty());
    EXPECT_EQ(Exchange(Request(strHelpStop, "user:")).strBody, strHelpStopReply);
    EXPECT_EQ(Exchange(Request(strHelpStop, "user")).nStatus, 401);
    StopRPCThreads();

    mapArgs["-rpcpassword"] = "user";
    Start();
    EXPECT_TRUE(boxes.vMessages.empty());
    EXPECT_EQ(Exchange(Request(strHelpStop, "user:user")).strBody, strHelpStopReply);
}

//
// The address filter
//

TEST(RPCClientAllowedTest, LoopbackAlwaysAndMasksOtherwise)
{
    const auto saved = mapMultiArgs;
    struct Case {
        const char* pszAddress;
        std::vector<std::string> vMasks;
        bool fAllowed;
    };
    const Case cases[] = {
        {"127.0.0.1", {}, true},
        {"127.0.0.2", {}, true},
        {"127.255.255.255", {}, true},
        {"::1", {}, true},
        {"::ffff:127.0.0.1", {}, true}, // IPv4-mapped
        {"::127.0.0.2", {}, true},      // IPv4-compatible
        {"128.0.0.1", {}, false},
        {"::", {}, false},
        {"::2", {}, false},
        {"192.168.1.5", {}, false},
        {"192.168.1.5", {"192.168.1.*"}, true},
        {"192.168.1.5", {"192.168.1.?"}, true},
        {"192.168.1.50", {"192.168.1.?"}, false},
        {"192.168.1.5", {"192.168.1.5*"}, true}, // "*" may match nothing
        {"192.168.1.5", {"10.*", "192.168.1.5"}, true},
        {"192.168.1.5", {"192.168.1"}, false}, // the whole text must match
        {"::ffff:192.168.1.5", {"192.168.1.*"}, true},
        {"::ffff:192.168.1.5", {"::ffff:*"}, false}, // judged as its IPv4 address
        {"::192.168.1.5", {"192.168.1.*"}, true},
        {"fd00::5", {"192.168.1.*"}, false},
        {"fd00::5", {"fd00::*"}, true},
        {"fd00::5", {"FD00::*"}, false},
    };
    for (const Case& c : cases) {
        mapMultiArgs["-rpcallowip"] = c.vMasks;
        EXPECT_EQ(ClientAllowed(boost::asio::ip::make_address(c.pszAddress)), c.fAllowed) << c.pszAddress;
    }
    // ::1 with a scope is no plain loopback; its text carries the scope.
    boost::asio::ip::address_v6 scoped = boost::asio::ip::make_address_v6("::1");
    scoped.scope_id(1);
    mapMultiArgs["-rpcallowip"] = {};
    EXPECT_FALSE(ClientAllowed(scoped));
    mapMultiArgs["-rpcallowip"] = {"::1%*"};
    EXPECT_TRUE(ClientAllowed(scoped));
    mapMultiArgs = saved;
}

// Peers other than loopback exist only in a network namespace: the test runs itself
// again inside one of its own (a user namespace with only lo, given extra addresses),
// where the server may listen on every address without reaching any other machine.
class RPCAllowIPTest : public RPCServerFixture
{
};

TEST_F(RPCAllowIPTest, PeersElsewhereInANetworkNamespace)
{
    if (!getenv("QUARNEL_TEST_IN_NETNS")) {
        int nStatus;
        RunCommand("unshare -rn true 2>&1", &nStatus);
        if (nStatus != 0 || !HaveCommand("ip"))
            GTEST_SKIP() << "cannot make a user and network namespace here (unshare -rn), or no ip command";
        char szExe[4096];
        const ssize_t n = readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
        ASSERT_GT(n, 0);
        szExe[n] = '\0';
        const std::string strOut = RunCommand("QUARNEL_TEST_IN_NETNS=1 unshare -rn " + std::string(szExe) +
                                                  " --gtest_filter=RPCAllowIPTest.PeersElsewhereInANetworkNamespace 2>&1",
                                              &nStatus);
        EXPECT_EQ(nStatus, 0) << strOut;
        EXPECT_NE(strOut.find("[  PASSED  ] 1 test"), std::string::npos) << strOut;
        return;
    }

    int nStatus;
    const std::string strOut = RunCommand("ip link set lo up && ip addr add 192.168.1.5/32 dev lo && ip addr add 10.1.2.3/32 dev lo && "
                                          "ip -6 addr add fd00::5/128 dev lo nodad 2>&1",
                                          &nStatus);
    ASSERT_EQ(nStatus, 0) << strOut;

    const std::string strForbidden = WithoutDate(HTTPReply(HTTP_FORBIDDEN, "", false));

    // Without -rpcallowip: loopback only; a stranger gets 403, or nothing under TLS.
    StartRPCThreads();
    {
        RawConnection conn("127.0.0.1", nPort, "192.168.1.5");
        ASSERT_TRUE(conn.Connected());
        const HTTPResult reply = conn.ReadReply();
        EXPECT_EQ(WithoutDate(reply.strRaw), strForbidden);
        EXPECT_EQ(reply.strRaw.substr(0, 24), "HTTP/1.1 403 Forbidden\r\n");
        EXPECT_TRUE(conn.WaitClosed(5000));
    }
    {
        RawConnection conn("127.0.0.1", nPort, "127.0.0.2");
        ASSERT_TRUE(conn.Send(Request(strHelpStop)));
        EXPECT_EQ(conn.ReadReply().strBody, strHelpStopReply);
    }
    EXPECT_FALSE(RawConnection("192.168.1.5", nPort).Connected()) << "listening beyond loopback";
    StopRPCThreads();

    mapArgs["-rpcssl"] = "1";
    StartRPCThreads();
    {
        RawConnection conn("127.0.0.1", nPort, "192.168.1.5");
        ASSERT_TRUE(conn.Send(Request(strHelpStop)));
        std::string strRest;
        EXPECT_TRUE(conn.WaitClosed(5000, &strRest));
        EXPECT_EQ(strRest, "");
    }
    StopRPCThreads();
    mapArgs.erase("-rpcssl");

    // With masks: one socket for every address of both families; IPv4 peers arrive
    // IPv4-mapped and are judged as IPv4.
    mapArgs["-rpcallowip"] = "192.168.1.*";
    mapMultiArgs["-rpcallowip"] = {"192.168.1.*", "fd00::5"};
    StartRPCThreads();
    struct Peer {
        const char* pszSource;
        const char* pszDest;
        bool fAllowed;
    };
    const Peer peers[] = {
        {"192.168.1.5", "192.168.1.5", true},
        {"192.168.1.5", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.3", false},
        {"fd00::5", "fd00::5", true},
        {"127.0.0.2", "127.0.0.1", true},
        {"::1", "::1", true},
    };
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.pszSource);
        RawConnection conn(peer.pszDest, nPort, peer.pszSource);
        ASSERT_TRUE(conn.Connected());
        ASSERT_TRUE(conn.Send(Request(strHelpStop)));
        const HTTPResult reply = conn.ReadReply();
        if (peer.fAllowed)
            EXPECT_EQ(reply.strBody, strHelpStopReply);
        else
            EXPECT_EQ(WithoutDate(reply.strRaw), strForbidden);
    }
    StopRPCThreads();

    // The last places under the connection cap are kept for loopback: with a cap of 5
    // (4 of them kept), one open connection leaves none for a peer elsewhere.
    nRPCMaxConnections = 5;
    StartRPCThreads();
    RawConnection local("127.0.0.1", nPort);
    ASSERT_TRUE(local.Send(Request(strHelpStop)));
    ASSERT_EQ(local.ReadReply().strBody, strHelpStopReply);
    {
        RawConnection elsewhere("192.168.1.5", nPort, "192.168.1.5");
        ASSERT_TRUE(elsewhere.Connected());
        std::string strRest;
        EXPECT_TRUE(elsewhere.WaitClosed(5000, &strRest));
        EXPECT_EQ(strRest, "");
    }
    std::vector<std::unique_ptr<RawConnection>> vLocal;
    for (int i = 0; i < 4; i++) {
        vLocal.push_back(std::make_unique<RawConnection>("127.0.0.1", nPort, "127.0.0.3"));
        ASSERT_TRUE(vLocal.back()->Send(Request(strHelpStop)));
        EXPECT_EQ(vLocal.back()->ReadReply().strBody, strHelpStopReply) << i;
    }
    local.Close();
    vLocal.clear();
    const int64_t nDeadline = NowMs() + 5000;
    while (RPCConnectionCount() > 0 && NowMs() < nDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    RawConnection again("192.168.1.5", nPort, "192.168.1.5");
    ASSERT_TRUE(again.Send(Request(strHelpStop)));
    EXPECT_EQ(again.ReadReply().strBody, strHelpStopReply);
}

//
// Named timers
//

TEST_F(RPCHTTPServerTest, TimersLatestCallOfANameWins)
{
    Start();
    std::atomic<int> nFirst{0}, nOther{0};
    std::promise<std::thread::id> second;
    RPCRunLater("lockwallet", [&]() { nFirst++; }, 60);
    const int64_t nSet = NowMs();
    RPCRunLater("lockwallet", [&]() { second.set_value(std::this_thread::get_id()); }, 1);
    std::promise<void> other;
    RPCRunLater("other", [&]() { nOther++; other.set_value(); }, 0);

    std::future<std::thread::id> done = second.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(NowMs() - nSet, 900);
    EXPECT_NE(done.get(), std::this_thread::get_id()) << "ran on a worker";
    EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(nFirst, 0);
    EXPECT_EQ(nOther, 1);
}

TEST_F(RPCHTTPServerTest, StopDropsTimersAndLaterCallsSetNone)
{
    std::atomic<int> nRuns{0};
    RPCRunLater("early", [&]() { nRuns++; }, 0); // not running yet: ignored
    Start();
    RPCRunLater("lockwallet", [&]() { nRuns++; }, 1);
    StopRPCThreads();
    RPCRunLater("late", [&]() { nRuns++; }, 0); // stopped: ignored
    Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(nRuns, 0);

    // Setting timers from several threads while the server stops: whatever was set
    // before the stop is dropped, nothing is set after it, and nothing crashes.
    std::atomic<bool> fDone{false};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 3; t++)
        vThreads.emplace_back([&, t]() {
            for (int i = 0; !fDone; i++)
                RPCRunLater("t" + std::to_string(t) + "-" + std::to_string(i % 10), [&]() { nRuns++; }, 1);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    StopRPCThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fDone = true;
    for (std::thread& thread : vThreads)
        thread.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(nRuns, 0);
}

// The idle limit as shipped, on a suite of its own so it runs beside the others.
class RPCHTTPServerIdleTest : public RPCServerFixture
{
};

TEST_F(RPCHTTPServerIdleTest, SilentConnectionClosedAfterThirtySeconds)
{
    ASSERT_EQ(nRPCIdleTimeoutMs.load(), 30000);
    Start();
    RawConnection conn("127.0.0.1", nPort);
    ASSERT_TRUE(conn.Send("POST / HTTP/1.1\r\n"));
    const int64_t nStart = NowMs();
    EXPECT_TRUE(conn.WaitClosed(45000));
    EXPECT_GE(NowMs() - nStart, 29000);
}

} // namespace
