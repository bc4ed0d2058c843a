#pragma once

#include "providers/packet_source.h"

namespace qv::server {

/// @brief The interface records: the client's text on NM_SAPMC, limited to the caller's
/// companies.
OpenedResult ProvideNmSapMc(CallContext& call, const wire::OpenProviderRequest& request);

/// @brief The general parameters: the client's text on GN_PAKAC, limited to the caller's
/// companies.
OpenedResult ProvideGnPakac(CallContext& call, const wire::OpenProviderRequest& request);

/// @brief Countries and political divisions: the client's text on gn_paise and gn_divip.
OpenedResult ProvideTemporal(CallContext& call, const wire::OpenProviderRequest& request);

/// @brief The error lines of a log (PSM_COD_EMPR, PIN_RMT_LOGP, PST_COD_PROG) of the
/// caller's user, ordered by thread and line.
OpenedResult ProvideGnDloge(CallContext& call, const wire::OpenProviderRequest& request);

/// @brief The process registry of a run (PSM_COD_EMPR, PIN_RMT_IPRO, PST_COD_PROG,
/// PST_COD_USUA) of the caller's user.
OpenedResult ProvideGnRgpro(CallContext& call, const wire::OpenProviderRequest& request);

/// @brief The companies of the session, with name, tax id, country and logo.
OpenedResult ProvideGnEmpre(CallContext& call, const wire::OpenProviderRequest& request);

} // namespace qv::server
