// Test support for the RPC server and client: a fixture that runs the server inside the
// test process on a free loopback port with the regression-test network, a raw TCP
// connection that reads HTTP replies byte for byte with time limits, request texts,
// shell commands with their output (curl), and a self-signed TLS certificate.
#ifndef QUARNEL_TEST_RPC_TEST_UTIL_H
#define QUARNEL_TEST_RPC_TEST_UTIL_H

#include "chainparams.h"
#include "init.h"
#include "rpchttpserver.h"
#include "rpcprotocol.h"
#include "util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <boost/filesystem.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace rpc_test {

inline int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Fills a socket address from numeric text of either family.
inline bool MakeAddress(const std::string& strHost, int nPort, sockaddr_storage& ss, socklen_t& len)
{
    memset(&ss, 0, sizeof(ss));
    sockaddr_in* p4 = reinterpret_cast<sockaddr_in*>(&ss);
    sockaddr_in6* p6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, strHost.c_str(), &p4->sin_addr) == 1) {
        p4->sin_family = AF_INET;
        p4->sin_port = htons(static_cast<uint16_t>(nPort));
        len = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, strHost.c_str(), &p6->sin6_addr) == 1) {
        p6->sin6_family = AF_INET6;
        p6->sin6_port = htons(static_cast<uint16_t>(nPort));
        len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// A listening socket that holds a port until it goes (-1 when it could not be made).
class HeldPort
{
public:
    HeldPort(const std::string& strHost, int nPort)
    {
        sockaddr_storage ss;
        socklen_t len;
        if (!MakeAddress(strHost, nPort, ss, len))
            return;
        fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        // Reuse lets a port just used by a test be taken again; a listening socket still
        // keeps every other socket off its port.
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (ss.ss_family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
        if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 8) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
    ~HeldPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    bool Held() const { return fd >= 0; }
    int Port() const { return port; }
    int Descriptor() const { return fd; }

private:
    int fd = -1;
    int port = 0;
};

// Whether ::1 exists here (containers may run without IPv6).
inline bool HaveIPv6Loopback()
{
    HeldPort held("::1", 0);
    return held.Held();
}

// A port free on 127.0.0.1 and, where it exists, on ::1.
inline int FreePort()
{
    for (int nTry = 0; nTry < 50; nTry++) {
        int nPort;
        {
            HeldPort held4("127.0.0.1", 0);
            if (!held4.Held())
                continue;
            nPort = held4.Port();
        }
        if (!HaveIPv6Loopback())
            return nPort;
        HeldPort held6("::1", nPort);
        if (held6.Held())
            return nPort;
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

// One HTTP reply as read off the wire.
struct HTTPResult {
    bool fComplete = false; // status line, headers and the announced body all arrived
    int nStatus = 0;
    std::map<std::string, std::string> mapHeaders; // names as sent
    std::string strBody;
    std::string strRaw; // every byte of the reply
};

// A blocking TCP client with a time limit on every wait.
class RawConnection
{
public:
    RawConnection() = default;
    RawConnection(const std::string& strHost, int nPort, const std::string& strSource = "") { Connect(strHost, nPort, strSource); }
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connect(const std::string& strHost, int nPort, const std::string& strSource = "")
    {
        Close();
        sockaddr_storage ss;
        socklen_t len;
        if (!MakeAddress(strHost, nPort, ss, len))
            return false;
        fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (!strSource.empty()) {
            sockaddr_storage src;
            socklen_t srcLen;
            if (!MakeAddress(strSource, 0, src, srcLen) || bind(fd, reinterpret_cast<sockaddr*>(&src), srcLen) != 0) {
                Close();
                return false;
            }
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            Close();
            return false;
        }
        return true;
    }
    bool Connected() const { return fd >= 0; }

    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        strBuffer.clear();
        fEOF = false;
    }
    // No more bytes from this side; the server reads the end of the stream.
    void ShutdownWrite() { shutdown(fd, SHUT_WR); }

    bool Send(const std::string& str)
    {
        size_t nSent = 0;
        while (nSent < str.size()) {
            const ssize_t n = send(fd, str.data() + nSent, str.size() - nSent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            nSent += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads one reply: the status line, the headers and Content-Length bytes of body.
    HTTPResult ReadReply(int nTimeoutMs = 10000)
    {
        HTTPResult result;
        const int64_t nDeadline = NowMs() + nTimeoutMs;
        size_t nHeaderEnd;
        while ((nHeaderEnd = strBuffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill(nDeadline))
                return Partial(result);
        const std::string strHead = strBuffer.substr(0, nHeaderEnd);
        size_t nPos = strHead.find("\r\n");
        const std::string strStatusLine = strHead.substr(0, nPos);
        const size_t nSpace = strStatusLine.find(' ');
        result.nStatus = nSpace == std::string::npos ? 0 : atoi(strStatusLine.c_str() + nSpace + 1);
        while (nPos != std::string::npos) {
            const size_t nNext = strHead.find("\r\n", nPos + 2);
            const std::string strLine = strHead.substr(nPos + 2, nNext == std::string::npos ? std::string::npos : nNext - nPos - 2);
            const size_t nColon = strLine.find(": ");
            if (nColon != std::string::npos)
                result.mapHeaders[strLine.substr(0, nColon)] = strLine.substr(nColon + 2);
            nPos = nNext;
        }
        const size_t nLength = result.mapHeaders.count("Content-Length") ? std::stoul(result.mapHeaders["Content-Length"]) : 0;
        while (strBuffer.size() < nHeaderEnd + 4 + nLength)
            if (!Fill(nDeadline))
                return Partial(result);
        result.strBody = strBuffer.substr(nHeaderEnd + 4, nLength);
        result.strRaw = strBuffer.substr(0, nHeaderEnd + 4 + nLength);
        strBuffer.erase(0, nHeaderEnd + 4 + nLength);
        result.fComplete = true;
        return result;
    }

    // Whether the server closes the connection within the time, with everything it
    // sent before closing (beyond what ReadReply took) in strRest.
    bool WaitClosed(int nTimeoutMs, std::string* pstrRest = nullptr)
    {
        const int64_t nDeadline = NowMs() + nTimeoutMs;
        while (!fEOF && Fill(nDeadline)) {}
        if (pstrRest)
            *pstrRest = strBuffer;
        return fEOF;
    }

    // Whether anything arrives (or the connection closes) within the time.
    bool Quiet(int nTimeoutMs)
    {
        const int64_t nDeadline = NowMs() + nTimeoutMs;
        return strBuffer.empty() && !fEOF && !Fill(nDeadline) && !fEOF;
    }

private:
    int fd = -1;
    std::string strBuffer;
    bool fEOF = false;

    HTTPResult& Partial(HTTPResult& result)
    {
        result.strRaw = strBuffer;
        return result;
    }

    // Reads what arrives before the deadline; false at the end of the stream, on an
    // error and when the deadline passes.
    bool Fill(int64_t nDeadline)
    {
        if (fd < 0 || fEOF)
            return false;
        const int64_t nLeft = nDeadline - NowMs();
        if (nLeft <= 0)
            return false;
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(nLeft)) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            fEOF = true; // the end, or a reset: either way the server is gone
            return false;
        }
        strBuffer.append(buf, static_cast<size_t>(n));
        return true;
    }
};

// The client's request with Basic credentials (none when strUserPass is null).
inline std::string Request(const std::string& strBody, const char* pszUserPass = "user:password-of-20-chars",
                           const std::string& strExtraHeaders = "", const std::string& strStart = "POST / HTTP/1.1")
{
    std::string str = strStart + "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (pszUserPass)
        str += "Authorization: Basic " + EncodeBase64(pszUserPass) + "\r\n";
    str += strExtraHeaders;
    str += "Content-Length: " + std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    return str;
}

// The reply text with its Date header's value replaced by "*", for comparing replies.
inline std::string WithoutDate(const std::string& str)
{
    const size_t nStart = str.find("\r\nDate: ");
    if (nStart == std::string::npos)
        return str;
    const size_t nEnd = str.find("\r\n", nStart + 2);
    return str.substr(0, nStart) + "\r\nDate: *" + str.substr(nEnd);
}

// Runs a shell command; returns its standard output, the exit status in *pnStatus.
inline std::string RunCommand(const std::string& strCommand, int* pnStatus = nullptr)
{
    std::string strOut;
    FILE* pipe = popen(strCommand.c_str(), "r");
    if (!pipe) {
        if (pnStatus)
            *pnStatus = -1;
        return strOut;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        strOut.append(buf, n);
    const int nRet = pclose(pipe);
    if (pnStatus)
        *pnStatus = WIFEXITED(nRet) ? WEXITSTATUS(nRet) : -1;
    return strOut;
}

inline bool HaveCommand(const std::string& strName)
{
    int nStatus;
    RunCommand("command -v " + strName + " >/dev/null 2>&1", &nStatus);
    return nStatus == 0;
}

// Writes a self-signed certificate for 127.0.0.1 and its P-256 key as PEM files.
inline bool WriteSelfSignedCertificate(const boost::filesystem::path& pathCert, const boost::filesystem::path& pathKey)
{
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x509 = X509_new();
    bool fOk = pkey && x509;
    if (fOk) {
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 3600L * 24 * 365);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(x509, name);
        fOk = X509_sign(x509, pkey, EVP_sha256()) > 0;
    }
    if (fOk) {
        FILE* f = fopen(pathCert.string().c_str(), "w");
        fOk = f && PEM_write_X509(f, x509) == 1;
        if (f)
            fclose(f);
    }
    if (fOk) {
        FILE* f = fopen(pathKey.string().c_str(), "w");
        fOk = f && PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (f)
            fclose(f);
    }
    X509_free(x509);
    EVP_PKEY_free(pkey);
    return fOk;
}

// Runs the RPC server of the test process on a free loopback port, on the regression-
// test network, with the user "user" and a 20-character password; restores the options,
// the network, the shutdown flag, the time limits and the connection cap afterwards.
class RPCServerFixture : public ::testing::Test
{
protected:
    std::map<std::string, std::string> mapArgsSaved;
    std::map<std::string, std::vector<std::string>> mapMultiArgsSaved;
    int nPort = 0;

    void SetUp() override
    {
        mapArgsSaved = mapArgs;
        mapMultiArgsSaved = mapMultiArgs;
        SelectParams(CChainParams::REGTEST_NETWORK);
        fRequestShutdown = false;
        nPort = FreePort();
        mapArgs["-rpcuser"] = "user";
        mapArgs["-rpcpassword"] = "password-of-20-chars";
        mapArgs["-rpcport"] = std::to_string(nPort);
    }

    void TearDown() override
    {
        StopRPCThreads();
        mapArgs = mapArgsSaved;
        mapMultiArgs = mapMultiArgsSaved;
        SelectParams(CChainParams::MAIN_NETWORK);
        fRequestShutdown = false;
        nRPCIdleTimeoutMs = DEFAULT_RPC_IDLE_TIMEOUT_MS;
        nRPCHeadTimeoutMs = DEFAULT_RPC_HEAD_TIMEOUT_MS;
        nRPCBodyTimeoutMs = DEFAULT_RPC_BODY_TIMEOUT_MS;
        nRPCMaxConnections = DEFAULT_RPC_MAX_CONNECTIONS;
    }

    // Starts the server and checks that it did not ask to shut down.
    void Start()
    {
        StartRPCThreads();
        ASSERT_FALSE(ShutdownRequested()) << "the server did not start";
    }

    // One request on a connection of its own; the reply.
    HTTPResult Exchange(const std::string& strRequest, const std::string& strHost = "127.0.0.1")
    {
        RawConnection conn(strHost, nPort);
        EXPECT_TRUE(conn.Connected());
        EXPECT_TRUE(conn.Send(strRequest));
        return conn.ReadReply();
    }
};

} // namespace rpc_test

#endif // QUARNEL_TEST_RPC_TEST_UTIL_H
