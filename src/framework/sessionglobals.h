#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace qv {

// The host session, written when the plug-in is loaded (and by the framework's log-in),
// read by the process. Touched only from the user-interface thread, except that the
// worker thread reads them while a run goes on; they are not written then.

inline int32_t gHandleTareas = 0; ///< the host's task window
inline QString gStProtocolo;      ///< "DCOM" or another protocol
inline QString gStAliasCnx;       ///< connection alias
inline QString gStParSrv;         ///< server computer
inline QString gStParUsu;         ///< user as passed by the host
inline QString gStParPas;         ///< password as passed by the host
inline QString gStParEmp;         ///< company as passed by the host
inline QString gStParHpv;         ///< the host parameter string, then its "AND" condition
inline QStringList gSlParams;     ///< the words and quoted values of the parameter string

inline QString gStServerGUID;
inline QString gStServerName;
inline QString gStServerGUIDNet;
inline QString gStServerNameNet;
inline QString gStPublicKeyToken;

inline QString gStVersionCliente;
inline QString gStFechaCliente;

inline QString gStNombProg;    ///< program code
inline QString gStCodiUsua;    ///< user code
inline QString gStPassUsua;    ///< password of the logged-in user
inline QString gStTipoUsuario; ///< user type
inline QString gStCodiEmpr;    ///< company code as text
inline QString gStDirIP;       ///< client IP address
inline int32_t gInSessionID = 0;

} // namespace qv
