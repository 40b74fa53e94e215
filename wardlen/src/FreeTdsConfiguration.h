// What FreeTDS will make of its configuration files for one connection:
// whether it checks the server's certificate. FreeTDS checks it only when a
// "ca file" reaches the connection, and takes that from freetds.conf alone
// (its ODBC driver has no keyword for it).
#pragma once

#include <string>
#include <vector>

namespace wardlen {

struct FreeTdsCertificateCheck {
    bool checked = false;   // a "ca file" and the host name checked against the certificate
    std::string caFile;     // the "ca file" in force ("system": the system's trusted authorities)
    std::string configFile; // the freetds.conf it came from
    std::string why;        // when not checked: what is missing, for Wardlen.log
};

// The freetds.conf files FreeTDS reads, in its order: $FREETDSCONF,
// $FREETDS/etc/freetds.conf, ~/.freetds.conf, the system's.
std::vector<std::string> FreeTdsConfigurationFiles();

// As FreeTDS reads `files` for the server name `server` (a freetds.conf
// section, or the host as SERVER= gives it): each readable file's [global],
// and the first file holding the section ends the search with it.
FreeTdsCertificateCheck FindFreeTdsCertificateCheck(const std::string& server,
                                                    const std::vector<std::string>& files);

} // namespace wardlen
