#pragma once
// Looks for secret values in files: in clear and in the simple encodings a careless
// line or file would carry them in (URL-encoded, base64 at any alignment, JSON-escaped).
#include "platform/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace kestrova::test {

struct SecretValue {
    QString label; // what it is ("first password", "token"...), never the value
    QString value;
    bool digitsOnly = false; // a short code: a match must not touch other digits
};

struct SecretForm {
    QString encoding;
    QByteArray bytes;
};

struct SecretFinding {
    QString label;
    QString encoding;
    QString file;
    qint64 offset = 0;
};

namespace detail {

// The part of base64(prefix + secret) that depends only on the secret, for each of the
// three positions the secret can take inside a longer encoded text.
inline QList<QByteArray> base64Cores(const QByteArray& secret, QByteArray::Base64Options options)
{
    QList<QByteArray> out;
    for (int shift = 0; shift < 3; ++shift) {
        const QByteArray encoded = (QByteArray(shift, 'A') + secret).toBase64(options | QByteArray::OmitTrailingEquals);
        const int start = shift == 0 ? 0 : shift + 1;          // characters mixing prefix bits
        const int end = int((shift + secret.size()) / 3) * 4;  // last whole group
        if (end - start >= 4)
            out.append(encoded.mid(start, end - start));
    }
    return out;
}

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace detail

// Every form of `secret` the scan looks for (duplicates removed).
inline QList<SecretForm> secretForms(const SecretValue& secret)
{
    QList<SecretForm> forms;
    auto add = [&](const QString& encoding, const QByteArray& bytes) {
        if (bytes.isEmpty())
            return;
        for (const auto& f : forms)
            if (f.bytes == bytes)
                return;
        forms.append({encoding, bytes});
    };
    const QByteArray utf8 = secret.value.toUtf8();
    add(QStringLiteral("clear"), utf8);
    add(QStringLiteral("URL-encoded"), QUrl::toPercentEncoding(secret.value));
    add(QStringLiteral("URL-encoded, lower-case hex"), QUrl::toPercentEncoding(secret.value).toLower());
    add(QStringLiteral("form-encoded"),
        QUrl::toPercentEncoding(secret.value, QByteArray(" ")).replace(' ', '+'));
    for (const QByteArray& core : detail::base64Cores(utf8, QByteArray::Base64Encoding))
        add(QStringLiteral("base64"), core);
    for (const QByteArray& core : detail::base64Cores(utf8, QByteArray::Base64UrlEncoding))
        add(QStringLiteral("base64url"), core);
    const std::string s = utf8.toStdString();
    const std::string json = Json(s).dump();
    add(QStringLiteral("JSON-escaped"), QByteArray::fromStdString(json.substr(1, json.size() - 2)));
    const std::string ascii = Json(s).dump(-1, ' ', true);
    add(QStringLiteral("JSON-escaped ASCII"), QByteArray::fromStdString(ascii.substr(1, ascii.size() - 2)));
    return forms;
}

// The offsets where `form` occurs in `data` (a digits-only form must stand alone).
inline QList<qint64> occurrences(const QByteArray& data, const QByteArray& form, bool digitsOnly)
{
    QList<qint64> out;
    for (qsizetype at = data.indexOf(form); at >= 0; at = data.indexOf(form, at + 1)) {
        if (digitsOnly) {
            const bool before = at > 0 && detail::isDigit(data.at(at - 1));
            const qsizetype after = at + form.size();
            if (before || (after < data.size() && detail::isDigit(data.at(after))))
                continue;
        }
        out.append(at);
    }
    return out;
}

// Scans the bytes of one file (or text) for every form of every secret.
inline QList<SecretFinding> scanBytes(const QByteArray& data, const QString& where, const QList<SecretValue>& secrets)
{
    QList<SecretFinding> findings;
    for (const SecretValue& secret : secrets) {
        if (secret.value.isEmpty())
            continue;
        for (const SecretForm& form : secretForms(secret)) {
            const bool digits = secret.digitsOnly && form.encoding == QLatin1String("clear");
            for (qint64 at : occurrences(data, form.bytes, digits))
                findings.append({secret.label, form.encoding, where, at});
        }
    }
    return findings;
}

struct ScanTotals {
    int files = 0;
    qint64 bytes = 0;
};

} // namespace kestrova::test
