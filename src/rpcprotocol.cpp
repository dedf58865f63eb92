/*
 * Builds and parses the HTTP and JSON text of an RPC connection, with strings on one side and a
 * std::istream on the other. ReadHTTPRequest takes the request line, then the headers, then the
 * announced number of body bytes; each step starts where the previous one left the stream, so the
 * order is fixed. Line reading goes through ReadLine, which reports a passed bound through the
 * stream's failbit, and ReadHTTPRequest judges the stream's state once, after the message. For a
 * reply, ReadHTTPStatus comes first, because it yields the protocol number that ReadHTTPMessage
 * needs. Parsing a line is kept apart from reading it, so a line obtained elsewhere meets the same
 * rules.
 */
#include "rpcprotocol.h"

#include "utiltime.h"
#include "version.h"

#include <climits>
#include <string>
#include <vector>

using namespace json;

// Codes without a case of their own share the default, so even a parse error (-32700) goes out as
// 500, not 400.
int HTTPStatusFromRPCError(int nCode)
{
    switch (nCode) {
    case RPC_INVALID_REQUEST: return HTTP_BAD_REQUEST;
    case RPC_METHOD_NOT_FOUND: return HTTP_NOT_FOUND;
    default: return HTTP_INTERNAL_SERVER_ERROR;
    }
}

std::string HTTPPost(const std::string& strMsg, const std::map<std::string, std::string>& mapRequestHeaders)
{
    std::string str = "POST / HTTP/1.1\r\n"
                      "User-Agent: quarnel-json-rpc/" + FormatFullVersion() + "\r\n"
                      "Host: 127.0.0.1\r\n"
                      "Content-Type: application/json\r\n"
                      "Content-Length: " + std::to_string(strMsg.size()) + "\r\n"
                      "Connection: close\r\n"
                      "Accept: application/json\r\n";
    // The extra headers follow the fixed ones without a check for equal names: a "Host" in the map
    // is sent as a second Host line.
    for (const auto& item : mapRequestHeaders)
        str += item.first + ": " + item.second + "\r\n";
    // This empty line ends the headers; without it the receiver would take the body for more
    // header lines.
    str += "\r\n";
    str += strMsg;
    return str;
}

namespace {

std::string rfc1123Time()
{
    // The "+0000" is literal text, so the stamp is right only while the formatter works in UTC.
    return DateTimeStrFormat("%a, %d %b %Y %H:%M:%S +0000", GetTime());
}

// 401 has no case because HTTPReply writes that status line itself. An unlisted status gets an
// empty phrase, which still leaves a well-formed line: the number, a space and the line end.
const char* HTTPReasonPhrase(int nStatus)
{
    switch (nStatus) {
    case HTTP_OK: return "OK";
    case HTTP_BAD_REQUEST: return "Bad Request";
    case HTTP_FORBIDDEN: return "Forbidden";
    case HTTP_NOT_FOUND: return "Not Found";
    case HTTP_INTERNAL_SERVER_ERROR: return "Internal Server Error";
    default: return "";
    }
}

// The login page: exactly 296 bytes, which its Content-Length announces.
const char* const strUnauthorizedPage =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
    "\"http://www.w3.org/TR/1999/REC-html401-19991224/loose.dtd\">\r\n"
    "<HTML>\r\n"
    "<HEAD>\r\n"
    "<TITLE>Error</TITLE>\r\n"
    "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=ISO-8859-1'>\r\n"
    "</HEAD>\r\n"
    "<BODY><H1>401 Unauthorized.</H1></BODY>\r\n"
    "</HTML>\r\n";

} // namespace

std::string HTTPReply(int nStatus, const std::string& strMsg, bool fKeepAlive)
{
    if (nStatus == HTTP_UNAUTHORIZED) {
        // This reply is HTTP/1.0 and carries no Connection header, unlike those from
        // HTTPReplyHead. The 296 is written by hand and has to change together with the page.
        return "HTTP/1.0 401 Authorization Required\r\n"
               "Date: " + rfc1123Time() + "\r\n"
               "Server: quarnel-json-rpc/" + FormatFullVersion() + "\r\n"
               "WWW-Authenticate: Basic realm=\"jsonrpc\"\r\n"
               "Content-Type: text/html\r\n"
               "Content-Length: 296\r\n"
               "\r\n" +
               std::string(strUnauthorizedPage);
    }
    std::string str = HTTPReplyHead(nStatus, strMsg.size(), fKeepAlive);
    str += strMsg;
    return str;
}

std::string HTTPReplyHead(int nStatus, size_t nContentLength, bool fKeepAlive)
{
    return "HTTP/1.1 " + std::to_string(nStatus) + " " + HTTPReasonPhrase(nStatus) + "\r\n"
           "Date: " + rfc1123Time() + "\r\n"
           "Connection: " + (fKeepAlive ? "keep-alive" : "close") + "\r\n"
           "Content-Length: " + std::to_string(nContentLength) + "\r\n"
           "Content-Type: application/json\r\n"
           "Server: quarnel-json-rpc/" + FormatFullVersion() + "\r\n"
           "\r\n";
}

namespace {

// One line without its newline (a carriage return before it stays). False when the
// stream yields nothing. A line beyond MAX_HTTP_LINE_LENGTH fails the stream.
bool ReadLine(std::istream& stream, std::string& str)
{
    str.clear();
    while (true) {
        const std::istream::int_type ch = stream.get();
        if (ch == std::istream::traits_type::eof()) {
            // Characters before the end of the stream count as a last line without a newline.
            // get() has set both eofbit and failbit; dropping only failbit lets the caller use
            // this line, while eofbit makes the next call return false.
            if (!str.empty())
                stream.clear(stream.rdstate() & ~std::ios::failbit);
            return !str.empty();
        }
        if (ch == '\n')
            return true;
        // Tested before storing, so a line of exactly 16384 characters passes when the newline
        // follows, and one more character fails it. A carriage return counts towards the length.
        if (str.size() >= MAX_HTTP_LINE_LENGTH) {
            // Cleared so that callers who ignore the result see an empty line, not a truncated
            // one.
            str.clear();
            stream.setstate(std::ios::failbit);
            return false;
        }
        str.push_back(static_cast<char>(ch));
    }
}

// Splits at every single space: two spaces in a row give an empty word between them.
std::vector<std::string> SplitSpaces(const std::string& str)
{
    std::vector<std::string> vWords;
    size_t nStart = 0;
    while (true) {
        const size_t nSpace = str.find(' ', nStart);
        if (nSpace == std::string::npos) {
            // The rest after the last space is a word too, even when empty, so the result holds at
            // least one word: an empty line gives one empty word.
            vWords.push_back(str.substr(nStart));
            return vWords;
        }
        vWords.push_back(str.substr(nStart, nSpace - nStart));
        nStart = nSpace + 1;
    }
}

char LowerCase(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool IsSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Base 10 after white space and an optional sign, up to the first non-digit; 0 when no
// digit comes first. Saturates at INT_MAX and INT_MIN instead of overflowing.
int ParseHTTPInt(const std::string& str, size_t nPos = 0)
{
    size_t i = nPos;
    while (i < str.size() && IsSpace(str[i]))
        i++;
    bool fNegative = false;
    if (i < str.size() && (str[i] == '+' || str[i] == '-'))
        fNegative = (str[i++] == '-');
    // The limit is held as a positive size: 2147483648 for a negative number, 2147483647
    // otherwise. Since n never exceeds it between rounds, n * 10 + 9 fits easily in a long long.
    const long long nLimit = fNegative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long n = 0;
    for (; i < str.size() && str[i] >= '0' && str[i] <= '9'; i++) {
        n = n * 10 + (str[i] - '0');
        if (n > nLimit)
            n = nLimit; // saturated; the remaining digits change nothing
    }
    return static_cast<int>(fNegative ? -n : n);
}

int ProtocolAfter(const std::string& str)
{
    const size_t nPos = str.find("HTTP/1.");
    // The 7 skips "HTTP/1." itself: "HTTP/1.1" gives 1 and "HTTP/1.0" gives 0. "HTTP/2" does not
    // match and also gives 0.
    return nPos == std::string::npos ? 0 : ParseHTTPInt(str, nPos + 7);
}

} // namespace

std::string TrimWhiteSpace(const std::string& str)
{
    size_t nBegin = 0, nEnd = str.size();
    while (nBegin < nEnd && IsSpace(str[nBegin]))
        nBegin++;
    while (nEnd > nBegin && IsSpace(str[nEnd - 1]))
        nEnd--;
    return str.substr(nBegin, nEnd - nBegin);
}

bool ReadHTTPRequestLine(std::istream& stream, int& nProto, std::string& strMethod, std::string& strURI)
{
    std::string str;
    // The result can be ignored: a failed read leaves str empty, which splits into one word and is
    // refused for having fewer than two.
    ReadLine(stream, str);
    return ParseHTTPRequestLine(str, nProto, strMethod, strURI);
}

bool ParseHTTPRequestLine(std::string str, int& nProto, std::string& strMethod, std::string& strURI)
{
    // The line's carriage return belongs to its end, not to its last word: "POST /"
    // alone asks for "/".
    if (!str.empty() && str.back() == '\r')
        str.pop_back();
    const std::vector<std::string> vWords = SplitSpaces(str);
    if (vWords.size() < 2)
        return false;

    // The outputs are filled as the checks proceed, so after a false result strMethod and strURI
    // may hold refused words and nProto is untouched.
    strMethod = vWords[0];
    if (strMethod != "GET" && strMethod != "POST")
        return false;

    strURI = vWords[1];
    // Two spaces after the method make the second word empty, so "GET  /" is refused here; the
    // empty test also has to come before the look at the first character.
    if (strURI.empty() || strURI[0] != '/')
        return false;

    nProto = vWords.size() > 2 ? ProtocolAfter(vWords[2]) : 0;
    return true;
}

int ReadHTTPStatus(std::istream& stream, int& nProto)
{
    std::string str;
    ReadLine(stream, str);
    const std::vector<std::string> vWords = SplitSpaces(str);
    // On this path nProto keeps the caller's value, so the caller should set it beforehand.
    if (vWords.size() < 2)
        return HTTP_INTERNAL_SERVER_ERROR;
    nProto = ProtocolAfter(str);
    // For "HTTP/1.1 200 OK" the words are "HTTP/1.1", "200" and "OK", giving status 200 and nProto
    // 1.
    return ParseHTTPInt(vWords[1]);
}

int ReadHTTPHeaders(std::istream& stream, std::map<std::string, std::string>& mapHeadersRet)
{
    int nLen = 0;
    for (int nLines = 0;; nLines++) {
        std::string str;
        // The end of the stream closes the headers just as an empty line does. The bare "\r" is
        // how an empty line ending in CR LF arrives from ReadLine.
        if (!ReadLine(stream, str) || str.empty() || str == "\r")
            break;
        // Checked after the test for the empty line, so 256 header lines and their closing line
        // pass, and a 257th fails the stream. Lines without a colon count as well.
        if (nLines >= MAX_HTTP_HEADER_LINES) {
            stream.setstate(std::ios::failbit);
            break;
        }
        ParseHTTPHeaderLine(str, mapHeadersRet, nLen);
    }
    return nLen;
}

void ParseHTTPHeaderLine(const std::string& str, std::map<std::string, std::string>& mapHeaders, int& nContentLength)
{
    const size_t nColon = str.find(':');
    if (nColon == std::string::npos)
        return;
    std::string strHeader = TrimWhiteSpace(str.substr(0, nColon));
    for (char& ch : strHeader)
        ch = LowerCase(ch);
    const std::string strValue = TrimWhiteSpace(str.substr(nColon + 1));
    // Compared before strHeader is moved into the map below; the move may leave it empty.
    if (strHeader == "content-length")
        nContentLength = ParseHTTPInt(strValue);
    mapHeaders[std::move(strHeader)] = strValue;
}

void NormaliseConnectionHeader(std::map<std::string, std::string>& mapHeaders, int nProto)
{
    // A list of options, each matched whatever its letter case; "close" wins.
    std::string& strConnection = mapHeaders["connection"];
    bool fClose = false, fKeepAlive = false;
    size_t nStart = 0;
    // The "<=" gives an empty header one round with an empty option, and the last option ends the
    // loop by setting nStart to size + 1. "Keep-Alive, Upgrade" yields "keep-alive" and "upgrade",
    // so keep-alive is chosen.
    while (nStart <= strConnection.size()) {
        size_t nComma = strConnection.find(',', nStart);
        if (nComma == std::string::npos)
            nComma = strConnection.size();
        std::string strOption = TrimWhiteSpace(strConnection.substr(nStart, nComma - nStart));
        for (char& ch : strOption)
            ch = LowerCase(ch);
        fClose = fClose || strOption == "close";
        fKeepAlive = fKeepAlive || strOption == "keep-alive";
        nStart = nComma + 1;
    }
    if (fClose)
        strConnection = "close";
    else if (fKeepAlive)
        strConnection = "keep-alive";
    else
        strConnection = nProto >= 1 ? "keep-alive" : "close";
}

int ReadHTTPMessage(std::istream& stream, std::map<std::string, std::string>& mapHeadersRet,
                    std::string& strMessageRet, int nProto)
{
    mapHeadersRet.clear();
    strMessageRet.clear();

    // A negative length is a huge one here.
    const int nLen = ReadHTTPHeaders(stream, mapHeadersRet);
    // A length of -1 becomes 4294967295 and is refused, so nLen is not negative below. This return
    // comes before the normalising, so "connection" is then as the headers gave it, or absent.
    if (static_cast<unsigned int>(nLen) > MAX_HTTP_BODY_SIZE)
        return HTTP_INTERNAL_SERVER_ERROR;

    if (nLen > 0) {
        // The string gets its full size first because read() writes into it in place; bytes that
        // never arrive remain zero.
        strMessageRet.assign(static_cast<size_t>(nLen), '\0');
        stream.read(&strMessageRet[0], nLen);
    }

    NormaliseConnectionHeader(mapHeadersRet, nProto);
    return HTTP_OK;
}

bool ReadHTTPRequest(std::istream& stream, int& nProto, std::string& strMethod, std::string& strURI,
                     std::map<std::string, std::string>& mapHeadersRet, std::string& strMessageRet)
{
    if (!ReadHTTPRequestLine(stream, nProto, strMethod, strURI))
        return false;
    // The result is not consulted: a body announced too large stays empty, which fails
    // as JSON later.
    ReadHTTPMessage(stream, mapHeadersRet, strMessageRet, nProto);
    // A body cut short sets eofbit along with failbit and passes; a passed bound sets failbit
    // alone and is refused.
    if (stream.bad() || (stream.fail() && !stream.eof()))
        return false;
    // Output on a stream still marked failed would write nothing, so the reply depends on this.
    stream.clear();
    return true;
}

std::string JSONRPCRequest(const std::string& strMethod, const Array& params, const Value& id)
{
    Object request;
    request.reserve(3);
    request.emplace_back("method", strMethod);
    request.emplace_back("params", params);
    request.emplace_back("id", id);
    return write_string(Value(std::move(request))) + "\n";
}

// A non-null error discards the result given, so callers may pass both without checking.
Object JSONRPCReplyObj(const Value& result, const Value& error, const Value& id)
{
    Object reply;
    reply.reserve(3);
    reply.emplace_back("result", error.is_null() ? result : Value::null);
    reply.emplace_back("error", error);
    reply.emplace_back("id", id);
    return reply;
}

// Member names and their order are spelled out by hand here, so a change to JSONRPCReplyObj has to
// be made here too.
std::string JSONRPCReply(const Value& result, const Value& error, const Value& id)
{
    // The text of JSONRPCReplyObj, written piece by piece: a result may be megabytes of
    // values (a block with its transactions), too many to copy into a reply object.
    std::string str = "{\"result\":";
    write(error.is_null() ? result : Value::null, str);
    str += ",\"error\":";
    write(error, str);
    str += ",\"id\":";
    write(id, str);
    str += "}\n";
    return str;
}

// Returns the object without throwing it; the commands write "throw JSONRPCError(...)" themselves.
Object JSONRPCError(int code, const std::string& message)
{
    Object error;
    error.reserve(2);
    error.emplace_back("code", code);
    error.emplace_back("message", message);
    return error;
}
