/*
 * Adds up calls, log-ins, pool waits, runs and stored files in memory and writes them as
 * Prometheus text. The counting functions and MetricsText share one Figures object and hold its
 * mutex while they touch it, so a text never shows an event half counted. Labelled series live in
 * maps whose key is the finished label text, which the writers put between braces unchanged;
 * escaping therefore has to happen when the key is built. Nothing is stored, so the figures start
 * from zero with the process.
 */
#include "base/metrics.h"

#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace qv::server::metrics {
namespace {

// Seconds: from a quick call to a long generation.
constexpr std::array<double, 12> kSecondBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                   0.5,   1,    2.5,   5,    10,  60};

struct Histogram {
    std::array<uint64_t, kSecondBuckets.size()> buckets{}; // not cumulative: one bucket each
    uint64_t count = 0;
    double sum = 0;

    // Takes the first limit that is not below the value, which relies on the limits being in
    // ascending order. 0.03 goes to the 0.05 bucket; 75 exceeds the last limit, 60, and shows only
    // in the count and the sum.
    void observe(double value) {
        for (size_t i = 0; i < kSecondBuckets.size(); ++i)
            if (value <= kSecondBuckets[i]) {
                ++buckets[i];
                break;
            }
        ++count;
        sum += value;
    }
};

// A family's series by their label text ("operation=\"Login\",status=\"OK\"").
using Counters = std::map<std::string, double>;
using Histograms = std::map<std::string, Histogram>;

// The mutex guards all the other members. A plain figure is written as 0 from the start, while a
// labelled series appears only after its first event.
struct Figures {
    std::mutex mutex;
    Counters calls;
    Histograms callSeconds;
    double loginsRefused = 0;
    double usersLocked = 0;
    Histogram poolWaitSeconds;
    double poolRefused = 0;
    Counters runs;
    Counters runRecords;
    Histograms runSeconds;
    double outputs = 0;
    double outputBytes = 0;
};

// The object is built on the first call, which the language makes thread-safe, so no caller
// depends on the order in which globals are initialised.
Figures& figures() {
    static Figures all;
    return all;
}

// A label value as the format writes it: backslash, quote and line feed escaped.
std::string labelValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // A quote left as it is would end the label early: say "hi" becomes say \"hi\".
        if (c == '\\' || c == '"')
            out += '\\';
        // A line feed becomes a backslash and an n; the raw character must not follow, as it would
        // cut the sample's line in two.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Fifteen significant digits print 0.1 as "0.1" and not with its binary error, and whole counts of
// up to 15 digits without an exponent. The longest result has 22 characters, so the buffer is
// large enough.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// `help` goes out without escaping, so it must hold no backslash or line feed. The caller writes
// the family's samples right after these two lines.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

std::string braces(const std::string& labels) {
    return labels.empty() ? std::string() : '{' + labels + '}';
}

// The map is ordered by label text, so the series keep their order from one text to the next.
void writeCounters(std::string& out, const char* name, const Counters& series) {
    for (const auto& [labels, value] : series)
        out += name + braces(labels) + ' ' + number(value) + '\n';
}

// The format wants each bucket to include the smaller ones, so the separate counts are summed on
// the way out: 2, 1, 0 is written as 2, 3, 3.
void writeHistogram(std::string& out, const std::string& name, const std::string& labels,
                    const Histogram& histogram) {
    // Other labels need a comma before "le"; without them the bucket's braces hold "le" alone.
    const std::string comma = labels.empty() ? std::string() : labels + ',';
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kSecondBuckets.size(); ++i) {
        cumulative += histogram.buckets[i];
        out += name + "_bucket{" + comma + "le=\"" + number(kSecondBuckets[i]) + "\"} " +
               std::to_string(cumulative) + '\n';
    }
    // Uses the full count, not the running sum, because values above the last limit are in no
    // bucket.
    out += name + "_bucket{" + comma + "le=\"+Inf\"} " + std::to_string(histogram.count) + '\n';
    out += name + "_sum" + braces(labels) + ' ' + number(histogram.sum) + '\n';
    out += name + "_count" + braces(labels) + ' ' + std::to_string(histogram.count) + '\n';
}

void writeHistograms(std::string& out, const char* name, const Histograms& series) {
    for (const auto& [labels, histogram] : series)
        writeHistogram(out, name, labels, histogram);
}

const char* runKind(bool checkOnly) {
    return checkOnly ? "check" : "generation";
}

} // namespace

void CountCall(std::string_view operation, std::string_view status, double seconds) {
    // Built before the lock is taken, which keeps this work out of the time other threads may
    // wait.
    const std::string labels =
        "operation=\"" + labelValue(operation) + "\",status=\"" + labelValue(status) + '"';
    Figures& all = figures();
    std::lock_guard lock(all.mutex);
    // A new label text starts at 0, so its first call makes it 1.
    all.calls[labels] += 1;
    // Durations are kept by operation only, whatever the status: each histogram takes 15 lines (12
    // limits, +Inf, sum and count), and one for each status would multiply them.
    all.callSeconds["operation=\"" + labelValue(operation) + '"'].observe(seconds);
}

void CountLoginRefused() {
    Figures& all = figures();
    std::lock_guard lock(all.mutex);
    all.loginsRefused += 1;
}

void CountUserLocked() {
    Figures& all = figures();
    std::lock_guard lock(all.mutex);
    all.usersLocked += 1;
}

void CountPoolWait(double seconds) {
    Figures& all = figures();
    std::lock_guard lock(all.mutex);
    all.poolWaitSeconds.observe(seconds);
}

void CountPoolRefused() {
    Figures& all = figures();
    std::lock_guard lock(all.mutex);
    all.poolRefused += 1;
}

// A check that ends with 1 over 76 records adds 1 to runs and 76 to runRecords, both under
// kind="check",result="1", and its seconds to the histogram of kind="check".
void CountRun(bool checkOnly, int result, int64_t records, double seconds) {
    const std::string labels =
        std::string("kind=\"") + runKind(checkOnly) + "\",result=\"" + std::to_string(result) + '"';
    Figures& all = figures();
    std::lock_guard lock(all.mutex);
    all.runs[labels] += 1;
    // A double holds whole numbers exactly up to 2^53; beyond that, small additions may be lost.
    all.runRecords[labels] += static_cast<double>(records);
    all.runSeconds[std::string("kind=\"") + runKind(checkOnly) + '"'].observe(seconds);
}

void CountStoredOutput(uint64_t bytes) {
    Figures& all = figures();
    std::lock_guard lock(all.mutex);
    all.outputs += 1;
    all.outputBytes += static_cast<double>(bytes);
}

// The whole text is built under the lock, so the counting functions wait until it is done. It must
// call none of them, since the mutex is not recursive.
std::string MetricsText() {
    Figures& all = figures();
    std::lock_guard lock(all.mutex);
    std::string out;
    family(out, "qvorpane_calls_total", "counter", "Calls answered, by operation and status.");
    writeCounters(out, "qvorpane_calls_total", all.calls);
    family(out, "qvorpane_call_duration_seconds", "histogram",
           "How long calls took, by operation.");
    writeHistograms(out, "qvorpane_call_duration_seconds", all.callSeconds);
    family(out, "qvorpane_logins_refused_total", "counter", "Log-ins refused.");
    out += "qvorpane_logins_refused_total " + number(all.loginsRefused) + '\n';
    family(out, "qvorpane_users_locked_total", "counter",
           "Users locked out after too many wrong passwords in a row.");
    out += "qvorpane_users_locked_total " + number(all.usersLocked) + '\n';
    family(out, "qvorpane_pool_wait_seconds", "histogram",
           "Waits for a pooled database connection that got one.");
    writeHistogram(out, "qvorpane_pool_wait_seconds", "", all.poolWaitSeconds);
    family(out, "qvorpane_pool_refused_total", "counter",
           "Waits for a pooled database connection that ended without one.");
    out += "qvorpane_pool_refused_total " + number(all.poolRefused) + '\n';
    family(out, "qvorpane_runs_total", "counter", "Generation runs ended, by kind and result.");
    writeCounters(out, "qvorpane_runs_total", all.runs);
    family(out, "qvorpane_run_records_total", "counter",
           "Interface records of the runs ended, by kind and result.");
    writeCounters(out, "qvorpane_run_records_total", all.runRecords);
    family(out, "qvorpane_run_duration_seconds", "histogram", "How long runs took, by kind.");
    writeHistograms(out, "qvorpane_run_duration_seconds", all.runSeconds);
    family(out, "qvorpane_stored_outputs_total", "counter",
           "Generated files stored for their clients.");
    out += "qvorpane_stored_outputs_total " + number(all.outputs) + '\n';
    family(out, "qvorpane_stored_output_bytes_total", "counter",
           "Bytes of the generated files stored for their clients.");
    out += "qvorpane_stored_output_bytes_total " + number(all.outputBytes) + '\n';
    return out;
}

} // namespace qv::server::metrics
