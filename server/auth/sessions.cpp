/*
 * Keeps log-in sessions in the GN_SESIO table, with a copy in memory keyed by the hash of the
 * token. Opening writes the row first and then fills the cache; a lookup is answered from the
 * cache while its last check is recent, and otherwise loads the row and its user again and
 * reconciles the two. Ending a session marks the cached entry and moves the row's expiry to the
 * present, so the end holds both here and after a restart. One mutex guards the cache and its
 * sweep threshold, and it is not held during database calls.
 */
#include "auth/sessions.h"

#include "auth/users.h"
#include "auth/utc_time.h"
#include "base/random_text.h"
#include "base/server_error.h"
#include "db/connection_pool.h"
#include "db/dialect.h"
#include "db/schema.h"
#include "db/write_transaction.h"

#include <algorithm>
#include <optional>
#include <sodium.h>

namespace qv::server {
namespace {

constexpr size_t kTokenBytes = 32;

std::string hex(const unsigned char* bytes, size_t size) {
    // sodium_bin2hex also writes a terminating NUL, hence the extra character, which is removed
    // afterwards: 32 bytes need 65 characters and give 64.
    std::string result(size * 2 + 1, '\0');
    sodium_bin2hex(result.data(), result.size(), bytes, size);
    result.pop_back();
    return result;
}

std::string newToken() {
    return RandomHex(kTokenBytes);
}

// The hash takes no key or salt, so a token always gives the same text and can be found by
// equality in both the map and the table.
std::string hashOfToken(std::string_view token) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return hex(digest, sizeof digest);
}

// Must run inside the transaction that uses the id: the increment and the read are two statements,
// and outside one another connection could increment between them and both would read the same
// number. When the sequence row is missing the update changes nothing and the read finds no row,
// which throws.
int32_t nextSessionId(Connection& db) {
    Execute(db, "UPDATE GN_SECUE SET ULT_VALO = ULT_VALO + 1 WHERE NOM_SECU = ?1",
            {std::string(kSessionSequence)});
    const auto row = QueryRow(db, "SELECT ULT_VALO FROM GN_SECUE WHERE NOM_SECU = ?1",
                              {std::string(kSessionSequence)});
    if (row.empty())
        ThrowInternal("falta la secuencia de las sesiones");
    return static_cast<int32_t>(IntegerOf(row[0]));
}

[[noreturn]] void refuseSession() {
    throw ServerError(ErrorCode::Unauthenticated, kInvalidSession);
}

} // namespace

bool Session::mayUseCompany(int code) const {
    return std::find(companies.begin(), companies.end(), code) != companies.end();
}

SessionStore::SessionStore(SessionTimes times, Clock clock)
    : m_times(times), m_clock(std::move(clock)) {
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
    session->expires = now + m_times.lifetime;
    Opened opened{newToken(), nullptr};
    const std::string tokenHash = hashOfToken(opened.token);
    {
        RunWriteTransaction(db, [&] {
            session->id = nextSessionId(db);
            // ?8 is used twice, so the last use starts out equal to the creation time.
            Execute(db,
                    "INSERT INTO GN_SESIO (RMT_SESI, HSH_TOKE, COD_USUA, COD_EMPR, COD_PROG, "
                    "TIP_SESI, DIR_CLIE, FEC_CREA, FEC_VENC, FEC_USO) VALUES (?1, ?2, ?3, ?4, ?5, "
                    "?6, ?7, ?8, ?9, ?8)",
                    {int64_t{session->id}, tokenHash, session->userCode, int64_t{company},
                     session->program, std::string(1, static_cast<char>(kind)), std::string(peer),
                     UtcText(now), UtcText(session->expires)});
        });
    }
    opened.session = session;
    // Reached only once the transaction has gone through: if it throws, no session without a row
    // is left in the cache.
    std::lock_guard lock(m_mutex);
    m_byTokenHash[tokenHash] = Cached{session, user.passwordHash, now, now};
    if (m_byTokenHash.size() >= m_sweepAt)
        forgetExpired(now);
    return opened;
}

std::shared_ptr<const Session> SessionStore::findCached(std::string_view token) {
    if (token.empty())
        return nullptr;
    const std::string tokenHash = hashOfToken(token);
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    const auto it = m_byTokenHash.find(tokenHash);
    if (it == m_byTokenHash.end() || !answersFromCache(it->second, now))
        return nullptr;
    // Moves the last use in memory only; the database's is written by find() when it rechecks.
    it->second.lastUsed = now;
    return it->second.session;
}

// The caller holds m_mutex. Hits do not move `checked`, so even a busy session goes back to the
// database: with a recheck of 2 s, one checked at 10:00:00 is served from memory until just before
// 10:00:02.
bool SessionStore::answersFromCache(const Cached& cached,
                                    std::chrono::system_clock::time_point now) const {
    // Idle here may still be in use on another server of the same database: the database's
    // last use tells.
    const bool idleHere = now - cached.lastUsed >= m_times.idleTimeout;
    return !cached.ended && now < cached.session->expires && !idleHere &&
           now - cached.checked < m_times.recheck;
}

std::shared_ptr<const Session> SessionStore::find(ConnectionPool& pool, std::string_view token) {
    if (token.empty())
        refuseSession();
    const std::string tokenHash = hashOfToken(token);
    const auto now = m_clock();
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_byTokenHash.find(tokenHash);
        if (it != m_byTokenHash.end()) {
            Cached& cached = it->second;
            // Both states are final, so the refusal needs no database.
            if (cached.ended || now >= cached.session->expires)
                refuseSession();
            if (answersFromCache(cached, now)) {
                cached.lastUsed = now;
                return cached.session;
            }
        }
    }
    // The connection is held for this statement only, so it is not kept while waiting for the
    // mutex below.
    const Loaded loaded = load(*pool.acquire(ConnectionPool::Priority::Reserved), tokenHash);
    bool revoked = false;
    bool idle = false;
    bool served = false;
    {
        std::lock_guard lock(m_mutex);
        // Looked up again because the mutex was released during the load: another thread may have
        // ended, added or swept the entry meanwhile.
        const auto it = m_byTokenHash.find(tokenHash);
        const bool cached = it != m_byTokenHash.end();
        auto lastUse = loaded.lastUse;
        // The later of the two uses counts. With an idle timeout of 2 h, a session last used here
        // at 09:00 but on another server at 10:00 is still live at 11:30.
        if (cached)
            lastUse = std::max(lastUse, it->second.lastUsed);
        if (loaded.session && now < loaded.session->expires &&
            now - lastUse >= m_times.idleTimeout && !(cached && it->second.ended)) {
            if (cached)
                it->second.ended = true;
            idle = true;
        } else if (!loaded.session || now >= loaded.session->expires) {
            if (cached)
                it->second.ended = true;
            // Only a row whose user is gone or inactive, or has lost the company, still needs
            // ending in the database. An unknown token has id 0 and no row, and an expired row is
            // over already.
            revoked = loaded.id != 0 && !loaded.session;
        } else if (cached && (it->second.ended || loaded.passwordHash != it->second.passwordHash)) {
            // A password other than the one the session was opened with: another process set
            // it, or the user was deleted and made again.
            revoked = !it->second.ended;
            // Set after `revoked` has read the old flag, so a session that was already ended is
            // refused without another write.
            it->second.ended = true;
        } else if (cached) {
            // Replaces the whole object, which brings in changes to the user's name, type or
            // companies. Callers still holding the old pointer keep the earlier data.
            it->second.session = loaded.session;
            it->second.checked = now;
            it->second.lastUsed = now;
            served = true;
        } else {
            // First seen by this process, for example after a restart: the password hash just
            // loaded becomes the one later rechecks compare with.
            m_byTokenHash[tokenHash] = Cached{loaded.session, loaded.passwordHash, now, now};
            if (m_byTokenHash.size() >= m_sweepAt)
                forgetExpired(now);
            served = true;
        }
    }
    if (idle) {
        // Refused from memory already; the database keeps it ended after a restart.
        try {
            expireInDatabase(pool, loaded.id, now);
        } catch (const ServerError&) {
        }
        refuseSession();
    }
    if (served) {
        // Its last use, for the other servers of the database, once per recheck.
        try {
            // A ServerError here does not refuse the call, since the session was just found live;
            // other servers merely see an older last use.
            Execute(*pool.acquire(ConnectionPool::Priority::Reserved),
                    "UPDATE GN_SESIO SET FEC_USO = ?1 WHERE RMT_SESI = ?2",
                    {UtcText(now), int64_t{loaded.id}});
        } catch (const ServerError&) {
        }
        return loaded.session;
    }
    // Ended in the database too, so that neither a restart nor the user's coming back revives
    // it. Refused from memory already when this fails.
    if (revoked) {
        try {
            expireInDatabase(pool, loaded.id, now);
        } catch (const ServerError&) {
        }
    }
    refuseSession();
}

std::shared_ptr<const Session> SessionStore::end(ConnectionPool& pool, std::string_view token) {
    // Throws for a token that is not live, before anything is changed.
    auto session = find(pool, token);
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_byTokenHash.find(hashOfToken(token)); it != m_byTokenHash.end())
            it->second.ended = true;
    }
    // Comes after the mark in memory, so this process refuses the token even if the write fails.
    // Unlike in find(), that failure reaches the caller.
    expireInDatabase(pool, session->id, m_clock());
    return session;
}

void SessionStore::expireInDatabase(ConnectionPool& pool, int32_t id,
                                    std::chrono::system_clock::time_point now) {
    // The condition lets the expiry only move earlier: a session due at 20:00 and ended at 10:00
    // gets 10:00, and a second end at 10:05 leaves it so.
    Execute(*pool.acquire(ConnectionPool::Priority::Reserved),
            "UPDATE GN_SESIO SET FEC_VENC = ?1 WHERE RMT_SESI = ?2 AND FEC_VENC > ?1",
            {UtcText(now), int64_t{id}});
}

// Ended sessions stay until their lifetime is over, so that a token that was logged out or
// left idle is never loaded again as new.
void SessionStore::forgetExpired(std::chrono::system_clock::time_point now) {
    std::erase_if(m_byTokenHash,
                  [now](const auto& entry) { return entry.second.session->expires <= now; });
    // Doubling spreads the cost of the full scan over many insertions: 1500 survivors put the next
    // sweep at 3000 entries, 200 at 1024. The caller holds m_mutex.
    m_sweepAt = std::max<size_t>(1024, m_byTokenHash.size() * 2);
}

// No row gives id 0; a row that may no longer be used gives its id with a null session, so that
// find() can end it. The expiry is returned unchecked, for find() to judge.
SessionStore::Loaded SessionStore::load(Connection& db, const std::string& tokenHash) {
    const auto row = QueryRow(db,
                              "SELECT RMT_SESI, COD_USUA, COD_EMPR, COD_PROG, TIP_SESI, FEC_VENC, "
                              "COALESCE(FEC_USO, FEC_CREA) FROM GN_SESIO WHERE HSH_TOKE = ?1",
                              {tokenHash});
    if (row.empty())
        return {};
    const auto id = static_cast<int32_t>(IntegerOf(row[0]));
    const auto user = FindUser(db, TextOf(row[1]));
    if (!user || !user->active)
        return {id, nullptr, {}, {}};
    auto session = std::make_shared<Session>();
    session->id = id;
    session->userCode = user->code;
    session->userName = user->name;
    session->userType = user->type;
    session->company = static_cast<int>(IntegerOf(row[2]));
    session->companies = user->companies;
    // A company taken from the user ends its sessions in it, as a new password does.
    if (!session->mayUseCompany(session->company))
        return {id, nullptr, {}, {}};
    session->program = TextOf(row[3]);
    // Text other than "P" counts as a framework session.
    session->kind = TextOf(row[4]) == "P" ? SessionKind::Program : SessionKind::Framework;
    session->expires = TimeOfUtcText(TextOf(row[5]));
    return {id, session, user->passwordHash, TimeOfUtcText(TextOf(row[6]))};
}

// Looks at the row alone, so ended and expired sessions match too; an unknown id gives false.
bool SessionStore::belongsToUser(Connection& db, int64_t id, std::string_view userCode) {
    const auto row = QueryRow(db, "SELECT COD_USUA FROM GN_SESIO WHERE RMT_SESI = ?1", {id});
    return !row.empty() && CanonicalUserCode(TextOf(row[0])) == CanonicalUserCode(userCode);
}

// Changes only the table, not any store's cache. A running store serves its copy until the next
// recheck, when find() loads the shortened expiry and marks the entry ended.
void EndSessionsOfUser(Connection& db, std::string_view code) {
    const std::string now = UtcText(std::chrono::system_clock::now());
    Execute(db, "UPDATE GN_SESIO SET FEC_VENC = ?1 WHERE COD_USUA = ?2 AND FEC_VENC > ?1",
            {now, CanonicalUserCode(code)});
}

} // namespace qv::server
