#pragma once
// When a download request that failed is tried again, how long to wait first, and the
// French reason shown once the last try has failed. Plain rules over what the request
// gave, so they can be tested by table.
#include "platform/http.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

namespace kestrova {

struct DownloadRetryPolicy {
    int retries = 3;                                 // tries after the first
    std::chrono::milliseconds backoff{1000};         // wait before the first retry; doubled each time
    std::chrono::milliseconds maxBackoff{30000};     // longest back-off wait
    std::chrono::milliseconds maxRetryAfter{120000}; // longest wait a Retry-After can ask for
};

// What one try gave when it did not give an image.
struct FetchFailure {
    enum class Kind {
        Timeout,    // the time limit ran out
        Connection, // refused, reset, cut
        Protocol,   // malformed answer, cut body
        TooLarge,   // the answer was over the size cap
        Tls,        // certificate or handshake refused
        Malformed,  // bad address
        Cancelled,  // stopped by the queue itself
        Status,     // an HTTP status other than 200
        NotImage,   // 200, but the bytes are no image or do not decode
    };
    Kind kind = Kind::Connection;
    int status = 0;          // Status
    QByteArray retryAfter;   // Status: the Retry-After header, if any
    QString detail;          // the error's text, for the log

    static FetchFailure fromHttpError(const HttpError& error);
};

// Seconds to wait from a Retry-After value: a number of seconds or an HTTP date.
// std::nullopt when absent or unreadable.
std::optional<std::chrono::milliseconds> parseRetryAfter(const QByteArray& value, const QDateTime& now);

struct RetryDecision {
    bool retry = false;
    std::chrono::milliseconds wait{0};
    bool operator==(const RetryDecision&) const = default;
};

// After try number `attempt` (1 for the first) failed with `failure`: whether to try
// again and after how long. Time-outs, connection failures, cut answers, 408, 429 and
// 5xx are retried (429 and 503 after their Retry-After when given, capped); the rest are
// final (TLS refusals, other 4xx, bytes that are not an image, cancellation).
RetryDecision retryDecision(const FetchFailure& failure, int attempt, const DownloadRetryPolicy& policy,
                            const QDateTime& now);

// The French reason for an entry that failed on `what` ("la page 7", "la page du chapitre").
QString failureReason(const FetchFailure& failure, const QString& what);

} // namespace kestrova
