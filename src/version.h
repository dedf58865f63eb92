#ifndef QUARNEL_VERSION_H
#define QUARNEL_VERSION_H

// Who the node says it is: the client's name, its version number and the texts built
// from them. The user agent, the log banner, alerts and the RPC layer all read these.

#include <string>
#include <vector>

// 0.16.1.0, read as major*1000000 + minor*10000 + revision*100 + build. Also the
// version handed to every stream that writes records to disk.
static const int CLIENT_VERSION = 160100;

extern const std::string CLIENT_NAME;
extern const std::string CLIENT_BUILD;
// Build date "YYYY-MM-DD HH:MM:SS +ZZZZ" as the build system supplies it; may be empty.
extern const std::string CLIENT_DATE;

// "major.minor.revision", with ".build" appended only when build is not 0.
std::string FormatVersion(int nVersion);
std::string FormatFullVersion();
// The user agent: "/name:version(comment; comment)/", brackets only with comments.
std::string FormatSubVersion(const std::string& name, int nClientVersion, const std::vector<std::string>& comments);

#endif
