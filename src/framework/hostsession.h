#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace qv {

/// @brief The host session as one value: what the host passed when it loaded the plug-in,
/// the server object's identity, the client's version, and what the log-in answered.
///
/// The plug-in's load makes it (SessionOfLoad, below the plug-in) and the form's log-in
/// completes it; the session globals of sessionglobals.h are names for its members. A run's
/// worker takes a copy when it is created, so it never reads the value the user interface
/// owns.
struct HostSession {
    // What the host passed, its parameter string split into words and its "AND" condition.
    int32_t taskWindow = 0;
    QString protocol; ///< "DCOM" or another protocol
    QString alias;    ///< the connection alias
    QString server;   ///< the server computer
    QString user;
    QString password;
    QString company;
    QString parameters; ///< the parameter string, then its "AND" condition
    QStringList parameterWords;

    // The server object's identity, for each protocol.
    QString serverGuid;
    QString serverName;
    QString serverGuidNet;
    QString serverNameNet;
    QString publicKeyToken;

    QString clientVersion;
    QString clientDate;

    // What the log-in answered.
    QString program;      ///< the program code
    QString userCode;     ///< the user as the server knows it
    QString userPassword; ///< the logged-in user's password
    QString userType;
    QString companyCode; ///< the company, as text
    QString clientAddress;
    int32_t sessionId = 0;
};

/// @brief The session of the loaded plug-in; user-interface thread only.
inline HostSession CurrentSession;

} // namespace qv
