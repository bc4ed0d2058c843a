/*
 * Feeds the process-wide counters with known figures and then looks for whole lines in the text
 * that MetricsText returns. The counting calls must all come before that text is taken, since it
 * shows the totals at that moment.
 */
#include "base/metrics.h"

#include <gtest/gtest.h>
#include <string>

using namespace qv::server;

namespace {

// The figures are process-wide and this is the only test of the process that adds to them.
TEST(MetricsTest, TheTextFormatHoldsEveryFamilyAndItsSeries) {
    // These two calls share one series: count 2, sum 0.3 + 7 = 7.3. The third has its own
    // operation and status.
    metrics::CountCall("Invoke Procesar", "OK", 0.3);
    metrics::CountCall("Invoke Procesar", "OK", 7);
    metrics::CountCall("Login", "UNAUTHENTICATED", 0.001);
    metrics::CountLoginRefused();
    metrics::CountUserLocked();
    metrics::CountPoolWait(0.02);
    metrics::CountPoolRefused();
    // The first argument tells a check (true) from a generation (false); the third is the number
    // of records.
    metrics::CountRun(false, 1, 1217, 2);
    metrics::CountRun(true, 1, 1217, 0.5);
    // The two sizes add up to 8782 + 270933 = 279715 bytes over 2 outputs.
    metrics::CountStoredOutput(8782);
    metrics::CountStoredOutput(270933);
    // A quote, a backslash and a newline in a label value must come out escaped, or they would
    // break the line format.
    metrics::CountCall("Odd \"name\"\\\n", "OK", 0);
    const std::string text = metrics::MetricsText();
    // Most samples end in "\n", so that a value of 1 does not also match 10 or 1217.
    for (const char* line : {
             "# TYPE qvorpane_calls_total counter\n",
             "qvorpane_calls_total{operation=\"Invoke Procesar\",status=\"OK\"} 2\n",
             "qvorpane_calls_total{operation=\"Login\",status=\"UNAUTHENTICATED\"} 1\n",
             "# TYPE qvorpane_call_duration_seconds histogram\n",
             // cumulative buckets: 0.3 s falls in 0.5, 7 s in 10
             "qvorpane_call_duration_seconds_bucket{operation=\"Invoke Procesar\",le=\"0.25\"} 0\n",
             "qvorpane_call_duration_seconds_bucket{operation=\"Invoke Procesar\",le=\"0.5\"} 1\n",
             "qvorpane_call_duration_seconds_bucket{operation=\"Invoke Procesar\",le=\"10\"} 2\n",
             "qvorpane_call_duration_seconds_bucket{operation=\"Invoke Procesar\",le=\"+Inf\"} 2\n",
             "qvorpane_call_duration_seconds_sum{operation=\"Invoke Procesar\"} 7.3\n",
             "qvorpane_call_duration_seconds_count{operation=\"Invoke Procesar\"} 2\n",
             "qvorpane_logins_refused_total 1\n",
             "qvorpane_users_locked_total 1\n",
             "qvorpane_pool_wait_seconds_bucket{le=\"0.025\"} 1\n",
             "qvorpane_pool_wait_seconds_count 1\n",
             "qvorpane_pool_refused_total 1\n",
             "qvorpane_runs_total{kind=\"generation\",result=\"1\"} 1\n",
             "qvorpane_runs_total{kind=\"check\",result=\"1\"} 1\n",
             "qvorpane_run_records_total{kind=\"generation\",result=\"1\"} 1217\n",
             "qvorpane_run_duration_seconds_count{kind=\"check\"} 1\n",
             "qvorpane_stored_outputs_total 2\n",
             "qvorpane_stored_output_bytes_total 279715\n",
             "qvorpane_calls_total{operation=\"Odd \\\"name\\\"\\\\\\n\",status=\"OK\"} 1\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
