#include "auth/sessions.h"

#include "auth/users.h"
#include "base/server_error.h"
#include "core/timestamptext.h"
#include "db/connection_pool.h"
#include "db/dialect.h"
#include "db/schema.h"

#include <algorithm>
#include <ctime>
#include <sodium.h>

namespace qv::server {
namespace {

constexpr size_t kTokenBytes = 32;

std::string hex(const unsigned char* bytes, size_t size) {
    std::string result(size * 2 + 1, '\0');
    sodium_bin2hex(result.data(), result.size(), bytes, size);
    result.pop_back();
    return result;
}

std::string newToken() {
    if (sodium_init() < 0)
        ThrowInternal("libsodium cannot be initialised");
    unsigned char bytes[kTokenBytes];
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

std::string hashOfToken(std::string_view token) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return hex(digest, sizeof digest);
}

// Session times are stored in UTC so that expiry does not move with the clock's zone.
std::string utcText(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return FormatTimestamp(
        {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, 0});
}

std::chrono::system_clock::time_point timeOfUtcText(const std::string& text) {
    const auto civil = ParseTimestamp(text);
    if (!civil)
        return {};
    const int64_t days = OleDayOfCivil(civil->year, civil->month, civil->day) - 25569;
    const int64_t seconds = days * 86400 + civil->hour * 3600 + civil->minute * 60 + civil->second;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

int32_t nextSessionId(Connection& db) {
    Execute(db, "UPDATE GN_SECUE SET ULT_VALO = ULT_VALO + 1 WHERE NOM_SECU = ?1",
            {std::string(kSessionSequence)});
    const auto row = QueryRow(db, "SELECT ULT_VALO FROM GN_SECUE WHERE NOM_SECU = ?1",
                              {std::string(kSessionSequence)});
    if (row.empty())
        ThrowInternal("the session sequence is missing");
    return static_cast<int32_t>(IntegerOf(row[0]));
}

[[noreturn]] void refuseSession() {
    throw ServerError(ErrorCode::Unauthenticated, kInvalidSession);
}

} // namespace

bool Session::mayUseCompany(int code) const {
    return std::find(companies.begin(), companies.end(), code) != companies.end();
}

SessionStore::SessionStore(std::chrono::seconds lifetime, Clock clock)
    : m_lifetime(lifetime), m_clock(std::move(clock)) {
    if (!m_clock)
        m_clock = [] { return std::chrono::system_clock::now(); };
}

SessionStore::Opened SessionStore::open(Connection& db, const UserRecord& user, int company,
                                        std::string_view program, SessionKind kind,
                                        std::string_view peer) {
    auto session = std::make_shared<Session>();
    session->userCode = user.code;
    session->userName = user.name;
    session->userType = user.type;
    session->company = company;
    session->companies = user.companies;
    session->program = CanonicalUserCode(program);
    session->kind = kind;
    const auto now = m_clock();
    session->expires = now + m_lifetime;
    Opened opened{newToken(), nullptr};
    const std::string tokenHash = hashOfToken(opened.token);
    {
        Transaction transaction(db);
        session->id = nextSessionId(db);
        Execute(
            db,
            "INSERT INTO GN_SESIO (RMT_SESI, HSH_TOKE, COD_USUA, COD_EMPR, COD_PROG, "
            "TIP_SESI, DIR_CLIE, FEC_CREA, FEC_VENC) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            {int64_t{session->id}, tokenHash, session->userCode, int64_t{company}, session->program,
             std::string(1, static_cast<char>(kind)), std::string(peer), utcText(now),
             utcText(session->expires)});
        transaction.commit();
    }
    opened.session = session;
    std::lock_guard lock(m_mutex);
    m_byTokenHash[tokenHash] = session;
    if (m_byTokenHash.size() >= m_sweepAt)
        forgetExpired(now);
    return opened;
}

std::shared_ptr<const Session> SessionStore::find(ConnectionPool& pool, std::string_view token) {
    if (token.empty())
        refuseSession();
    const std::string tokenHash = hashOfToken(token);
    std::shared_ptr<const Session> session;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_byTokenHash.find(tokenHash);
        if (it != m_byTokenHash.end())
            session = it->second;
    }
    if (!session)
        session = load(*pool.acquire(ConnectionPool::Priority::Reserved), tokenHash);
    if (!session || m_clock() >= session->expires) {
        std::lock_guard lock(m_mutex);
        m_byTokenHash.erase(tokenHash);
        refuseSession();
    }
    return session;
}

void SessionStore::forgetExpired(std::chrono::system_clock::time_point now) {
    std::erase_if(m_byTokenHash, [now](const auto& entry) { return entry.second->expires <= now; });
    m_sweepAt = std::max<size_t>(1024, m_byTokenHash.size() * 2);
}

std::shared_ptr<const Session> SessionStore::load(Connection& db, const std::string& tokenHash) {
    const auto row = QueryRow(db,
                              "SELECT RMT_SESI, COD_USUA, COD_EMPR, COD_PROG, TIP_SESI, FEC_VENC "
                              "FROM GN_SESIO WHERE HSH_TOKE = ?1",
                              {tokenHash});
    if (row.empty())
        return nullptr;
    const auto user = FindUser(db, TextOf(row[1]));
    if (!user || !user->active)
        return nullptr;
    auto session = std::make_shared<Session>();
    session->id = static_cast<int32_t>(IntegerOf(row[0]));
    session->userCode = user->code;
    session->userName = user->name;
    session->userType = user->type;
    session->company = static_cast<int>(IntegerOf(row[2]));
    session->companies = user->companies;
    session->program = TextOf(row[3]);
    session->kind = TextOf(row[4]) == "P" ? SessionKind::Program : SessionKind::Framework;
    session->expires = timeOfUtcText(TextOf(row[5]));
    std::lock_guard lock(m_mutex);
    m_byTokenHash[tokenHash] = session;
    return session;
}

bool SessionStore::belongsToUser(Connection& db, int64_t id, std::string_view userCode) {
    const auto row = QueryRow(db, "SELECT COD_USUA FROM GN_SESIO WHERE RMT_SESI = ?1", {id});
    return !row.empty() && CanonicalUserCode(TextOf(row[0])) == CanonicalUserCode(userCode);
}

} // namespace qv::server
