/*
 * Keeps start times in a fixed table of atomics and does arithmetic on times of day and spans.
 * IniciarCronometro and GetTiempoCronometro both go through Cronometro, which checks its arguments
 * before it touches a slot. SumaATiempo splits a time into parts, changes one and lets EncodeTime
 * judge the result, while TimeEllapsed works on a plain count of milliseconds. Only the table
 * outlives a call.
 */
#include "stopwatch.h"

#include "platform/error.h"

#include <array>
#include <atomic>
#include <cmath>

namespace qv {
namespace {

constexpr int kStopwatches = 5;

static_assert(std::atomic<TDateTime>::is_always_lock_free,
              "stopwatch slots must be lock-free atomics");

// Slot n - 1 holds the start of stopwatch n; zero until first started.
std::array<std::atomic<TDateTime>, kStopwatches> gSlots{};

std::atomic<TDateTime>& slotOf(uint8_t number) {
    if (number < 1 || number > kStopwatches)
        throw Exception(
            QStringLiteral("Cronómetro %1 fuera de rango (1 a %2)").arg(number).arg(kStopwatches),
            ErrorKind::ListIndex);
    return gSlots[number - 1];
}

bool isKnownAction(QChar action) {
    return action == u'I' || action == u'R';
}

struct TimeParts {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
};

int* partFor(TimeParts& t, QChar unit) {
    switch (unit.toUpper().unicode()) {
    case u'H':
        return &t.hour;
    case u'M':
        return &t.minute;
    case u'S':
        return &t.second;
    case u'L':
        return &t.msec;
    default:
        return nullptr;
    }
}

bool hasPartBelowZero(const TimeParts& t) {
    return t.hour < 0 || t.minute < 0 || t.second < 0 || t.msec < 0;
}

// Order matters: each step hands its overflow to the next larger part before that part is reduced.
// 23:59:30 plus 45 seconds gives second 75, then minute 60 and second 15, then hour 24 and minute
// 0, which EncodeTime rejects.
void carryUpward(TimeParts& t) {
    t.second += t.msec / 1000;
    t.msec %= 1000;
    t.minute += t.second / 60;
    t.second %= 60;
    t.hour += t.minute / 60;
    t.minute %= 60;
}

} // namespace

TDateTime TGnCronometro::Cronometro(uint8_t pByCronometro, QChar pChAccion) {
    if (!isKnownAction(pChAccion))
        throw Exception(QStringLiteral("Accion inválida para la función Cronometro"));
    std::atomic<TDateTime>& slot = slotOf(pByCronometro);
    const TDateTime now = Now();
    if (pChAccion == u'I') {
        // A start is a single store, so starting a running stopwatch again just replaces its start
        // time.
        slot.store(now, std::memory_order_release);
        return now;
    }
    return now - slot.load(std::memory_order_acquire);
}

void TGnCronometro::IniciarCronometro(uint8_t pByCronometro) {
    Cronometro(pByCronometro, u'I');
}

double TGnCronometro::GetTiempoCronometro(uint8_t pByCronometro) {
    return Cronometro(pByCronometro, u'R');
}

TDateTime TGnCronometro::SumaATiempo(int16_t pSmCantidad, QChar pChUnidad, TDateTime pTDTiempo) {
    uint16_t h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(pTDTiempo, h, m, s, ms);
    TimeParts t{h, m, s, ms};
    if (int* part = partFor(t, pChUnidad))
        *part += pSmCantidad;
    // Without this test the division would borrow in some cases: 10:05 minus 65 minutes leaves
    // minute -60, which carryUpward would turn into 9:00.
    if (!hasPartBelowZero(t))
        carryUpward(t);
    // The platform's invalid-time error for an hour of 24 or more or a part below zero.
    return EncodeTime(t.hour, t.minute, t.second, t.msec);
}

QString TGnCronometro::TimeEllapsed(TDateTime pDtHorInic, TDateTime pDtHorFina) {
    constexpr int64_t msPerDay = 86400000;
    constexpr int64_t msPerHour = 3600000;
    constexpr int64_t msPerMinute = 60000;
    // Date-times carry whole milliseconds; truncating the product instead would let the
    // representation error of the two values turn 25 hours into 1D:0H:59M:59S.
    int64_t rest = std::llround((pDtHorFina - pDtHorInic) * double(msPerDay));
    // 93784500 ms gives 1 day, then 2 hours from the remaining 7384500, 3 minutes from 184500 and
    // 4 seconds from 4500; the last 500 ms are dropped.
    const int64_t days = rest / msPerDay;
    rest -= days * msPerDay;
    const int64_t hours = rest / msPerHour;
    rest -= hours * msPerHour;
    const int64_t minutes = rest / msPerMinute;
    rest -= minutes * msPerMinute;
    const int64_t seconds = rest / 1000;
    return QStringLiteral("%1D:%2H:%3M:%4S.").arg(days).arg(hours).arg(minutes).arg(seconds);
}

} // namespace qv
