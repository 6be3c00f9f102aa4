#pragma once
// Helpers shared by the files that implement ApiService: api_service.cpp (construction,
// health check, shared helpers), api_catalogue.cpp (catalogue and manga cache),
// api_accounts.cpp (accounts) and api_progress.cpp (reading progress).
// Not part of the class's interface.
#include "platform/http.h"
#include "platform/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string_view>

namespace kestrova::api_detail {

// Requests to the service. Its answers are JSON, read as UTF-8 unless they name
// another charset (a web page would be read as Latin-1).
QCoro::Task<HttpResponse> serviceGet(HttpClient& client, QUrl url, HttpHeaders headers,
                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);
QCoro::Task<HttpResponse> servicePost(HttpClient& client, QUrl url, QByteArray body, HttpHeaders headers,
                                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
QCoro::Task<HttpResponse> serviceDelete(HttpClient& client, QUrl url, HttpHeaders headers,
                                        std::optional<std::chrono::milliseconds> timeout = std::nullopt);

extern const HttpHeaders kAcceptJson;
extern const HttpHeaders kContentJson;

QByteArray bearer(const QString& token);
QString num(qint64 n);

// Text form of the exception being handled (call inside a catch block only).
QString currentErrorText();

// "success" holds the boolean true.
bool isSuccess(const Json& data);
// The answer's "message" (its text form), or `fallback` when it has none.
QString messageOr(const Json& data, const QString& fallback);
// A present value of an object, else `fallback`.
Json valueOr(const Json& object, std::string_view key, Json fallback);
// The value itself when it is an object; a TypeError otherwise.
Json requireObject(const Json& value);
// "(key1, key2)" of an object; "()" for anything else.
QString keysOf(const Json& value);

// Keeping secrets out of the log.
// Replaces every occurrence of the given secret values.
QString redact(QString text, const QStringList& secrets);
// A decoded answer as the log may show it: its keys when it holds a secret.
QString answerForLog(const Json& value, const QStringList& secrets = {});
// A raw body as the log may show it.
QString bodyForLog(const QString& body, const QStringList& secrets = {});

} // namespace kestrova::api_detail
