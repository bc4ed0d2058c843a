#pragma once

#include "hostsession.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace qv {

// The host session under the names the process reads: each one is a member of the one value
// CurrentSession (hostsession.h), written where the value is made (the plug-in's load) and
// completed (the framework's log-in). Touched only from the user-interface thread; a run's
// worker reads a copy of its own.

inline int32_t& gHandleTareas = CurrentSession.taskWindow; ///< the host's task window
inline QString& gStProtocolo = CurrentSession.protocol;    ///< "DCOM" or another protocol
inline QString& gStAliasCnx = CurrentSession.alias;        ///< connection alias
inline QString& gStParSrv = CurrentSession.server;         ///< server computer
inline QString& gStParUsu = CurrentSession.user;           ///< user as passed by the host
inline QString& gStParPas = CurrentSession.password;       ///< password as passed by the host
inline QString& gStParEmp = CurrentSession.company;        ///< company as passed by the host
/// the host parameter string, then its "AND" condition
inline QString& gStParHpv = CurrentSession.parameters;
/// the words and quoted values of the parameter string
inline QStringList& gSlParams = CurrentSession.parameterWords;

inline QString& gStServerGUID = CurrentSession.serverGuid;
inline QString& gStServerName = CurrentSession.serverName;
inline QString& gStServerGUIDNet = CurrentSession.serverGuidNet;
inline QString& gStServerNameNet = CurrentSession.serverNameNet;
inline QString& gStPublicKeyToken = CurrentSession.publicKeyToken;

inline QString& gStVersionCliente = CurrentSession.clientVersion;
inline QString& gStFechaCliente = CurrentSession.clientDate;

inline QString& gStNombProg = CurrentSession.program;      ///< program code
inline QString& gStCodiUsua = CurrentSession.userCode;     ///< user code
inline QString& gStPassUsua = CurrentSession.userPassword; ///< password of the logged-in user
inline QString& gStTipoUsuario = CurrentSession.userType;  ///< user type
inline QString& gStCodiEmpr = CurrentSession.companyCode;  ///< company code as text
inline QString& gStDirIP = CurrentSession.clientAddress;   ///< client IP address
inline int32_t& gInSessionID = CurrentSession.sessionId;

} // namespace qv
